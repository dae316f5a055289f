/*
 * Turns the raw bytes of a request target and of a Range value into checked structures, and writes
 * such bytes back out percent-encoded for a Location or escaped for a log line. A target is first
 * reduced to its path and query, then checked as a whole, and decoded only after that, so the
 * decoding loop can rely on the checks. A Range value is split at its commas, each element is read
 * on its own, and the results are folded into one verdict. The functions keep no state between
 * calls; the small helpers at the top classify or convert single bytes and short pieces.
 */
#include "http_request.h"

#include <limits>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The bound is tested first, so a `%` among the last two bytes is no triplet and nothing past the
// end is read: "%4" fails, "%41" passes.
bool is_percent_triplet(std::string_view text, size_t at) {
    return at + 2 < text.size() && text[at] == '%' && hex_value(text[at + 1]) >= 0 &&
           hex_value(text[at + 2]) >= 0;
}

// RFC 3986's pchar, less the `%` of a triplet: unreserved, sub-delims, `:` and `@`.
bool is_path_character(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // `%`, `/` and `?` are absent from this set, so each caller decides about them itself.
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// Uses the low four bits alone, so a caller can pass a whole byte for its second digit.
char hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xf];
}

void append_encoded(std::string *out, unsigned char c) {
    *out += '%';
    *out += hex_digit(c >> 4);
    *out += hex_digit(c);
}

// Looks at each piece between slashes, starting after the leading one, and matches whole segments:
// "/a/.." has one, "/a..b" has none.
bool has_dot_segment(std::string_view path) {
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        end = end == std::string_view::npos ? path.size() : end;
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// An empty text is not a number, which is what refuses a lone "-" as a range. Signs and blanks
// fail too, so read_position can subtract '0' from each character unchecked.
bool is_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The decimal `digits` (all digits), held at the largest value past it: a position beyond
// any representation is as good as the largest.
uint64_t read_position(std::string_view digits) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (const char c : digits) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, since the product could wrap. With 1844674407370955161 read
        // so far, a 5 still fits and gives exactly the maximum, while a 6 returns the maximum
        // early.
        if (value > (most - digit) / 10) {
            return most;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool starts_with_bytes_unit(std::string_view value) {
    static const char unit[] = "bytes=";
    if (value.size() < sizeof unit - 1) {
        return false;
    }
    // `sizeof unit` counts the closing NUL, so six characters are compared.
    for (size_t i = 0; i + 1 < sizeof unit; ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != unit[i]) {
            return false;
        }
    }
    return true;
}

// One range of a list, blanks trimmed: false when it is none of the three forms. `*fits` tells
// whether it is satisfiable for `length` bytes, and then `*range` holds it, cut to the length.
bool read_one_range(std::string_view item, uint64_t length, bool *fits, byte_range *range) {
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
        return false;
    }
    const std::string_view from = item.substr(0, dash), to = item.substr(dash + 1);
    if (from.empty()) { // suffix-range: the last n bytes
        if (!is_digits(to)) {
            return false;
        }
        // "-0" is well formed but selects nothing, so it counts as unsatisfiable, not invalid. For
        // 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
        const uint64_t count = read_position(to);
        *fits = count > 0 && length > 0;
        if (*fits) {
            range->first = count >= length ? 0 : length - count;
            range->last = length - 1;
        }
        return true;
    }
    if (!is_digits(from) || (!to.empty() && !is_digits(to))) {
        return false;
    }
    const uint64_t first = read_position(from);
    // An open end such as "500-" becomes the largest value, which the cut below turns into the
    // last byte.
    const uint64_t last = to.empty() ? std::numeric_limits<uint64_t>::max() : read_position(to);
    // A reversed range such as "5-2" is malformed, which makes read_range reject the whole list.
    if (last < first) {
        return false;
    }
    *fits = first < length;
    // `first < length` also means that length is at least 1, so `length - 1` can't wrap.
    if (*fits) {
        range->first = first;
        range->last = last >= length ? length - 1 : last;
    }
    return true;
}

// The path and query of an absolute-form target (`http://host/path?query`), which RFC 9112
// §3.2.2 has a server accept, its empty path `/` (RFC 9110 §4.2.3): empty when `target` is not
// one.
std::string without_scheme_and_host(std::string_view target) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.size() < scheme.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < scheme.size(); ++i) {
            const char c = target[i];
            same =
                same && (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == scheme[i];
        }
        if (same) {
            const size_t end = target.find_first_of("/?", scheme.size());
            if (end == std::string_view::npos) {
                return "/";
            }
            return (target[end] == '?' ? "/" : "") + std::string(target.substr(end));
        }
    }
    return {};
}

} // namespace

// The fields are filled only once every check has passed, so a false return leaves `*read` at its
// defaults.
bool read_request_target(std::string_view target, request_target *read) {
    *read = request_target();
    // Declared outside the block because `target` becomes a view of it and is used until the end.
    std::string absolute;
    if (!target.empty() && target[0] != '/') {
        absolute = without_scheme_and_host(target);
        target = absolute;
    }
    if (target.empty() || target[0] != '/') {
        return false;
    }
    const size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // Covers the query as well as the path. The decoding below reads two bytes after each `%`
    // without a check of its own, so this loop has to come first.
    for (size_t i = 0; i < target.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(target[i]);
        if (c <= 0x20 || c == 0x7f || c == '#') {
            return false;
        }
        if (c == '%' && !is_percent_triplet(target, i)) {
            return false;
        }
    }
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            decoded += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    // The decoded form is tested too, because "/%2e%2e/x" shows its ".." only there, and a decoded
    // "%2F" adds a slash that splits segments anew.
    if (decoded.find('\0') != std::string::npos || has_dot_segment(path) ||
        has_dot_segment(decoded)) {
        return false;
    }
    read->path = std::string(path);
    read->has_query = question != std::string_view::npos;
    if (read->has_query) {
        read->query = std::string(target.substr(question + 1));
    }
    read->decoded = std::move(decoded);
    return true;
}

// Takes a decoded name, so a `%` in it is an ordinary byte and becomes "%25": "/a b%20" gives
// "/a%20b%2520".
std::string encode_path(std::string_view decoded) {
    std::string encoded;
    for (const char c : decoded) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '/' || is_path_character(byte)) {
            encoded += c;
        } else {
            append_encoded(&encoded, byte);
        }
    }
    return encoded;
}

// Unlike encode_path, it takes text that may be encoded already, so the triplet test comes first
// and only a stray `%` is encoded: "/a%20b c%" gives "/a%20b%20c%25". A raw `?` is kept in a query
// but encoded in a path.
std::string encode_where_needed(std::string_view sent, bool in_query) {
    std::string encoded;
    for (size_t i = 0; i < sent.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(sent[i]);
        if (is_percent_triplet(sent, i)) {
            encoded += sent.substr(i, 3);
            i += 2;
        } else if (byte == '/' || is_path_character(byte) || (in_query && byte == '?')) {
            encoded += sent[i];
        } else {
            append_encoded(&encoded, byte);
        }
    }
    return encoded;
}

std::string folder_location(const request_target &target) {
    std::string location = encode_where_needed(target.path, false) + "/";
    // Tests the flag and not the text, so that a bare `?` with nothing after it is kept.
    if (target.has_query) {
        location += "?" + encode_where_needed(target.query, true);
    }
    return location;
}

std::string escape_for_log(std::string_view bytes) {
    std::string escaped;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Doubling the backslash keeps a literal "\x0a" in the input distinct from an escaped
        // newline.
        if (byte == '\\') {
            escaped += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            escaped += c;
        } else {
            escaped += "\\x";
            // Setting bit 0x20 turns A to F into lower case and leaves the digits unchanged, as
            // they already have it.
            escaped += static_cast<char>(hex_digit(byte >> 4) | 0x20);
            escaped += static_cast<char>(hex_digit(byte) | 0x20);
        }
    }
    return escaped;
}

// One malformed element discards the ranges gathered before it, while one that is merely out of
// reach is skipped. For 1000 bytes, "bytes=0-99, ,-1,5000-" is satisfiable, with 0 to 99 and 999
// to 999.
range_reading read_range(std::string_view value, uint64_t length, std::vector<byte_range> *ranges) {
    ranges->clear();
    if (!starts_with_bytes_unit(value)) {
        return range_reading::ignored;
    }
    std::string_view set = value.substr(6);
    bool any_range = false;
    while (true) {
        const size_t comma = set.find(',');
        const std::string_view item = trim_blanks(set.substr(0, comma));
        if (!item.empty()) { // empty list elements are allowed, and mean nothing
            bool fits = false;
            byte_range range;
            if (!read_one_range(item, length, &fits, &range)) {
                ranges->clear();
                return range_reading::invalid;
            }
            // Set even when the range doesn't fit: this tells "bytes=5000-" on a short file, which
            // is unsatisfiable, from "bytes=,", which is invalid.
            any_range = true;
            if (fits) {
                ranges->push_back(range);
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        set.remove_prefix(comma + 1);
    }
    if (!any_range) {
        return range_reading::invalid;
    }
    return ranges->empty() ? range_reading::unsatisfiable : range_reading::satisfiable;
}

// Expects first <= last in each range, as read_range leaves them. The sum stops at the largest
// value instead of wrapping, so a comparison with the file's size still sees a huge total as huge.
uint64_t ranges_size(const std::vector<byte_range> &ranges) {
    uint64_t size = 0;
    for (const byte_range &range : ranges) {
        const uint64_t part = range.last - range.first + 1;
        size = part > std::numeric_limits<uint64_t>::max() - size
                   ? std::numeric_limits<uint64_t>::max()
                   : size + part;
    }
    return size;
}
