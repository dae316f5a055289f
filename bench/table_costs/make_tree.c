/* Writes a tree of `count` files of `size` bytes each, named as a site's files are, a few
   folders deep: manual/sub3/page0123.html, images/sub12/part4/image0456.png. Paths and bytes
   come from a fixed generator, so every run and every host makes the same tree. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static unsigned long long state = 2026;

/* A 64-bit linear congruential step, its high bits taken. */
static unsigned next_number(void) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (unsigned)(state >> 33);
}

static int make_folder(const char *path) {
    if (mkdir(path, 0755) == 0 || errno == EEXIST) {
        return 0;
    }
    fprintf(stderr, "make_tree: can't make %s: %s\n", path, strerror(errno));
    return -1;
}

/* The folders of `path` below the tree, made one by one. */
static int make_folders(char *path, size_t root_length) {
    char *slash;
    for (slash = strchr(path + root_length + 1, '/'); slash != NULL;
         slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        if (make_folder(path) != 0) {
            return -1;
        }
        *slash = '/';
    }
    return 0;
}

static int write_file(const char *path, size_t size) {
    FILE *file = fopen(path, "wb");
    size_t i;
    if (file == NULL) {
        fprintf(stderr, "make_tree: can't write %s: %s\n", path, strerror(errno));
        return -1;
    }
    for (i = 0; i < size; ++i) {
        putc((int)(next_number() & 0xff), file);
    }
    return fclose(file);
}

/* The path of the file numbered `index` of `count`, below `root`: a top folder, a subfolder,
   for some files one more, then a name of the kind that the top folder mostly holds. */
static void file_path(char *path, size_t capacity, const char *root, unsigned index,
                      unsigned count) {
    static const char *const tops[] = {"manual", "guide",  "reference", "api",
                                       "assets", "images", "help",      "release-notes"};
    static const char *const names[] = {"page", "page", "page", "image", "style", "script"};
    static const char *const extensions[] = {"html", "html", "html", "png", "css", "js"};
    unsigned digits = 4, top = next_number() % 8, sub = next_number() % 16;
    unsigned part = next_number() % 20, kind = next_number() % 6;
    unsigned limit;
    for (limit = 10000; limit < count; limit *= 10) {
        ++digits;
    }
    if (part < 10) {
        snprintf(path, capacity, "%s/%s/sub%u/part%u/%s%0*u.%s", root, tops[top], sub, part,
                 names[kind], (int)digits, index, extensions[kind]);
    } else {
        snprintf(path, capacity, "%s/%s/sub%u/%s%0*u.%s", root, tops[top], sub, names[kind],
                 (int)digits, index, extensions[kind]);
    }
}

int main(int argc, char **argv) {
    char path[4096];
    unsigned count, index;
    size_t size;
    if (argc != 4) {
        fprintf(stderr, "usage: make_tree <folder> <count> <size>\n");
        return 2;
    }
    count = (unsigned)strtoul(argv[2], NULL, 10);
    size = (size_t)strtoul(argv[3], NULL, 10);
    if (make_folder(argv[1]) != 0) {
        return 1;
    }
    for (index = 0; index < count; ++index) {
        file_path(path, sizeof path, argv[1], index, count);
        if (make_folders(path, strlen(argv[1])) != 0 || write_file(path, size) != 0) {
            return 1;
        }
    }
    return 0;
}
