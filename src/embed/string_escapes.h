#ifndef CARRAY_STRING_ESCAPES_H
#define CARRAY_STRING_ESCAPES_H

#include <string>

// Paths in the generated sources, which hold every byte as it is whatever the compiler's
// source encoding: printable ASCII stands for itself, but for the quote and the backslash, and
// every other byte is escaped.

// `text` as the body of a C string literal. The question mark is escaped too, since it could
// start a trigraph; a byte with no short escape is three octal digits, which no following digit
// extends.
std::string c_string_body(const std::string &text);

// `text` as the body of a string in the assembler's text: the quote and the backslash
// escaped, and every byte outside printable ASCII as three octal digits.
std::string assembler_string_body(const std::string &text);

// `text` as the body of a string in the assembler's text, itself inside a C string literal:
// escaped for the assembler, then for C.
std::string assembler_string_in_c(const std::string &text);

#endif
