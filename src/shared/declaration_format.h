#ifndef CARRAY_DECLARATION_FORMAT_H
#define CARRAY_DECLARATION_FORMAT_H

#include <cstddef>

// The text of one array declaration: what the writer produces, and what the heal recognizes
// as a run's own. Every line ends in a line feed alone.
namespace declaration_format {

// The header line: the start, the array's name, then the end with its line feed.
constexpr char header_start[] = "unsigned char ";
constexpr char header_end[] = "[] = { \n";

// One entry a byte: the prefix, the byte as two lowercase hexadecimal digits, the suffix.
constexpr char entry_prefix[] = "0x";
constexpr size_t entry_digits = 2;
constexpr char entry_suffix[] = ", ";
constexpr char hex_digits[] = "0123456789abcdef";
constexpr size_t entry_size = sizeof entry_prefix - 1 + entry_digits + sizeof entry_suffix - 1;

// Data lines of this many entries, all but the last full, each ended by the line end.
constexpr size_t line_entries = 8;
constexpr char line_end = '\n';

// After the data lines, whatever their number.
constexpr char empty_line[] = "\n";
constexpr char closing_line[] = "};\n";

} // namespace declaration_format

#endif
