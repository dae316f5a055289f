/*
 * Parses carray's output strictly, so that tests can recover the name and bytes of each
 * declaration. Small take_ functions each match one piece at `position` and move it on, and
 * parse_declaration chains them: header, data lines, closing brace. The first mismatch stops the
 * chain.
 */
#include "declaration_parser.h"

#include <cstring>

namespace {

// Leaves `position` alone on a mismatch. Text that ends too early compares as unequal.
bool take_literal(const std::string &text, size_t &position, const char *literal) {
    size_t length = strlen(literal);
    if (text.compare(position, length, literal) != 0) {
        return false;
    }
    position += length;
    return true;
}

int lowercase_hex_digit(char character) {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    return -1;
}

// One "0xhh, " entry.
bool take_entry(const std::string &text, size_t &position, std::string &bytes) {
    // The length is tested first, so the digits at offsets 2 and 3 exist. "0x61, " gives 6 * 16 +
    // 1 = 97, the letter a.
    if (text.size() - position < 6 || text.compare(position, 2, "0x") != 0 ||
        text.compare(position + 4, 2, ", ") != 0) {
        return false;
    }
    int high = lowercase_hex_digit(text[position + 2]);
    int low = lowercase_hex_digit(text[position + 3]);
    if (high < 0 || low < 0) {
        return false;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
    position += 6;
    return true;
}

bool take_header(const std::string &text, size_t &position, std::string &name) {
    static const char prefix[] = "unsigned char ";
    static const char suffix[] = "[] = { ";
    size_t line_end = text.find('\n', position);
    if (!take_literal(text, position, prefix) || line_end == std::string::npos) {
        return false;
    }
    size_t suffix_length = strlen(suffix);
    // The suffix is matched back from the line's end, so a name may itself contain "[] = { ". The
    // extra 1 refuses an empty name.
    if (line_end < position + suffix_length + 1 ||
        text.compare(line_end - suffix_length, suffix_length, suffix) != 0) {
        return false;
    }
    name = text.substr(position, line_end - suffix_length - position);
    position = line_end + 1;
    return true;
}

// Data lines of one to eight entries, only the last shorter than eight, then the empty line.
bool take_data_lines(const std::string &text, size_t &position, std::string &bytes) {
    // Set by a line of fewer than eight entries; another data line after it is refused. Empty data
    // has no lines and goes straight to the final line feed.
    bool short_line_seen = false;
    while (position < text.size() && text[position] != '\n') {
        if (short_line_seen) {
            return false;
        }
        int entries = 0;
        while (position < text.size() && text[position] != '\n') {
            if (entries == 8 || !take_entry(text, position, bytes)) {
                return false;
            }
            ++entries;
        }
        short_line_seen = entries < 8;
        if (!take_literal(text, position, "\n")) {
            return false;
        }
    }
    return take_literal(text, position, "\n");
}

} // namespace

bool parse_declaration(const std::string &text, size_t &position, parsed_declaration &parsed) {
    // Cleared first because take_entry appends. After a failure, `parsed` and `position` may hold
    // a partial result.
    parsed = parsed_declaration();
    return take_header(text, position, parsed.name) &&
           take_data_lines(text, position, parsed.bytes) && take_literal(text, position, "};\n");
}

// Empty text is a valid sequence of none. On failure the last element is the declaration that
// broke off.
bool parse_declarations(const std::string &text, std::vector<parsed_declaration> &parsed) {
    parsed.clear();
    size_t position = 0;
    while (position < text.size()) {
        parsed.emplace_back();
        if (!parse_declaration(text, position, parsed.back())) {
            return false;
        }
    }
    return true;
}
