#ifndef CARRAY_DATA_DIGEST_H
#define CARRAY_DATA_DIGEST_H

#include <cstdio>
#include <string>

// How many lowercase hexadecimal digits a 128-bit digest is written in.
const size_t digest_hex_digits = 32;

// The length and a 128-bit digest (XXH3) of a data file's bytes, from one pass over them.
struct data_digest {
    unsigned long long size;
    char hex[digest_hex_digits + 1]; // the digest in lowercase hexadecimal
};

// Whether `text` holds a digest's digits, in lowercase hexadecimal, from `at` on.
bool holds_digest_hex(const std::string &text, size_t at);

// Reads `data` from its position to its end; a failed read leaves the stream's error flag.
void digest_data(FILE *data, data_digest *digest);

// The same for the `size` bytes at `bytes`.
void digest_bytes(const unsigned char *bytes, unsigned long long size, data_digest *digest);

// A 64-bit digest (XXH3) of `text` in lowercase hexadecimal: a short name that stands for it.
std::string digest_text(const std::string &text);

#endif
