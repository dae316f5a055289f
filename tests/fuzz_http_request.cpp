// The example web server's readers of what any client sends: the first byte picks the Range
// reader (four bytes of the representation's length, then the field's value) or the target
// reader (the target's bytes).
#include "fuzz_support.h"
#include "http_request.h"

#include <cstring>

namespace {

// A `%` passes on its own here; whether two hexadecimal digits follow it is not looked at.
bool is_uri_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr;
}

bool is_uri_text(const std::string &text) {
    for (const char c : text) {
        // strchr also finds the string's ending NUL, so is_uri_byte would accept '\0'; the test
        // before it keeps a NUL from passing as a URI byte.
        if (c == '\0' || !is_uri_byte(c)) {
            return false;
        }
    }
    return true;
}

std::string range_value(const std::vector<byte_range> &ranges) {
    std::string value = "bytes=";
    for (const byte_range &range : ranges) {
        // "bytes=" is 6 characters, so a longer value already holds a range and needs a comma: 0-4
        // and 7-9 give "bytes=0-4,7-9".
        value += (value.size() > 6 ? "," : "") + std::to_string(range.first) + "-" +
                 std::to_string(range.last);
    }
    return value;
}

// Order counts: the same ranges in another order are not the same.
bool same_ranges(const std::vector<byte_range> &a, const std::vector<byte_range> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].last != b[i].last) {
            return false;
        }
    }
    return true;
}

void check_range(const uint8_t *data, size_t size) {
    // Four bytes are needed for the length; with exactly four, the field's value is empty and is
    // still read.
    if (size < 4) {
        return;
    }
    // Small lengths mostly, the largest now and then.
    uint64_t length = static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8 |
                      static_cast<uint64_t>(data[2]) << 16;
    if (data[3] == 0xff) {
        length = UINT64_MAX;
    }
    const std::string value(reinterpret_cast<const char *>(data + 4), size - 4);
    std::vector<byte_range> ranges;
    const range_reading reading = read_range(value, length, &ranges);
    fuzz_check((reading == range_reading::satisfiable) == !ranges.empty(),
               "ranges are given exactly when satisfiable");
    // Overlapping ranges of a huge length could wrap this sum, but it is compared only when there
    // is one range. That one can't wrap, since last is below length.
    uint64_t sum = 0;
    for (const byte_range &range : ranges) {
        fuzz_check(range.first <= range.last && range.last < length, "a range within the length");
        sum += range.last - range.first + 1;
    }
    fuzz_check(ranges.empty() || ranges.size() > 1 || ranges_size(ranges) == sum,
               "one range's size");
    fuzz_check(ranges_size(ranges) >= (ranges.empty() ? 0 : ranges[0].last - ranges[0].first),
               "the size counts every range");
    if (reading == range_reading::satisfiable) {
        std::vector<byte_range> again;
        // range_value writes both ends of each range, so this second reading must give back the
        // same pairs in the same order.
        fuzz_check(read_range(range_value(ranges), length, &again) == range_reading::satisfiable &&
                       same_ranges(ranges, again),
                   "the ranges read, written again, read the same");
        // At UINT64_MAX, length + 1 would wrap to 0, which no range fits.
        if (length < UINT64_MAX) {
            fuzz_check(read_range(value, length + 1, &again) == range_reading::satisfiable,
                       "what fits a length fits a longer one");
        }
    }
    // The unit is compared without regard to case, so "Bytes=" counts as "bytes=". A value under 6
    // bytes gives a shorter unit, which never equals it and so must be ignored.
    std::string unit = value.substr(0, 6);
    for (char &c : unit) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    fuzz_check((unit != "bytes=") == (reading == range_reading::ignored),
               "a value is ignored exactly when it isn't of bytes");
}

void check_target(const uint8_t *data, size_t size) {
    const std::string target(reinterpret_cast<const char *>(data), size);
    const std::string logged = escape_for_log(target);
    for (const char c : logged) {
        // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are
        // past 0x7f).
        fuzz_check(c >= 0x20 && c < 0x7f, "a log line holds printable bytes alone");
    }
    // This and the log check come before the target is read, so they hold for refused targets too.
    fuzz_check(is_uri_text(encode_where_needed(target, true)), "encoded where needed");
    request_target read;
    if (!read_request_target(target, &read)) {
        return;
    }
    fuzz_check(read.decoded.find('\0') == std::string::npos, "no NUL in a decoded path");
    fuzz_check(read.decoded.find("/../") == std::string::npos &&
                   read.decoded.find("/./") == std::string::npos,
               "no dot segment in a decoded path");
    // Only a target that starts with `/` must be rebuilt exactly. has_query tells "/a?" from "/a":
    // both have an empty query, but only the first gets its `?` back.
    fuzz_check(target[0] != '/' || read.path + (read.has_query ? "?" + read.query : "") == target,
               "path and query make the target");
    // A `?` left bare in the encoded path would start a query when it is read again, and cut the
    // path short.
    const std::string encoded = encode_path(read.decoded);
    fuzz_check(is_uri_text(encoded) && encoded.find('?') == std::string::npos,
               "an encoded path holds URI bytes alone");
    request_target again;
    fuzz_check(read_request_target(encoded, &again) && again.decoded == read.decoded,
               "a decoded path encoded decodes to itself");
    const std::string location = folder_location(read);
    fuzz_check(is_uri_text(location), "a Location holds URI bytes alone");
    // The decoded path must gain exactly one `/`: "/a" becomes "/a/". Of the query, only its
    // presence is compared.
    fuzz_check(read_request_target(location, &again) && again.decoded == read.decoded + "/" &&
                   again.has_query == read.has_query,
               "a Location names the same folder, with the query");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // data[0] can be read only once the input is known to hold a byte.
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        check_range(data + 1, size - 1);
    } else {
        check_target(data + 1, size - 1);
    }
    return 0;
}
