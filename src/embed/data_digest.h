#ifndef CARRAY_DATA_DIGEST_H
#define CARRAY_DATA_DIGEST_H

#include <cstdio>

// The length and a 128-bit digest (XXH3) of a data file's bytes, from one pass over them.
struct data_digest {
    unsigned long long size;
    char hex[33]; // the digest in lowercase hexadecimal
};

// Reads `data` from its position to its end; false at a failed read.
bool digest_data(FILE *data, data_digest *digest);

#endif
