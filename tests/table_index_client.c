/* Checks the lookups of table `t` against the answers that tests/table_index_test.cpp wrote
   from a sorted search, one case a line, each key in hexadecimal after an `x`, so that any
   byte fits. C89 and C++ alike. Prints each case that fails, then how many it checked and how
   many failed.

     C <count>                          t_count, and each record's path and its length agree
     F x<key> <index>                   t_find of the key with a NUL after it; -1: NULL
     N x<key> <length> <index>          t_find_n of the key's first `length` bytes, from a
                                        buffer of the key's bytes alone
     L x<folder> <length> <first> <n>   t_list_n of the folder's first `length` bytes, or t_list
                                        of the folder when `length` is -1; `first` is the index
                                        of the first file when `n` is not 0 */
#include "t.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct cursor {
    const char *at;
    const char *end;
};

static void skip_blanks(struct cursor *c) {
    while (c->at < c->end && (*c->at == ' ' || *c->at == '\r' || *c->at == '\n')) {
        ++c->at;
    }
}

static long read_number(struct cursor *c) {
    long value = 0;
    int negative = 0;
    skip_blanks(c);
    if (c->at < c->end && *c->at == '-') {
        negative = 1;
        ++c->at;
    }
    while (c->at < c->end && *c->at >= '0' && *c->at <= '9') {
        value = value * 10 + (*c->at++ - '0');
    }
    return negative ? -value : value;
}

static int digit_value(char digit) {
    return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

/* The bytes of `x<hex>`, in a buffer of exactly their number (one when there are none), with
   one more, a NUL, when `terminated`. */
static unsigned char *read_bytes(struct cursor *c, size_t *length, int terminated) {
    const char *start;
    unsigned char *bytes;
    size_t i;
    skip_blanks(c);
    ++c->at; /* the x */
    start = c->at;
    while (c->at < c->end && *c->at != ' ') {
        ++c->at;
    }
    *length = (size_t)(c->at - start) / 2;
    bytes = (unsigned char *)malloc(*length + (terminated || *length == 0 ? 1 : 0));
    if (bytes == NULL) {
        exit(2);
    }
    for (i = 0; i < *length; ++i) {
        bytes[i] = (unsigned char)(digit_value(start[2 * i]) * 16 + digit_value(start[2 * i + 1]));
    }
    if (terminated) {
        bytes[*length] = 0;
    }
    return bytes;
}

static long index_of(const struct carray_file *file) {
    return file == NULL ? -1L : (long)(file - t_files);
}

/* Whether `file` is the one at `expected` and holds the `length` bytes at `key` as its path. */
static int is_found(const struct carray_file *file, long expected, const unsigned char *key,
                    size_t length) {
    if (index_of(file) != expected) {
        return 0;
    }
    return file == NULL || (carray_file_path_length(file) == length &&
                            memcmp(carray_file_path(file), key, length) == 0 &&
                            carray_file_path(file)[length] == '\0');
}

static int check_count(long count) {
    size_t i;
    if ((long)t_count != count) {
        return 0;
    }
    for (i = 0; i < t_count; ++i) {
        if (strlen(carray_file_path(&t_files[i])) != carray_file_path_length(&t_files[i])) {
            return 0;
        }
    }
    return 1;
}

static int check_list(struct cursor *c) {
    size_t length, count = 0;
    unsigned char *folder = read_bytes(c, &length, 1);
    long cut = read_number(c), first = read_number(c), expected = read_number(c);
    const struct carray_file *found;
    int same;
    if (cut < 0) {
        found = t_list((const char *)folder, &count);
    } else {
        unsigned char *exact = (unsigned char *)malloc(length == 0 ? 1 : length);
        if (exact == NULL) {
            exit(2);
        }
        if (length > 0) {
            memcpy(exact, folder, length);
        }
        found = t_list_n((const char *)exact, (size_t)cut, &count);
        free(exact);
    }
    same = (long)count == expected && (count == 0 || index_of(found) == first);
    free(folder);
    return same;
}

static int check_case(char kind, struct cursor *c) {
    size_t length;
    unsigned char *key;
    long expected, cut;
    int same;
    switch (kind) {
    case 'C':
        return check_count(read_number(c));
    case 'F':
        key = read_bytes(c, &length, 1);
        expected = read_number(c);
        same = is_found(t_find((const char *)key), expected, key, length);
        break;
    case 'N':
        key = read_bytes(c, &length, 0);
        cut = read_number(c);
        expected = read_number(c);
        same = is_found(t_find_n((const char *)key, (size_t)cut), expected, key, (size_t)cut);
        break;
    case 'L':
        return check_list(c);
    default:
        return 0;
    }
    free(key);
    return same;
}

int main(int argc, char **argv) {
    FILE *input;
    char *text;
    long size;
    unsigned long checks = 0, failures = 0;
    struct cursor c;
    if (argc != 2 || (input = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "usage: client <cases>\n");
        return 2;
    }
    if (fseek(input, 0, SEEK_END) != 0 || (size = ftell(input)) < 0 ||
        fseek(input, 0, SEEK_SET) != 0 || (text = (char *)malloc((size_t)size + 1)) == NULL ||
        fread(text, 1, (size_t)size, input) != (size_t)size) {
        fprintf(stderr, "can't read %s\n", argv[1]);
        return 2;
    }
    fclose(input);
    c.at = text;
    c.end = text + size;
    for (skip_blanks(&c); c.at < c.end; skip_blanks(&c)) {
        const char *line = c.at;
        char kind = *c.at++;
        ++checks;
        if (!check_case(kind, &c)) {
            const char *end = line;
            while (end < c.end && *end != '\n') {
                ++end;
            }
            ++failures;
            printf("failed: %.*s\n", (int)(end - line), line);
        }
        while (c.at < c.end && *c.at != '\n') {
            ++c.at;
        }
    }
    free(text);
    printf("%lu checks %lu failures\n", checks, failures);
    return 0;
}
