#include "unfinished_declaration.h"

#include <cstddef>
#include <cstring>

// Reads the declaration's format back, strictly: the text a run of write_array_declaration
// leaves when it is stopped part-way.

namespace {

const size_t entry_size = 6;
const size_t line_entries = 8;
const char header_start[] = "unsigned char ";
const char header_end[] = "[] = { ";
const size_t header_start_size = sizeof header_start - 1;
const size_t header_end_size = sizeof header_end - 1;

// Reads the header line, "unsigned char <name>[] = { " and its line feed, with a name of at
// least one character. The name is not kept: only the line's last characters are.
bool read_header_line(FILE *text) {
    int character;
    for (size_t i = 0; i < header_start_size; ++i) {
        if (getc(text) != header_start[i]) {
            return false;
        }
    }
    char last[header_end_size] = {};
    size_t rest = 0; // characters after "unsigned char "
    while ((character = getc(text)) != EOF && character != '\n') {
        memmove(last, last + 1, header_end_size - 1);
        last[header_end_size - 1] = static_cast<char>(character);
        ++rest;
    }
    return character == '\n' && rest > header_end_size &&
           memcmp(last, header_end, header_end_size) == 0;
}

bool is_hex_digit(int character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f');
}

// Whether `character` may stand at `place` (0 to 5) of an entry, "0x%02x, ".
bool fits_entry(int character, size_t place) {
    static const char fixed[] = "0x??, ";
    return fixed[place] == '?' ? is_hex_digit(character) : character == fixed[place];
}

// The data lines after the header, as a run writes them: full lines, then at most one short
// line, then at most the empty line; the text may stop anywhere inside that.
bool read_data_lines(FILE *text) {
    size_t entries = 0; // complete entries on the current line
    size_t place = 0;   // characters of the current entry
    bool short_line_seen = false;
    bool empty_line_seen = false;
    int character;
    while ((character = getc(text)) != EOF) {
        if (empty_line_seen) {
            return false; // only the closing line comes after the empty line
        }
        if (place == 0 && character == '\n') {
            short_line_seen = short_line_seen || (entries > 0 && entries < line_entries);
            empty_line_seen = entries == 0;
            entries = 0;
            continue;
        }
        if (!fits_entry(character, place) ||
            (place == 0 && (entries == line_entries || short_line_seen))) {
            return false;
        }
        if (++place == entry_size) {
            place = 0;
            ++entries;
        }
    }
    return ferror(text) == 0;
}

} // namespace

bool is_unfinished_declaration(FILE *text) {
    return read_header_line(text) && read_data_lines(text);
}
