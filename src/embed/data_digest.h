#ifndef CARRAY_DATA_DIGEST_H
#define CARRAY_DATA_DIGEST_H

#include <cstdio>
#include <string>

// The length and a 128-bit digest (XXH3) of a data file's bytes, from one pass over them.
struct data_digest {
    unsigned long long size;
    char hex[33]; // the digest in lowercase hexadecimal
};

// Reads `data` from its position to its end; a failed read leaves the stream's error flag.
void digest_data(FILE *data, data_digest *digest);

// The same for the `size` bytes at `bytes`.
void digest_bytes(const unsigned char *bytes, unsigned long long size, data_digest *digest);

// A 64-bit digest (XXH3) of `text` in lowercase hexadecimal: a short name that stands for it.
std::string digest_text(const std::string &text);

#endif
