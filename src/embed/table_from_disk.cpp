/*
 * Writes the C source of a table whose files are read from disk at each lookup, in place of one
 * that carries their bytes. write_file_table_from_disk writes an index with empty contents, then
 * write_disk_sources adds arrays saying where each file lies and which folder it is opened below,
 * and the run-time C held in the string constants follows, the table's name in place of each @. In
 * the written program a lookup reads the file, compares it with the latest version under a lock,
 * and gives that version or a new one. The per-file arrays share the table's order, so one index
 * means one file throughout.
 */
#include "file_table_sources.h"
#include "platform.h"
#include "string_escapes.h"
#include "table_writing.h"

namespace {

// What the lookups read from disk need before the table's header: POSIX's openat, readlinkat and
// threads, which a strict C89 or C99 compile hides, and Windows' files and locks. A project may
// ask for an older POSIX for all its sources; this source alone takes the one it needs.
const char *const disk_prelude = R"(#ifndef _WIN32
#if defined(_POSIX_C_SOURCE) && (_POSIX_C_SOURCE - 0) < 200809L
#undef _POSIX_C_SOURCE
#endif
#if defined(_XOPEN_SOURCE) && (_XOPEN_SOURCE - 0) < 700
#undef _XOPEN_SOURCE
#endif
#ifndef _XOPEN_SOURCE
#define _XOPEN_SOURCE 700
#endif
#endif
#if defined(_WIN32) && !defined(_WIN32_WINNT)
#define _WIN32_WINNT 0x0600
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
)";

// The blocks that each version of a file and each list are kept in, the lock that guards the
// latest of each, and the line that says the table is read from disk.
const char *const disk_state =
    R"(/* A block of records made at run time, for a version of a file or a list: the block made
   before it, which it keeps in reach, then a table's record, right after which lie its files'
   records and the one after the last, as the header's calls find them. Every block is kept
   until the program exits, so that what a lookup gave stays valid, and stays reachable from
   carray_@_kept, newest first, so that a leak checker sees none. */
struct carray_@_block {
    void *older;
    struct carray_table table;
};

static void *carray_@_kept;

#ifdef _WIN32
static SRWLOCK carray_@_lock = SRWLOCK_INIT;

static void carray_@_hold(void) {
    AcquireSRWLockExclusive(&carray_@_lock);
}

static void carray_@_release(void) {
    ReleaseSRWLockExclusive(&carray_@_lock);
}
#else
static pthread_mutex_t carray_@_lock = PTHREAD_MUTEX_INITIALIZER;

static void carray_@_hold(void) {
    pthread_mutex_lock(&carray_@_lock);
}

static void carray_@_release(void) {
    pthread_mutex_unlock(&carray_@_lock);
}
#endif

static int carray_@_announced;

/* So that a table read from disk is never shipped unseen: the program's first lookup says so. */
static void carray_@_announce(void) {
    carray_@_hold();
    if (!carray_@_announced) {
        carray_@_announced = 1;
        fputs("carray: table '@' is read from disk at each lookup, not embedded "
              "(built with --from-disk)\n",
              stderr);
    }
    carray_@_release();
}

)";

// How a file is read on each host: through a link only where it stays in the tree, never a
// folder or a FIFO, and whole, with a zero byte after the bytes.
const char *const disk_reading = R"(#ifdef _WIN32
/* `path`, UTF-8 as the build saw it, opened to read, or INVALID_HANDLE_VALUE. */
static HANDLE carray_@_open(const char *path, DWORD flags) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, NULL, 0);
    wchar_t *wide = length > 0 ? (wchar_t *)malloc((size_t)length * sizeof(wchar_t)) : NULL;
    if (wide != NULL && MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, length) == length) {
        handle = CreateFileW(wide, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, flags, NULL);
    }
    free(wide);
    return handle;
}

/* What `handle` names, every link on the way resolved, or NULL. */
static wchar_t *carray_@_final_path(HANDLE handle) {
    DWORD length = GetFinalPathNameByHandleW(handle, NULL, 0, FILE_NAME_NORMALIZED);
    wchar_t *path = length > 0 ? (wchar_t *)malloc(length * sizeof(wchar_t)) : NULL;
    if (path != NULL &&
        GetFinalPathNameByHandleW(handle, path, length, FILE_NAME_NORMALIZED) >= length) {
        free(path);
        path = NULL;
    }
    return path;
}

/* Whether the file open at `handle` is the folder `folder`, as it is now, or lies below it:
   the handle's own final path is compared, so that no link or junction swapped in on the way
   while it was opened leads out. A folder that has become a link or a junction itself holds
   nothing, as the build refuses a walked folder that is one. */
static int carray_@_is_within(HANDLE handle, const char *folder) {
    HANDLE opened =
        carray_@_open(folder, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION information;
    wchar_t *path = carray_@_final_path(handle);
    wchar_t *resolved = opened != INVALID_HANDLE_VALUE &&
                                GetFileInformationByHandle(opened, &information) &&
                                (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0
                            ? carray_@_final_path(opened)
                            : NULL;
    int within = 0;
    if (path != NULL && resolved != NULL) {
        size_t length = wcslen(resolved);
        within = wcslen(path) >= length &&
                 CompareStringOrdinal(path, (int)length, resolved, (int)length, TRUE) ==
                     CSTR_EQUAL &&
                 (path[length] == L'\\' || path[length] == L'\0' ||
                  (length > 0 && resolved[length - 1] == L'\\'));
    }
    free(path);
    free(resolved);
    if (opened != INVALID_HANDLE_VALUE) {
        CloseHandle(opened);
    }
    return within;
}

/* Up to `count` bytes from `handle` into `into`: how many (0 at the end), or -1. A read asks
   for 1 GiB at most, which a DWORD holds. */
static long carray_@_read_some(HANDLE handle, unsigned char *into, size_t count) {
    DWORD got = 0;
    if (!ReadFile(handle, into, (DWORD)(count < 0x40000000 ? count : 0x40000000), &got, NULL)) {
        return -1;
    }
    return (long)got;
}
typedef HANDLE carray_@_opened;
#else
/* Up to `count` bytes from `descriptor` into `into`: how many (0 at the end), or -1. */
static long carray_@_read_some(int descriptor, unsigned char *into, size_t count) {
    ssize_t got;
    do {
        got = read(descriptor, into, count);
    } while (got < 0 && errno == EINTR);
    return (long)got;
}
typedef int carray_@_opened;

/* The folders open on the way from a root down to where the walk is, the root first. */
struct carray_@_walk {
    int *folders;
    size_t depth, room;
};

/* Whether `descriptor` went on the walk, as the folder it is now in; closed when not. */
static int carray_@_enter(struct carray_@_walk *walk, int descriptor) {
    if (walk->depth == walk->room) {
        size_t room = walk->room * 2 + 8;
        int *grown = (int *)realloc(walk->folders, room * sizeof(int));
        if (grown == NULL) {
            close(descriptor);
            return 0;
        }
        walk->folders = grown;
        walk->room = room;
    }
    walk->folders[walk->depth++] = descriptor;
    return 1;
}

/* Back to the root, every folder below it closed. */
static void carray_@_back_to_root(struct carray_@_walk *walk) {
    while (walk->depth > 1) {
        close(walk->folders[--walk->depth]);
    }
}

/* The text of the link `name` in the folder `folder`, allocated, or NULL when it is no link. */
static char *carray_@_link_text(int folder, const char *name) {
    size_t room = 256;
    while (room <= 65536) {
        char *text = (char *)malloc(room);
        ssize_t length;
        if (text == NULL) {
            return NULL;
        }
        length = readlinkat(folder, name, text, room);
        if (length >= 0 && (size_t)length < room) {
            text[length] = '\0';
            return text;
        }
        free(text);
        if (length < 0) {
            return NULL;
        }
        room *= 2;
    }
    return NULL;
}

/* The path still to walk when the link `text` stands where `rest` follows it: the link's text,
   below the root where it is absolute (NULL where it leads out of the root), then `rest`. */
static char *carray_@_through_link(const char *text, const char *rest, const char *root,
                                   int *from_root) {
    size_t root_length = strlen(root);
    char *joined;
    *from_root = text[0] == '/';
    if (*from_root && root_length > 1) {
        if (strncmp(text, root, root_length) != 0 ||
            (text[root_length] != '/' && text[root_length] != '\0')) {
            return NULL;
        }
        text += root_length;
    }
    joined = (char *)malloc(strlen(text) + strlen(rest) + 2);
    if (joined != NULL) {
        sprintf(joined, "%s/%s", text, rest);
    }
    return joined;
}

/* The file at `path` below the folder `root`, opened to read, or -1. Each part is
   opened from the folder open before it, never through a link, so that no folder or link
   swapped in while it walks leads out of the root. A link is followed by its text, walked the
   same way: a relative one from the folder it is in, an absolute one where it names a path
   below the root, `..` never above the root; 40 links at most. The root is opened anew at each
   lookup, so that a folder made again since is the one read, and not where it has become a
   link, as the build refuses a walked folder that is one. */
static int carray_@_open_below(const char *root, const char *path) {
    struct carray_@_walk walk = {NULL, 0, 0};
    char *pending = (char *)malloc(strlen(path) + 1);
    char *part;
    int descriptor = -1, links = 0, failed = 0;
    if (pending == NULL) {
        return -1;
    }
    strcpy(pending, path);
    part = pending;
    descriptor = open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || !carray_@_enter(&walk, descriptor)) {
        free(pending);
        free(walk.folders);
        return -1;
    }
    descriptor = -1;
    while (!failed && descriptor < 0) {
        char *end = part, *rest;
        int last, opened;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        rest = end;
        while (*rest == '/') {
            ++rest;
        }
        last = *rest == '\0';
        *end = '\0';
        if (part[0] == '\0' || strcmp(part, ".") == 0) {
            failed = last;
            part = rest;
            continue;
        }
        if (strcmp(part, "..") == 0) {
            failed = last || walk.depth == 1;
            if (!failed) {
                close(walk.folders[--walk.depth]);
            }
            part = rest;
            continue;
        }
        opened = openat(walk.folders[walk.depth - 1], part,
                        last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                             : O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (opened >= 0) {
            if (last) {
                descriptor = opened;
            } else {
                failed = !carray_@_enter(&walk, opened);
                part = rest;
            }
        } else {
            char *text = ++links <= 40 ? carray_@_link_text(walk.folders[walk.depth - 1], part)
                                       : NULL;
            char *followed = NULL;
            int from_root = 0;
            if (text != NULL) {
                followed = carray_@_through_link(text, rest, root, &from_root);
                free(text);
            }
            failed = followed == NULL;
            if (!failed) {
                if (from_root) {
                    carray_@_back_to_root(&walk);
                }
                free(pending);
                pending = followed;
                part = pending;
            }
        }
    }
    carray_@_back_to_root(&walk);
    close(walk.folders[0]);
    free(walk.folders);
    free(pending);
    return descriptor;
}
#endif

/* The bytes at `opened` to their end, with a zero byte after them, or NULL. Each step's buffer
   is the last one's double, up to 1 GiB more. */
static unsigned char *carray_@_read_all(carray_@_opened opened, size_t *size) {
    size_t capacity = 4096, length = 0;
    unsigned char *bytes = (unsigned char *)malloc(capacity);
    long got = 1;
    while (bytes != NULL && got > 0) {
        if (capacity - length < 2) {
            size_t more = capacity < 0x40000000 ? capacity : 0x40000000;
            unsigned char *grown = (unsigned char *)realloc(bytes, capacity + more);
            if (grown == NULL) {
                free(bytes);
                return NULL;
            }
            bytes = grown;
            capacity += more;
        }
        got = carray_@_read_some(opened, bytes + length, capacity - length - 1);
        if (got < 0) {
            free(bytes);
            return NULL;
        }
        length += (size_t)got;
    }
    if (bytes != NULL) {
        bytes[length] = 0;
        *size = length;
    }
    return bytes;
}

#ifdef _WIN32
/* File `index` as it is now, or NULL when it is gone, no regular file, or leads out of the
   tree: what the opened handle names, every link resolved, lies below its root or the base. */
static unsigned char *carray_@_read(size_t index, size_t *size) {
    HANDLE handle = carray_@_open(carray_@_sources[index], 0);
    BY_HANDLE_FILE_INFORMATION information;
    int root = carray_@_root_of[index];
    unsigned char *bytes = NULL;
    if (handle == INVALID_HANDLE_VALUE) {
        return NULL;
    }
    if (GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (root < 0 || carray_@_is_within(handle, carray_@_roots[root]) ||
         carray_@_is_within(handle, carray_@_roots[0]))) {
        bytes = carray_@_read_all(handle, size);
    }
    CloseHandle(handle);
    return bytes;
}
#else
/* File `index` as it is now, or NULL when it is gone, no regular file, or leads out of the
   tree. A file of a walk is opened below its root; one given by itself, or of a table whose
   links may lead anywhere, by its path. */
static unsigned char *carray_@_read(size_t index, size_t *size) {
    int root = carray_@_root_of[index];
    int descriptor =
        root < 0 ? open(carray_@_sources[index], O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                 : carray_@_open_below(carray_@_roots[root], carray_@_below[index]);
    unsigned char *bytes = NULL;
    struct stat status;
    if (descriptor < 0) {
        return NULL;
    }
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes = carray_@_read_all(descriptor, size);
    }
    close(descriptor);
    return bytes;
}
#endif

)";

// The versions: each new one made when a file's bytes differ from the latest, and the entries
// that the lookups give.
const char *const disk_entries =
    R"(/* A strong entity-tag of the bytes, which changes when they do: two 32-bit hashes, FNV-1a
   and Bernstein's with an xor. */
static void carray_@_tag(const unsigned char *bytes, size_t size, char *etag) {
    static const char digits[] = "0123456789abcdef";
    unsigned long first = 2166136261UL, second = 5381UL;
    size_t i;
    int k;
    for (i = 0; i < size; ++i) {
        first = ((first ^ bytes[i]) * 16777619UL) & 0xffffffffUL;
        second = ((second * 33UL) ^ bytes[i]) & 0xffffffffUL;
    }
    memcpy(etag, "\"disk-", 6);
    for (k = 0; k < 8; ++k) {
        etag[6 + k] = digits[(first >> (28 - 4 * k)) & 15];
        etag[14 + k] = digits[(second >> (28 - 4 * k)) & 15];
    }
    etag[22] = '"';
    etag[23] = '\0';
}

/* The size of the entity-tag that carray_@_tag writes, its NUL counted. */
static const size_t carray_@_etag_size = 24;

/* The most files a list holds: each one's bytes are a part of their own, whose number a
   record keeps above the 8 bits of its coding's name. A folder of more files lists the first
   that many that can be read. */
static const size_t carray_@_most_listed = (size_t)1 << 24;

/* A block being made, and where in it its table's record, its files' records, their parts,
   its own names of codings, and the bytes after them all lie. */
struct carray_@_made {
    struct carray_table *table;
    struct carray_file *files;
    const unsigned char **parts;
    carray_u32 *names;
    unsigned char *rest;
};

/* `offset` rounded up to a multiple of `unit`. */
static size_t carray_@_round_up(size_t offset, size_t unit) {
    return (offset + unit - 1) / unit * unit;
}

/* A new block, kept, for `count` files, each with its bytes, their zero and their entity-tag
   in a part of its own; room for `names` names of codings of its own
   (none: it takes the build's), and `more` bytes after everything. Its files' records follow
   its table's record with nothing between: the table's record holds 32-bit numbers, so its
   size is a multiple of the alignment that those records need, and malloc aligns the block
   for the pointers it holds. The table's record and the one after the files' are made: the
   caller sets the files' records and their parts, and where the strings are
   other than the build's, and the last record's path. 0 when memory runs out. The caller
   holds the lock. */
static int carray_@_block_of(size_t count, size_t names, size_t more,
                             struct carray_@_made *made) {
    size_t records = offsetof(struct carray_@_block, table) + sizeof(struct carray_table);
    size_t own_names = records + (count + 1) * sizeof(struct carray_file);
    /* A pointer's alignment divides its size. */
    size_t parts = carray_@_round_up(own_names + names * sizeof(carray_u32),
                                     sizeof(const unsigned char *));
    size_t end = parts + count * sizeof(const unsigned char *);
    struct carray_@_block *block;
    struct carray_file *last;
    if (more > (size_t)-1 - end) {
        return 0;
    }
    block = (struct carray_@_block *)malloc(end + more);
    if (block == NULL) {
        return 0;
    }
    block->older = carray_@_kept;
    carray_@_kept = block;
    made->table = &block->table;
    made->files = (struct carray_file *)(void *)((char *)block + records);
    made->names = (carray_u32 *)(void *)((char *)block + own_names);
    made->parts = (const unsigned char **)(void *)((char *)block + parts);
    made->rest = (unsigned char *)block + end;
    block->table.strings = carray_@_records.table.strings;
    block->table.parts = made->parts;
    block->table.encodings = names > 0 ? made->names : carray_@_records.table.encodings;
    block->table.file_count = (carray_u32)count;
    block->table.coding_count = 0;
    last = made->files + count;
    last->own.offset = 0;
    last->own.length = 0;
    last->own.self = (carray_u32)count;
    last->own.where = 0;
    last->path_at = 0;
    last->media_type_at = 0;
    last->codings = 0;
    return 1;
}

/* Record `index` of a block: its own `size` bytes, the first of part `index`, its path and
   media type at those offsets of the table's strings, and no codings. */
static void carray_@_set_record(struct carray_file *file, size_t index, size_t size,
                                size_t path, size_t media_type) {
    file->own.offset = 0;
    file->own.length = (carray_u32)size;
    file->own.self = (carray_u32)index;
    file->own.where = (carray_u32)(index << 8);
    file->path_at = (carray_u32)path;
    file->media_type_at = (carray_u32)media_type;
    file->codings = 0;
}

/* A new version of file `index` holding the `size` bytes at `bytes`, the zero after them and
   its entity-tag after that, placed as the build asked, with the build's path and media type; NULL when memory runs out,
   or for 4 GiB or more, which a record's size doesn't hold. The caller holds the lock. */
static const struct carray_file *carray_@_version_of(size_t index, const unsigned char *bytes,
                                                     size_t size) {
    struct carray_@_made made;
    unsigned char *data;
    if ((carray_u32)size != size ||
        size > (size_t)-1 - carray_@_alignment - 1 - carray_@_etag_size ||
        !carray_@_block_of(1, 0, carray_@_alignment + size + 1 + carray_@_etag_size, &made)) {
        return NULL;
    }
    data = made.rest;
    data += (carray_@_alignment - (size_t)data % carray_@_alignment) % carray_@_alignment;
    memcpy(data, bytes, size + 1);
    made.parts[0] = data;
    carray_@_tag(bytes, size, (char *)data + size + 1);
    carray_@_set_record(made.files, 0, size, @_files[index].path_at,
                        @_files[index].media_type_at);
    /* Where the path ends. */
    made.files[1].path_at = @_files[index + 1].path_at;
    return made.files;
}

/* File `index` as it is now: its latest version when the bytes are the same, else a new one;
   NULL when it can't be read. */
static const struct carray_file *carray_@_current(size_t index) {
    size_t size = 0;
    unsigned char *bytes = carray_@_read(index, &size);
    const struct carray_file *latest;
    if (bytes == NULL) {
        return NULL;
    }
    carray_@_hold();
    latest = carray_@_latest[index];
    if (latest == NULL || carray_file_size(latest) != size ||
        memcmp(carray_file_data(latest), bytes, size) != 0) {
        latest = carray_@_version_of(index, bytes, size);
        if (latest != NULL) {
            carray_@_latest[index] = latest;
        }
    }
    carray_@_release();
    free(bytes);
    return latest;
}

static const struct carray_file *carray_@_entry(size_t index) {
    carray_@_announce();
    return index < @_count ? carray_@_current(index) : NULL;
}

/* Whether the list at `list` holds the `count` versions at `found`. */
static int carray_@_lists_same(const struct carray_file *list,
                               const struct carray_file *const *found, size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        if (carray_file_data(&list[i]) != carray_file_data(found[i])) {
            return 0;
        }
    }
    return 1;
}

/* A list given for the files from `first` to before `last`: the latest one made for that
   range, and the ranges from the same first file after it. */
struct carray_@_list {
    size_t last, count;
    const struct carray_file *files;
    struct carray_@_list *next;
};

/* The list kept for the files from `first` to before `last`, made empty when there is none
   yet, or NULL when memory runs out. The caller holds the lock. */
static struct carray_@_list *carray_@_list_of(size_t first, size_t last) {
    struct carray_@_list *list = carray_@_lists[first];
    while (list != NULL && list->last != last) {
        list = list->next;
    }
    if (list == NULL) {
        list = (struct carray_@_list *)malloc(sizeof(*list));
        if (list != NULL) {
            list->last = last;
            list->count = 0;
            list->files = NULL;
            list->next = carray_@_lists[first];
            carray_@_lists[first] = list;
        }
    }
    return list;
}

/* A new list of the `count` versions at `found`, in path order: each record's bytes and
   entity-tag are its version's, its bytes a part of their own. A path's length is where the
   next one begins, so the list's paths are copied, each after the one before, ahead of the
   build's strings that follow the build's paths (the names of codings and the media types).
   NULL when memory runs out. The caller holds the lock. */
static const struct carray_file *carray_@_list_made(const struct carray_file *const *found,
                                                    size_t count) {
    size_t paths_end = @_files[@_count].path_at, paths = 0, at = 0, i;
    size_t after = sizeof(carray_@_strings) - paths_end;
    size_t names = sizeof(carray_@_names) / sizeof(carray_@_names[0]);
    struct carray_@_made made;
    for (i = 0; i < count; ++i) {
        paths += carray_file_path_length(found[i]) + 1;
    }
    if (!carray_@_block_of(count, names, paths + after, &made)) {
        return NULL;
    }
    made.table->strings = made.rest;
    memcpy(made.rest + paths, carray_@_strings + paths_end, after);
    for (i = 0; i < names; ++i) {
        made.names[i] = (carray_u32)(carray_@_names[i] - paths_end + paths);
    }
    for (i = 0; i < count; ++i) {
        const struct carray_file *file = found[i];
        size_t length = carray_file_path_length(file);
        memcpy(made.rest + at, carray_file_path(file), length + 1);
        made.parts[i] = carray_file_data(file);
        carray_@_set_record(made.files + i, i, carray_file_size(file), at,
                            file->media_type_at - paths_end + paths);
        at += length + 1;
    }
    made.files[count].path_at = (carray_u32)paths;
    return made.files;
}

/* The files from `first` to before `last` as they are now, those that can be read, in a list
   made anew when one of them changed: an unchanged range gives the same list again. */
static const struct carray_file *carray_@_entries(size_t first, size_t last, size_t *count) {
    const struct carray_file **found;
    const struct carray_file *given = @_files;
    struct carray_@_list *list;
    size_t i, taken = 0;
    carray_@_announce();
    *count = 0;
    if (first == last) {
        return @_files;
    }
    found = (const struct carray_file **)malloc((last - first) * sizeof(*found));
    if (found == NULL) {
        return @_files;
    }
    for (i = first; i < last && taken < carray_@_most_listed; ++i) {
        const struct carray_file *file = carray_@_current(i);
        if (file != NULL) {
            found[taken++] = file;
        }
    }
    carray_@_hold();
    list = carray_@_list_of(first, last);
    if (list != NULL &&
        (list->files == NULL || list->count != taken ||
         !carray_@_lists_same(list->files, found, taken))) {
        const struct carray_file *made = carray_@_list_made(found, taken);
        if (made != NULL) {
            list->files = made;
            list->count = taken;
        }
    }
    if (list != NULL && list->files != NULL) {
        given = list->files;
        *count = list->count;
    }
    carray_@_release();
    free(found);
    return given;
}

)";

// Both characters count because root_of_walked joins its paths with '/' on each host, while the
// resolved folder before the join may be written with the native separator. One path can thus hold
// both kinds.
bool is_separator(char c) {
    return c == '/' || c == native_separator;
}

// Whether `path` is the folder `folder` or lies below it, both real paths.
bool lies_below(const std::string &path, const std::string &folder) {
    // A plain prefix test is not enough: "/srv/application" starts with "/srv/app", but its
    // character at 8 is 'l', no separator, so it is not below it. The last case is for a folder
    // that ends in a separator itself, as "/" does, where the character after the prefix already
    // begins a name. A path shorter than the folder fails the first comparison. Bytes are compared
    // as they stand: case counts, and no ".." or link is resolved here.
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || is_separator(path[folder.size()]) ||
            (!folder.empty() && is_separator(folder.back())));
}

// `path` below `folder`, in which it lies, without the folder's part.
std::string path_below(const std::string &path, const std::string &folder) {
    // The separator between folder and rest is skipped too, unless the folder's own text ends with
    // it. From "/srv/app/www/a.css" below "/srv/app" it skips 8 + 1 = 9 characters and leaves
    // "www/a.css"; from "/srv/a.css" below "/" it skips 1 and leaves "srv/a.css". The caller must
    // have checked lies_below first, since nothing here compares the two.
    const size_t skip = folder.size() + (!folder.empty() && is_separator(folder.back()) ? 0 : 1);
    // The size test keeps substr within the string: a path equal to its folder is one shorter than
    // `skip`, and gives the empty string instead of an exception.
    return path.size() > skip ? path.substr(skip) : std::string();
}

// The root a walked file is opened below: the base where the file lies in it, so that its links
// may lead anywhere in the base, as the build's may, else its walked folder; -1, with a fault,
// where it lies in neither. `*below` is its path from the root, the walk's own, links kept.
int root_of_walked(const table_file &file, const std::string &folder, size_t folder_at,
                   const std::string &base, std::string *below, std::vector<std::string> *faults) {
    // The path is put together from the folder's real path and the walk's own names, and not
    // resolved as a whole, so that links below the folder stay in it by name. They are then
    // followed anew at each lookup, and a link that is pointed elsewhere later takes effect
    // without a new build.
    std::string walked = folder;
    // This relies on `file.file` starting with `file.directory` and one separator, which is cut
    // off unseen. With directory "www", file "www/img/a.png" and folder "/srv/app/www", substr(4)
    // gives "img/a.png" and the walked path is "/srv/app/www/img/a.png". The size test keeps
    // substr from a start past the end.
    if (file.file.size() > file.directory.size() + 1) {
        walked += "/" + file.file.substr(file.directory.size() + 1);
    }
    // The base is tried first because the root decides how far a link may climb. Say
    // "www/logo.svg" in the base "/srv/app" is a link to "../art/logo.svg". Below the base, the
    // run-time walk enters www, steps back to the base at "..", and finds art. Below
    // "/srv/app/www" the same ".." would stand at the root already, where carray_@_open_below
    // gives up, and the file would read as gone.
    if (lies_below(walked, base)) {
        *below = path_below(walked, base);
        // Index 0 is the base's place in the roots, which write_disk_sources fills before any file
        // is looked at.
        return 0;
    }
    if (lies_below(walked, folder)) {
        *below = path_below(walked, folder);
        // Here the folder lies outside the base, so it is a root of its own, and a link in it may
        // lead no higher than the folder. `folder_at` must be the place of this same `folder` in
        // the roots, as the written program joins the two by that number alone.
        return static_cast<int>(folder_at);
    }
    faults->push_back("file " + file.file + " lies outside its directory " + file.directory);
    return -1;
}

// Where the build saw each file: its absolute path; for a file of a walk, the folder it is
// opened below at each lookup (roots[0] is the base) and its path from there. A file given by
// itself, or of a table whose links may lead anywhere, has root -1 and is opened by its path.
bool write_disk_sources(FILE *output, const std::string &name, const table_files &table,
                        const disk_table_rules &rules, std::vector<std::string> *faults) {
    // Slot 0 is made for the base even when no file turns out to be rooted there: root_of_walked
    // returns 0 for it, and on Windows the written carray_@_read also accepts a rooted file that
    // lies below carray_@_roots[0], whatever its own root.
    std::vector<std::string> roots(1);
    // The roots must be real paths. They are compared as text with the walked folders here and
    // with the text of absolute links at run time, and the written program refuses a root that is
    // itself a link: POSIX opens it with O_NOFOLLOW, and Windows checks for a reparse point. A
    // base that can't be resolved ends the work even for a table without walked files.
    if (!resolve_real_path(rules.base_dir, &roots[0])) {
        faults->push_back("can't read directory " + rules.base_dir + ": " + system_reason());
        return false;
    }
    // One entry for each file, in the table's order, in all three lists: the written program looks
    // them up with the index of the file's record. A file with a fault leaves them out of step,
    // which does no harm only because nothing is written once there is a fault.
    std::vector<int> root_of;
    std::vector<std::string> sources, below;
    resolved_directories resolved;
    // A fault for one file does not stop the loop, so that a single run names all the files that
    // can't be placed.
    for (const table_file &file : table.files) {
        std::string absolute;
        bool too_long = false;
        if (!absolute_path(file.file, &absolute, &resolved, &too_long)) {
            faults->push_back(unreadable_data_fault(file.file));
            continue;
        }
        // The absolute path is kept for rooted files too. Windows opens each file by it and checks
        // afterwards where the handle leads, while POSIX uses it only for files with root -1.
        // Being absolute, it does not depend on the folder that the program is started in.
        sources.push_back(absolute);
        // The empty string is put in before the root is known, so that a file without a root still
        // takes its place in the list. root_of_walked overwrites it for a file of a walk; for root
        // -1 the written program does not look at it.
        below.emplace_back();
        int root = -1;
        // Only a file found by walking a directory, in a table that does not follow links freely,
        // is held to a root. With root -1 the written POSIX code calls a plain open, where the
        // system follows each link wherever it leads, and the Windows code skips its check of the
        // final path.
        if (!file.directory.empty() && !rules.follow_links) {
            std::string real;
            // The walked folder is resolved once more for each of its files, and the real path
            // makes two spellings of one folder, such as "www" and "./www", end up as the same
            // root.
            if (!resolve_real_path(file.directory, &real)) {
                faults->push_back("can't read directory " + file.directory + ": " +
                                  system_reason());
                continue;
            }
            // The search starts at the base, so a walk of the base itself gets 0 and adds nothing.
            // With base "/srv/app" and walks of "/srv/app/www" and "/data/img", the roots become
            // base 0, www 1 and img 2. The files of www still get root 0, as they lie in the base,
            // and those of img get 2; root 1 is written but no file refers to it.
            size_t at = 0;
            while (at < roots.size() && roots[at] != real) {
                ++at;
            }
            if (at == roots.size()) {
                roots.push_back(real);
            }
            // `roots[0]` is passed by reference, so the push_back above has to come before this
            // call and none may happen during it: growing the vector could move its strings.
            root = root_of_walked(file, real, at, roots[0], &below.back(), faults);
        }
        root_of.push_back(root);
    }
    // This comes before the first byte is written, so a false return from here adds nothing to
    // `output`. The test looks at the whole list, so faults that the caller brought along stop the
    // work as well: `faults` has to be empty on entry for this to succeed.
    if (!faults->empty()) {
        return false;
    }
    const char *table_name = name.c_str();
    // The names written from here on, carray_<name>_sources, _below, _root_of, _roots, _alignment,
    // _latest and _lists, are those that disk_reading and disk_entries use with @ for the name.
    // Renaming one means changing both places, and the mismatch would only show when the written
    // source is compiled.
    fprintf(output, "static const char *const carray_%s_sources[] = {\n", table_name);
    for (const std::string &source : sources) {
        // Paths go through c_string_body since they end up between quotes in C source, where a
        // backslash, as in a Windows path, or a quote would otherwise change the literal or end
        // it.
        fprintf(output, "    \"%s\",\n", c_string_body(source).c_str());
    }
    // Windows checks the handle it opened by its path, so the paths from the roots are POSIX's.
    fprintf(output, "    0};\n#ifndef _WIN32\nstatic const char *const carray_%s_below[] = {\n",
            table_name);
    for (const std::string &path : below) {
        fprintf(output, "    \"%s\",\n", c_string_body(path).c_str());
    }
    // The closing -1 is no file's: like the 0 that ends the lists of paths, it keeps the array
    // from being empty when the table has no files. For the three files of a table with roots 0, 2
    // and -1 the line reads {0, 2, -1, -1}.
    fprintf(output, "    0};\n#endif\nstatic const int carray_%s_root_of[] = {", table_name);
    for (const int root : root_of) {
        fprintf(output, "%d, ", root);
    }
    // This array needs no closing entry, as the base is in it whatever the table holds. It is only
    // reached through the numbers in carray_<name>_root_of, after a test that the number is not
    // negative, so its length is not written anywhere.
    fprintf(output, "-1};\nstatic const char *const carray_%s_roots[] = {\n", table_name);
    for (const std::string &root : roots) {
        fprintf(output, "    \"%s\",\n", c_string_body(root).c_str());
    }
    // An alignment of 0 is written as 1 because carray_@_version_of takes an address modulo this
    // number, and a zero would divide by zero. With 16, bytes that would start at an address 5
    // past a multiple of 16 move up by (16 - 5) % 16 = 11; where the address fits already, the
    // outer modulo turns 16 into 0. The block is allocated with a whole alignment to spare for
    // this.
    fprintf(output, "};\nstatic const size_t carray_%s_alignment = %u;\n", table_name,
            rules.alignment == 0 ? 1 : rules.alignment);
    // C89 takes no empty array.
    const size_t slots = table.files.empty() ? 1 : table.files.size();
    // Static arrays start as null pointers, which the run-time code reads as no version and no
    // list yet. Only the latest version is compared, so a file seen as A, then B, then A again
    // takes three blocks, all kept until the program exits. Lists for files 3 to before 7 and 3 to
    // before 9 both hang from slot 3 and are told apart by their `last`. An empty range, whose
    // first may equal the file count, returns before it reaches the array.
    fprintf(output,
            "/* The latest version of each file, and the lists given, each kept by its first "
            "file\n   with the others from there: given again while their files are those "
            "versions. */\n"
            "static const struct carray_file *carray_%s_latest[%zu];\n"
            "static struct carray_%s_list *carray_%s_lists[%zu];\n\n",
            table_name, slots, table_name, table_name, slots);
    return true;
}

} // namespace

// The set of files, their paths and their media types are fixed when this runs; only the bytes,
// sizes and entity-tags are taken anew at run time. A file added to a folder later is not found
// until the next build, and one removed since gives NULL. On false, `output` already holds part of
// a source, which the caller must not use.
bool write_file_table_from_disk(FILE *output, const std::string &name, const table_files &table,
                                const disk_table_rules &rules, std::vector<std::string> *faults) {
    // The prelude has to go out before anything that includes a system header: the C library's
    // headers read _XOPEN_SOURCE and _POSIX_C_SOURCE when the first of them is included, and
    // defining the macros later would leave openat and readlinkat undeclared in a strict C89 or
    // C99 compile.
    begin_file_table_source(output, name, disk_prelude);
    // The index is the build's, with no bytes: each entry's one representation is empty.
    std::vector<file_contents> contents;
    // There is one part for the whole table, the small array written below, and each file's record
    // points to it. The name given here must match the one in that fprintf.
    table_places places = {{}, {}, {"carray_" + name + "_nothing"}};
    for (const table_file &file : table.files) {
        // The media type is the one thing here that lookups go on using: carray_@_version_of
        // copies its offset from the index's record into each new version. The size of 0 and the
        // quoted empty tag have to agree with the bytes of the shared array, where the tag begins
        // right after the zero that follows no bytes.
        contents.push_back({"",
                            media_type_of(file.path, rules.media_types),
                            {{"", 0, "identity", "\"\"", nullptr}}});
        // `contents`, `part_of` and `offsets` each get one entry for a file, in the table's order.
        // The inner list of offsets has one number, 0, as there is one representation and it
        // starts where the part does.
        places.part_of.push_back(0);
        places.offsets.push_back({0});
    }
    // Every file's one representation: no bytes, their zero, and an empty entity-tag.
    fprintf(output, "static const unsigned char carray_%s_nothing[4] = {0, 34, 34, 0};\n",
            name.c_str());
    // Its note, for paths that hash alike, is the stored table's to give.
    std::string note;
    // The index comes before the run-time code because that code reads the build's records,
    // strings and coding names. carray_@_list_made in particular relies on the strings holding all
    // the paths first, up to the path offset of the record after the last file, and the names of
    // codings and media types after them.
    if (!write_file_table_index(output, name, table, contents, places, text_table, false, true,
                                &note, faults)) {
        return false;
    }
    // The arrays must precede the run-time text that indexes them. They mention struct
    // carray_<name>_list before disk_entries defines it, which C allows as they hold only pointers
    // to it.
    if (!write_disk_sources(output, name, table, rules, faults)) {
        return false;
    }
    // The block type and the lock come first, as the later pieces use both. The lock must not be
    // taken twice by one thread: carray_@_current takes it itself, after reading the file, so
    // carray_@_entries calls it for all its files before taking the lock for the list. Reading
    // outside the lock also keeps a slow disk from holding up other threads' lookups.
    write_named(output, disk_state, name);
    // On POSIX files are opened with O_NONBLOCK, so that a FIFO put in a file's place can't hang
    // the lookup before fstat rejects it. carray_@_read_all asks for one byte less than its room,
    // which leaves a place for the zero: a file of 4095 bytes fills the first buffer of 4096 but
    // for that byte, and the buffer is doubled before the read that finds the end.
    // carray_@_version_of copies size + 1 bytes and so depends on that zero.
    write_named(output, disk_reading, name);
    // A path's length is the distance to the next record's path, less its NUL, hence the extra
    // record after the last. In a list of "/a.css" and "/b.js" the paths start at 0 and 7 and the
    // last record's at 13. If the build's paths end at 500, a media type at 520 moves to 520 - 500
    // + 13 = 33. Two lists are the same when their data pointers are, which holds because an
    // unchanged file gives its old version again.
    write_named(output, disk_entries, name);
    // The lookups go last, on top of carray_@_entry and carray_@_entries, which disk_entries has
    // just defined. Those two return NULL for a file that can't be read and leave such files out
    // of a list, so a lookup's count can be lower than the number of files in the index.
    write_lookups_over_entries(output, name);
    end_file_table_source(output);
    return true;
}
