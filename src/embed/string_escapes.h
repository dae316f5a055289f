#ifndef CARRAY_STRING_ESCAPES_H
#define CARRAY_STRING_ESCAPES_H

#include <string>

// Paths in the generated sources, which hold every byte as it is whatever the compiler's
// source encoding: printable ASCII stands for itself but for the quote and the backslash, which
// are escaped, a line feed and a tab are `\n` and `\t`, and every other byte is three octal
// digits, which no following digit extends.

// `text` as the body of a C string literal, where the question mark is escaped too, since it
// could start a trigraph.
std::string c_string_body(const std::string &text);

// `text` as the body of a string in the assembler's text.
std::string assembler_string_body(const std::string &text);

// `text` as the body of a string in the assembler's text, itself inside a C string literal:
// escaped for the assembler, then for C.
std::string assembler_string_in_c(const std::string &text);

#endif
