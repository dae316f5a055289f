#include "array_declaration.h"
#include "declaration_format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace {

using namespace declaration_format;

const size_t line_size = line_entries * entry_size + 1; // the entries and the line end
// Each entry is padded to eight characters so that it is copied with one eight-byte store; the
// next entry or the line end overwrites the padding.
const size_t padded_entry_size = 8;
static_assert(entry_size <= padded_entry_size, "an entry fits its padded copy");
using entry_text = std::array<char, padded_entry_size>;

// The entry text of every byte value, made once at compile time.
constexpr std::array<entry_text, 256> make_entry_table() {
    std::array<entry_text, 256> table{};
    for (size_t value = 0; value < 256; ++value) {
        entry_text entry{};
        size_t place = 0;
        for (size_t i = 0; i + 1 < sizeof entry_prefix; ++i) {
            entry[place++] = entry_prefix[i];
        }
        entry[place++] = hex_digits[value >> 4];
        entry[place++] = hex_digits[value & 15];
        for (size_t i = 0; i + 1 < sizeof entry_suffix; ++i) {
            entry[place++] = entry_suffix[i];
        }
        while (place < padded_entry_size) {
            entry[place++] = ' ';
        }
        table[value] = entry;
    }
    return table;
}

constexpr std::array<entry_text, 256> entry_table = make_entry_table();

// The data is read a block at a time. A block is a whole number of lines, and only the last
// block comes up short, so every line but the last is full.
const size_t block_size = 32 * 1024;
static_assert(block_size % line_entries == 0, "a block holds whole lines");
const size_t text_size = block_size / line_entries * line_size + padded_entry_size;

// The line of `count` entries (1 to 8) and its line feed, at `position`; returns its end. The
// last entry's padding lands past the line feed, inside the text buffer.
inline char *put_line(char *position, const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        memcpy(position, entry_table[bytes[i]].data(), padded_entry_size);
        position += entry_size;
    }
    *position++ = line_end;
    return position;
}

// The lines of `count` bytes into `text`; returns the number of characters.
size_t format_block(const unsigned char *bytes, size_t count, char *text) {
    char *position = text;
    size_t whole = count - count % line_entries;
    for (size_t i = 0; i < whole; i += line_entries) {
        position = put_line(position, bytes + i, line_entries); // a constant count to unroll
    }
    if (whole < count) {
        position = put_line(position, bytes + whole, count - whole);
    }
    return static_cast<size_t>(position - text);
}

// Writes the data lines, with one zero byte after the data when `zero_terminated`, and the
// empty line; false, with the declaration left open, at a failed read or write, so that nothing
// reading the output can take it for the whole data. The bytes read before a failed read are
// written.
bool write_data_lines(FILE *data, FILE *output, bool zero_terminated) {
    if (!write_byte_entries(data, output, zero_terminated)) {
        return false;
    }
    fputs(empty_line, output);
    return true;
}

void write_declaration(FILE *data, FILE *output, const char *data_name, bool zero_terminated) {
    fputs(header_start, output);
    fputs(data_name, output);
    fputs(header_end, output);
    if (write_data_lines(data, output, zero_terminated)) {
        fputs(closing_line, output);
    }
}

} // namespace

void write_array_declaration(FILE *data, FILE *output, const char *data_name) {
    write_declaration(data, output, data_name, false);
}

void write_zero_terminated_declaration(FILE *data, FILE *output, const char *data_name) {
    write_declaration(data, output, data_name, true);
}

bool write_byte_entries(FILE *data, FILE *output, bool zero_terminated) {
    // Fixed buffers outside the stack: the memory is the same whatever the size of the data.
    // Each thread has its own, since carray-embed writes a table's parts at once.
    static thread_local unsigned char block[block_size];
    static thread_local char text[text_size];
    size_t count;
    do {
        count = fread(block, 1, block_size, data);
        size_t formatted = count;
        if (count < block_size && zero_terminated && !ferror(data)) {
            block[formatted++] = 0; // after the data's last byte: the last block has room
        }
        size_t length = format_block(block, formatted, text);
        if (fwrite(text, 1, length, output) != length) {
            return false;
        }
        if (count < block_size && ferror(data)) {
            return false;
        }
    } while (count == block_size);
    return true;
}

void write_entries(FILE *output, const unsigned char *bytes, size_t count) {
    char text[line_size + padded_entry_size];
    for (size_t done = 0; done < count; done += line_entries) {
        const size_t length =
            format_block(bytes + done, std::min(line_entries, count - done), text);
        fwrite(text, 1, length, output);
    }
}

void write_zero_entries(FILE *output, size_t count) {
    static const unsigned char zeros[line_entries] = {0};
    for (size_t done = 0; done < count; done += line_entries) {
        write_entries(output, zeros, std::min(line_entries, count - done));
    }
}
