/* A program of a table `site` read from disk, built from the folder argv[1] with the files
   a.txt ("one"), b.txt, gone.txt, inside.txt (a link to b.txt where links can be made) and
   sub/c.txt, and, in the folder argv[2], outside the tree, secret.txt. It edits them while it looks
   them up and checks what each lookup gives; each check that fails prints a line and the status
   is 1. Under `threads` it also looks up from eight threads while it edits, argv[4] rounds each
   (2000). Plain C89, so that every compiler takes it. */
#if !defined(_WIN32) && !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif
#include "site.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static int failures, rounds = 2000;
static char site[4096], outside[4096];

static void check(int holds, const char *what) {
    if (!holds) {
        printf("failed: %s\n", what);
        ++failures;
    }
}

/* The path of `name` in `folder`, in one of two buffers in turn, so that a call may take two. */
static const char *in(const char *folder, const char *name) {
    static char paths[2][8192];
    static int next;
    char *path = paths[next++ % 2];
    sprintf(path, "%s/%s", folder, name);
    return path;
}

static void write_text(const char *path, const char *text) {
    FILE *file = fopen(path, "wb");
    if (file == NULL || fputs(text, file) < 0 || fclose(file) != 0) {
        printf("can't write %s\n", path);
        exit(2);
    }
}

/* Whether `file` holds exactly `text`, with a zero byte after it, in its one representation. */
static int holds(const struct carray_file *file, const char *text) {
    size_t length = strlen(text);
    return file != NULL && file->size == length && memcmp(file->data, text, length) == 0 &&
           file->data[length] == 0 && file->metadata->variant_count == 1 &&
           file->metadata->variants[0].data == file->data &&
           file->metadata->variants[0].size == length &&
           strcmp(file->metadata->variants[0].encoding, "identity") == 0 &&
           strcmp(file->metadata->variants[0].etag, file->metadata->etag) == 0;
}

/* Writes `text` to `path` as an editor that saves atomically does: to a file beside it, which
   then replaces it, so that no reader sees it half written. */
static void replace_text(const char *path, const char *text) {
    char temporary[8192];
#ifdef _WIN32
    int tries = 0;
#endif
    sprintf(temporary, "%s.new", path);
    write_text(temporary, text);
#ifdef _WIN32
    /* Windows refuses to replace a file that a lookup has open at that moment: try again. */
    while (!MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING) && ++tries < 1000) {
        Sleep(1);
    }
    if (tries == 1000) {
#else
    if (rename(temporary, path) != 0) {
#endif
        printf("can't replace %s\n", path);
        exit(2);
    }
}

/* Whether `file` holds a whole version that the edits below write, "one" or "two!", its size
   that of its bytes. */
static int is_some_version(const struct carray_file *file) {
    return file != NULL && (holds(file, "one") || holds(file, "two!"));
}

#ifdef _WIN32
static DWORD WINAPI look_up(LPVOID unused)
#else
static void *look_up(void *unused)
#endif
{
    int i, bad = 0;
    (void)unused;
    for (i = 0; i < rounds; ++i) {
        size_t count = 0;
        const struct carray_file *file = site_find("a.txt");
        const struct carray_file *list = site_list("", &count);
        size_t k;
        bad += file == NULL || !is_some_version(file);
        for (k = 0; k < count; ++k) {
            bad += strcmp(list[k].path, "a.txt") == 0 && !is_some_version(&list[k]);
        }
    }
    if (bad > 0) {
        printf("failed: %d lookups from threads gave torn versions\n", bad);
        ++failures;
    }
    return 0;
}

static void edit_while_threads_look_up(void) {
    int i;
#ifdef _WIN32
    HANDLE threads[8];
    for (i = 0; i < 8; ++i) {
        threads[i] = CreateThread(NULL, 0, look_up, NULL, 0, NULL);
    }
#else
    pthread_t threads[8];
    for (i = 0; i < 8; ++i) {
        pthread_create(&threads[i], NULL, look_up, NULL);
    }
#endif
    for (i = 0; i < rounds / 10; ++i) {
        replace_text(in(site, "a.txt"), i % 2 == 0 ? "two!" : "one");
    }
#ifdef _WIN32
    WaitForMultipleObjects(8, threads, TRUE, INFINITE);
#else
    for (i = 0; i < 8; ++i) {
        pthread_join(threads[i], NULL);
    }
#endif
}

int main(int argc, char **argv) {
    const struct carray_file *first, *again, *edited, *back, *list, *relisted;
    char first_etag[64];
    size_t count = 0, recount = 0, i;
    if (argc < 3) {
        return 2;
    }
    strcpy(site, argv[1]);
    strcpy(outside, argv[2]);
    check(site_from_disk != 0, "site_from_disk is not zero");

    first = site_find("a.txt");
    check(holds(first, "one"), "a.txt holds its bytes as they are on disk");
    check(first != NULL && strncmp(first->metadata->etag, "\"disk-", 6) == 0 &&
              first->metadata->etag[strlen(first->metadata->etag) - 1] == '"',
          "the entity-tag is quoted and made at run time");
    check(first != NULL && strcmp(first->metadata->media_type, "text/plain; charset=utf-8") == 0,
          "the media type is the build's");
    strcpy(first_etag, first != NULL ? first->metadata->etag : "");
    again = site_find_n("a.txtx", 5);
    check(again == first, "an unchanged file gives the same entry again");

    write_text(in(site, "a.txt"), "two!");
    edited = site_find("a.txt");
    check(holds(edited, "two!"), "an edit is seen by the next lookup");
    check(edited != first && strcmp(edited->metadata->etag, first_etag) != 0,
          "an edit gives a new entry with a new entity-tag");
    check(holds(first, "one"), "the bytes given before stay valid");
    write_text(in(site, "a.txt"), "one");
    back = site_find("a.txt");
    check(holds(back, "one") && strcmp(back->metadata->etag, first_etag) == 0,
          "the same bytes give the same entity-tag");

    check(site_count == 5, "the count is the build's");
    check(site_find("gone.txt") != NULL, "gone.txt is there before it goes");
    remove(in(site, "gone.txt"));
    check(site_find("gone.txt") == NULL, "a file removed since the build is NULL");
    write_text(in(site, "new.txt"), "new");
    check(site_find("new.txt") == NULL, "a file added since the build is not in the index");
    check(site_count == 5, "the count stays the build's");
    for (i = 0; i < site_count; ++i) {
        check(site_files[i].size == 0 && site_files[i].data[0] == 0,
              "site_files holds the build's paths, and no bytes");
    }
    check(strcmp(site_files[2].path, "gone.txt") == 0, "site_files still names a removed file");

    list = site_list("", &count);
    check(count == 4, "a list leaves out a removed file");
    for (i = 0; i + 1 < count; ++i) {
        check(strcmp(list[i].path, list[i + 1].path) < 0, "a list is in path order");
    }
    check(count > 0 && strcmp(list[0].path, "a.txt") == 0 && holds(&list[0], "one"),
          "a list gives the bytes as they are");
    relisted = site_list("", &recount);
    check(relisted == list && recount == count, "an unchanged list is given again");
    write_text(in(site, "b.txt"), "bee");
    relisted = site_list("", &recount);
    check(relisted != list && recount == count && holds(&relisted[1], "bee"),
          "a list after an edit holds the edit");
    check(count > 1 && strcmp(list[1].path, "b.txt") == 0 && !holds(&list[1], "bee"),
          "an earlier list stays as it was");

#ifndef _WIN32
    check(holds(site_find("inside.txt"), "bee"), "a link that stays in the tree is followed");
    remove(in(site, "inside.txt"));
    check(symlink(in(outside, "secret.txt"), in(site, "inside.txt")) == 0, "made a link");
    check(site_find("inside.txt") == NULL, "a link that leaves the tree is NULL");
    remove(in(site, "b.txt"));
    check(symlink(in(outside, "secret.txt"), in(site, "b.txt")) == 0, "made a link");
    check(site_find("b.txt") == NULL, "a file replaced by a link out of the tree is NULL");
    remove(in(site, "sub/c.txt"));
    check(mkfifo(in(site, "sub/c.txt"), 0600) == 0, "made a FIFO");
    check(site_find("sub/c.txt") == NULL, "a FIFO is NULL, at once");
#endif

    if (argc > 3 && strcmp(argv[3], "threads") == 0) {
        rounds = argc > 4 ? atoi(argv[4]) : rounds;
        edit_while_threads_look_up();
    }
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
