#ifndef CARRAY_ARRAY_DECLARATION_H
#define CARRAY_ARRAY_DECLARATION_H

#include <cstdio>

// Writes to `output` one definition of an unsigned char array named `data_name` whose
// initializer lists every byte read from `data`, up to its end, eight entries a line.
// Borrows both streams and closes neither. It reports nothing: the caller learns of a failed
// read or write from the streams' error state. Once `output` has failed it stops reading; at a
// failed read it writes the entries of the bytes read so far and leaves the declaration
// without its closing lines.
void write_array_declaration(FILE *data, FILE *output, const char *data_name);

// The same declaration for the bytes of `data` and one zero byte after them.
void write_zero_terminated_declaration(FILE *data, FILE *output, const char *data_name);

// The entries alone of every byte read from `data`, with one zero byte after them when
// `zero_terminated`, eight a line, for an array that holds several runs of bytes; false at a
// failed read or write, the entries of the bytes read so far written.
bool write_byte_entries(FILE *data, FILE *output, bool zero_terminated);

// The entries of the `count` bytes at `bytes`, eight a line.
void write_entries(FILE *output, const unsigned char *bytes, size_t count);

// The entries of `count` zero bytes, eight a line.
void write_zero_entries(FILE *output, size_t count);

#endif
