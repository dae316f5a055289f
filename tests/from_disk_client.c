/* A program of a table `site` read from disk, built from the folder argv[1] with the files
   a.txt ("one"), b.txt, gone.txt, inside.txt (a link to b.txt where links can be made) and
   sub/c.txt, and, in the folder argv[2], outside the tree, secret.txt. It edits them while it looks
   them up and checks what each lookup gives; each check that fails prints a line and the status
   is 1. Under `threads` it also looks up from eight threads while it edits, argv[4] rounds each
   (2000). On POSIX hosts argv[3] may instead name one check alone: `race`, lookups of
   sub/c.txt from four threads while sub is swapped for a link to argv[2], which holds a c.txt
   of other bytes, argv[4] lookups in all; `rebuilt`, the tree's folders moved aside and made
   again with new bytes; `lists`, two lists asked for in turn, argv[4] times, with a folder
   100% whose one file comes first. Plain C89, so that
   every compiler takes it. */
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
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
#include <malloc.h>
#define IN_USE_KNOWN 1
#endif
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
    const struct carray_variant *own;
    if (file == NULL) {
        return 0;
    }
    own = carray_file_variant(file, 0);
    return carray_file_size(file) == length && memcmp(carray_file_data(file), text, length) == 0 &&
           carray_file_data(file)[length] == 0 && carray_file_variant_count(file) == 1 &&
           carray_variant_data(own) == carray_file_data(file) &&
           carray_variant_size(own) == length &&
           strcmp(carray_variant_encoding(own), "identity") == 0 &&
           strcmp(carray_variant_etag(own), carray_file_etag(file)) == 0;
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
            bad += strcmp(carray_file_path(&list[k]), "a.txt") == 0 && !is_some_version(&list[k]);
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

#ifndef _WIN32
/* The last part of `path`. */
static const char *last_part(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

/* Whether inside.txt, made a link whose text is `text`, looks up as `bytes` (NULL: as NULL). */
static int links_give(const char *text, const char *bytes) {
    const struct carray_file *file;
    char link[8192];
    strcpy(link, in(site, "inside.txt"));
    remove(link);
    if (symlink(text, link) != 0) {
        return 0;
    }
    file = site_find("inside.txt");
    return bytes != NULL ? holds(file, bytes) : file == NULL;
}

static volatile int swapping = 1;
static int race_rounds = 100000;
static int leaks, found_inside;
static pthread_mutex_t counts = PTHREAD_MUTEX_INITIALIZER;

/* Swaps sub for the link `swap` to the outside folder and back, a rename at a time, until the
   lookups are done. */
static void *swap_sub(void *unused) {
    char sub[8192], held[8192], swap[8192];
    (void)unused;
    strcpy(sub, in(site, "sub"));
    strcpy(held, in(site, "held"));
    strcpy(swap, in(site, "swap"));
    while (swapping) {
        rename(sub, held);
        rename(swap, sub);
        rename(sub, swap);
        rename(held, sub);
    }
    return 0;
}

static void *look_up_while_swapped(void *unused) {
    int i, leaked = 0, inside = 0;
    (void)unused;
    for (i = 0; i < race_rounds / 4; ++i) {
        const struct carray_file *file = site_find("sub/c.txt");
        leaked += file != NULL && !holds(file, "c");
        inside += holds(file, "c");
    }
    pthread_mutex_lock(&counts);
    leaks += leaked;
    found_inside += inside;
    pthread_mutex_unlock(&counts);
    return 0;
}

/* No lookup gives a byte of the outside folder's c.txt, whatever sub is at that moment. */
static void look_up_while_a_folder_is_swapped(void) {
    pthread_t swapper, lookups[4];
    int i;
    check(symlink(outside, in(site, "swap")) == 0, "made a link to the outside folder");
    pthread_create(&swapper, NULL, swap_sub, NULL);
    for (i = 0; i < 4; ++i) {
        pthread_create(&lookups[i], NULL, look_up_while_swapped, NULL);
    }
    for (i = 0; i < 4; ++i) {
        pthread_join(lookups[i], NULL);
    }
    swapping = 0;
    pthread_join(swapper, NULL);
    if (leaks > 0) {
        printf("failed: %d lookups gave a file from outside the tree\n", leaks);
        ++failures;
    }
    check(found_inside > 0, "some lookups found sub/c.txt while sub was swapped");
}

/* A folder moved aside and made again with new bytes, as a rebuilt tree is: the lookups read
   the new one, never the one moved aside, which still holds the old bytes. */
static void look_up_in_folders_made_again(void) {
    char aside[8192];
    check(holds(site_find("sub/c.txt"), "c"), "sub/c.txt holds its bytes before");
    sprintf(aside, "%s.old", in(site, "sub"));
    check(rename(in(site, "sub"), aside) == 0 && mkdir(in(site, "sub"), 0700) == 0,
          "moved sub aside and made it again");
    write_text(in(site, "sub/c.txt"), "made again");
    check(holds(site_find("sub/c.txt"), "made again"), "a folder made again is read anew");

    check(holds(site_find("a.txt"), "one"), "a.txt holds its bytes before");
    sprintf(aside, "%s.old", site);
    check(rename(site, aside) == 0 && mkdir(site, 0700) == 0,
          "moved the tree aside and made it again");
    write_text(in(site, "a.txt"), "a new tree");
    check(holds(site_find("a.txt"), "a new tree"), "a tree made again is read anew");
    check(site_find("b.txt") == NULL, "a file the new tree lacks is NULL");
    sprintf(aside, "%s.new", site);
    check(rename(site, aside) == 0 && symlink(aside, site) == 0,
          "moved the tree aside and put a link to it in its place");
    check(site_find("a.txt") == NULL, "a tree that has become a link is NULL");
}

/* Whether the lookups left no descriptor open: the next one a program gets is a low one. */
static int descriptors_closed(void) {
    int next = dup(0);
    close(next);
    return next >= 0 && next < 16;
}

/* The bytes that malloc has handed out and not had back, where the C library says. */
static size_t in_use(void) {
#ifdef IN_USE_KNOWN
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

/* Two unchanged lists that begin at the same file, all and 100%'s, asked for in turn are each
   the same list, and take no more memory; an edit gives the list that holds the file a new
   one, and leaves the others as they were. */
static void ask_for_two_lists_in_turn(void) {
    size_t all_count = 0, first_count = 0, count = 0, before;
    const struct carray_file *all = site_list("", &all_count);
    const struct carray_file *first = site_list("100%", &first_count);
    const struct carray_file *sub = site_list("sub", &count);
    int i, moved = 0;
    before = in_use();
    for (i = 0; i < rounds; ++i) {
        moved += site_list("", &count) != all || count != all_count;
        moved += site_list("100%", &count) != first || count != first_count;
    }
    if (moved > 0) {
        printf("failed: %d of %d unchanged lists were not the list given before\n", moved,
               2 * rounds);
        ++failures;
    }
    check(in_use() <= before + 65536, "unchanged lists take no more memory");
    check(all_count == 6 && first_count == 1 &&
              strcmp(carray_file_path(&first[0]), "100%/d.txt") == 0 &&
              carray_file_path_length(&first[0]) == 10,
          "the lists hold their files");
    write_text(in(site, "a.txt"), "edited");
    check(site_list("", &count) != all && count == all_count, "an edit gives a new list");
    check(site_list("", &count) == site_list("", &count), "the new list is then given again");
    check(site_list("100%", &count) == first && site_list("sub", &count) == sub,
          "a list without the edited file stays the same");
}
#endif

int main(int argc, char **argv) {
    const struct carray_file *first, *again, *edited, *back, *list, *relisted;
    char first_etag[64];
#ifndef _WIN32
    char text[8192];
#endif
    size_t count = 0, recount = 0, i;
    if (argc < 3) {
        return 2;
    }
    strcpy(site, argv[1]);
    strcpy(outside, argv[2]);
    check(site_from_disk != 0, "site_from_disk is not zero");
#ifndef _WIN32
    if (argc > 3 && strcmp(argv[3], "threads") != 0) {
        rounds = argc > 4 ? atoi(argv[4]) : 100000;
        race_rounds = rounds;
        if (strcmp(argv[3], "race") == 0) {
            look_up_while_a_folder_is_swapped();
        } else if (strcmp(argv[3], "rebuilt") == 0) {
            look_up_in_folders_made_again();
        } else if (strcmp(argv[3], "lists") == 0) {
            ask_for_two_lists_in_turn();
        }
        check(descriptors_closed(), "the lookups left no descriptor open");
        printf("%d failures\n", failures);
        return failures == 0 ? 0 : 1;
    }
#endif

    first = site_find("a.txt");
    check(holds(first, "one"), "a.txt holds its bytes as they are on disk");
    check(first != NULL && strncmp(carray_file_etag(first), "\"disk-", 6) == 0 &&
              carray_file_etag(first)[strlen(carray_file_etag(first)) - 1] == '"',
          "the entity-tag is quoted and made at run time");
    check(first != NULL && strcmp(carray_file_media_type(first), "text/plain; charset=utf-8") == 0,
          "the media type is the build's");
    check(first != NULL && carray_file_path_length(first) == 5 &&
              strcmp(carray_file_path(first), "a.txt") == 0,
          "a file's path and its length are the build's");
    strcpy(first_etag, first != NULL ? carray_file_etag(first) : "");
    again = site_find_n("a.txtx", 5);
    check(again == first, "an unchanged file gives the same entry again");

    write_text(in(site, "a.txt"), "two!");
    edited = site_find("a.txt");
    check(holds(edited, "two!"), "an edit is seen by the next lookup");
    check(edited != first && strcmp(carray_file_etag(edited), first_etag) != 0,
          "an edit gives a new entry with a new entity-tag");
    check(holds(first, "one"), "the bytes given before stay valid");
    write_text(in(site, "a.txt"), "one");
    back = site_find("a.txt");
    check(holds(back, "one") && strcmp(carray_file_etag(back), first_etag) == 0,
          "the same bytes give the same entity-tag");

    check(site_count == 5, "the count is the build's");
    check(site_find("gone.txt") != NULL, "gone.txt is there before it goes");
    remove(in(site, "gone.txt"));
    check(site_find("gone.txt") == NULL, "a file removed since the build is NULL");
    write_text(in(site, "new.txt"), "new");
    check(site_find("new.txt") == NULL, "a file added since the build is not in the index");
    check(site_count == 5, "the count stays the build's");
    for (i = 0; i < site_count; ++i) {
        check(carray_file_size(&site_files[i]) == 0 && carray_file_data(&site_files[i])[0] == 0,
              "site_files holds the build's paths, and no bytes");
    }
    check(strcmp(carray_file_path(&site_files[2]), "gone.txt") == 0,
          "site_files still names a removed file");

    list = site_list("", &count);
    check(count == 4, "a list leaves out a removed file");
    for (i = 0; i + 1 < count; ++i) {
        check(strcmp(carray_file_path(&list[i]), carray_file_path(&list[i + 1])) < 0,
              "a list is in path order");
    }
    for (i = 0; i < count; ++i) {
        check(carray_file_path_length(&list[i]) == strlen(carray_file_path(&list[i])),
              "a listed path's length is its own, where the file after it was removed too");
    }
    check(count > 0 && strcmp(carray_file_path(&list[0]), "a.txt") == 0 && holds(&list[0], "one"),
          "a list gives the bytes as they are");
    check(count > 0 &&
              strcmp(carray_file_media_type(&list[count - 1]), "text/plain; charset=utf-8") == 0,
          "a list gives the build's media types");
    relisted = site_list("", &recount);
    check(relisted == list && recount == count, "an unchanged list is given again");
    write_text(in(site, "b.txt"), "bee");
    relisted = site_list("", &recount);
    check(relisted != list && recount == count && holds(&relisted[1], "bee"),
          "a list after an edit holds the edit");
    check(count > 1 && strcmp(carray_file_path(&list[1]), "b.txt") == 0 && !holds(&list[1], "bee"),
          "an earlier list stays as it was");

#ifndef _WIN32
    check(holds(site_find("inside.txt"), "bee"), "a link that stays in the tree is followed");
    check(links_give(in(site, "a.txt"), "one"), "an absolute link into the tree is followed");
    check(links_give("sub/../a.txt", "one"),
          "a link through .. that stays in the tree is followed");
    sprintf(text, "%s/../%s/secret.txt", site, last_part(outside));
    check(links_give(text, NULL), "an absolute link through .. out of the tree is NULL");
    sprintf(text, "../%s/secret.txt", last_part(outside));
    check(links_give(text, NULL), "a relative link out of the tree is NULL");
    check(links_give("inside.txt", NULL), "a link to itself is NULL");
    check(links_give("sub", NULL), "a link to a folder is NULL");
    check(rename(in(site, "sub"), in(site, "real_sub")) == 0 &&
              symlink("real_sub", in(site, "sub")) == 0,
          "made sub a link to a folder in the tree");
    check(holds(site_find("sub/c.txt"), "c"), "a folder's link that stays in the tree is followed");
    check(remove(in(site, "sub")) == 0 && rename(in(site, "real_sub"), in(site, "sub")) == 0,
          "made sub a folder again");
    check(links_give(in(outside, "secret.txt"), NULL), "a link that leaves the tree is NULL");
    remove(in(site, "b.txt"));
    check(symlink(in(outside, "secret.txt"), in(site, "b.txt")) == 0, "made a link");
    check(site_find("b.txt") == NULL, "a file replaced by a link out of the tree is NULL");
    remove(in(site, "sub/c.txt"));
    check(mkfifo(in(site, "sub/c.txt"), 0600) == 0, "made a FIFO");
    check(site_find("sub/c.txt") == NULL, "a FIFO is NULL, at once");
    check(descriptors_closed(), "the lookups left no descriptor open");
#endif

    if (argc > 3 && strcmp(argv[3], "threads") == 0) {
        rounds = argc > 4 ? atoi(argv[4]) : rounds;
        edit_while_threads_look_up();
    }
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
