#include "unfinished_declaration.h"
#include "declaration_format.h"

#include <array>
#include <cstddef>
#include <cstring>

// Reads the declaration's format back, strictly: the text a run of write_array_declaration
// leaves when it is stopped part-way. The text is read in blocks and checked a character at a
// time by a small state machine, so a heal costs one pass at the speed of the disk.

namespace {

using namespace declaration_format;

const size_t header_start_size = sizeof header_start - 1;
// The header's end before its line feed, which closes the line.
const size_t header_tail_size = sizeof header_end - 2;
static_assert(header_end[header_tail_size] == line_end, "the header ends its line");
const size_t prefix_size = sizeof entry_prefix - 1;

// How far the text has been read, and what it held so far.
struct scan_state {
    bool header_read = false;
    size_t header_characters = 0;            // of the header line so far, its line feed excluded
    char header_tail[header_tail_size] = {}; // its last characters, the newest last
    size_t entries = 0;                      // complete entries on the current data line
    size_t place = 0;                        // characters of the current entry
    bool short_line_seen = false;
    bool empty_line_seen = false;
};

// A character of the header line: the fixed start, a name of at least one character, the
// fixed end. The name is not kept: only the line's last characters are.
bool scan_header(scan_state &state, char character) {
    if (state.header_characters < header_start_size) {
        return character == header_start[state.header_characters++];
    }
    if (character != line_end) {
        memmove(state.header_tail, state.header_tail + 1, header_tail_size - 1);
        state.header_tail[header_tail_size - 1] = character;
        ++state.header_characters;
        return true;
    }
    state.header_read = state.header_characters > header_start_size + header_tail_size &&
                        memcmp(state.header_tail, header_end, header_tail_size) == 0;
    return state.header_read;
}

// Which characters are hexadecimal digits of an entry, made once at compile time.
constexpr std::array<bool, 256> make_digit_table() {
    std::array<bool, 256> table{};
    for (size_t i = 0; i + 1 < sizeof hex_digits; ++i) {
        table[static_cast<unsigned char>(hex_digits[i])] = true;
    }
    return table;
}

constexpr std::array<bool, 256> is_hex_digit = make_digit_table();

// Whether `character` may stand at `place` of an entry.
bool fits_entry(char character, size_t place) {
    if (place < prefix_size) {
        return character == entry_prefix[place];
    }
    if (place < prefix_size + entry_digits) {
        return is_hex_digit[static_cast<unsigned char>(character)];
    }
    return character == entry_suffix[place - prefix_size - entry_digits];
}

// Whether `text` starts with one whole entry.
bool is_whole_entry(const char *text) {
    for (size_t place = 0; place < entry_size; ++place) {
        if (!fits_entry(text[place], place)) {
            return false;
        }
    }
    return true;
}

// Whether a new entry may start on the current line.
bool entry_may_start(const scan_state &state) {
    return !state.empty_line_seen && !state.short_line_seen && state.entries < line_entries;
}

// A character of the data lines, as a run writes them: full lines, then at most one short
// line, then at most the empty line; the text may stop anywhere inside that, and nothing but
// the closing line, which a stopped run never wrote, comes after the empty line.
bool scan_data(scan_state &state, char character) {
    if (state.empty_line_seen) {
        return false;
    }
    if (state.place == 0 && character == line_end) {
        state.short_line_seen =
            state.short_line_seen || (state.entries > 0 && state.entries < line_entries);
        state.empty_line_seen = state.entries == 0;
        state.entries = 0;
        return true;
    }
    if (!fits_entry(character, state.place) || (state.place == 0 && !entry_may_start(state))) {
        return false;
    }
    if (++state.place == entry_size) {
        state.place = 0;
        ++state.entries;
    }
    return true;
}

bool scan_block(scan_state &state, const char *text, size_t size) {
    size_t i = 0;
    while (i < size && !state.header_read) {
        if (!scan_header(state, text[i++])) {
            return false;
        }
    }
    while (i < size) {
        // Whole entries at once, which is nearly all of a long text; a character at a time
        // where an entry is cut by the block's end, and at the line ends.
        if (state.place == 0 && size - i >= entry_size && text[i] != line_end) {
            if (!entry_may_start(state) || !is_whole_entry(text + i)) {
                return false;
            }
            ++state.entries;
            i += entry_size;
        } else if (!scan_data(state, text[i++])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_unfinished_declaration(FILE *text) {
    static char block[64 * 1024];
    scan_state state;
    size_t size;
    while ((size = fread(block, 1, sizeof block, text)) > 0) {
        if (!scan_block(state, block, size)) {
            return false;
        }
    }
    return ferror(text) == 0 && state.header_read;
}
