// What web_server reads from a request that any client on the network writes: its target (the
// path as sent, decoded, and encoded again for a Location) and its Range value, each by one
// strict reader, as RFC 9110 and RFC 3986 give them. Plain functions on bytes, with no server
// in them, so that a fuzz target can run them alone.
#ifndef WEB_HTTP_REQUEST_H
#define WEB_HTTP_REQUEST_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A request's target in origin form, `/path[?query]`, or in absolute form,
// `http://host/path[?query]`, whose scheme and host are dropped.
struct request_target {
    std::string path;  // as sent, before any `?`
    std::string query; // as sent, after the first `?`, without it
    bool has_query = false;
    std::string decoded; // the path with its `%XX` decoded: the name to look up
};

// Reads `target`: false when it is not one a table could answer (no path starting with `/`, a `%`
// without two hex digits after it, a control byte, a blank or `#` as sent, a NUL once decoded,
// or a `.` or `..` segment either way).
bool read_request_target(std::string_view target, request_target *read);

// `decoded` percent-encoded as a path: every byte but the unreserved ones, the sub-delimiters,
// `:`, `@` and `/` as `%XX`. Decoding it gives `decoded` back.
std::string encode_path(std::string_view decoded);

// `sent` (a path or query as a client sent it) made a valid URI reference's part: each `%XX`
// kept as it is, every byte a path (or with `in_query`, a query) may not hold raw encoded.
// It decodes to what `sent` decodes to.
std::string encode_where_needed(std::string_view sent, bool in_query);

// The `Location` of the folder that `target` names without its slash: its path as sent with
// the slash, and its query.
std::string folder_location(const request_target &target);

// `bytes` for a log line: printable ASCII as it is but `\`, every other byte as `\xHH`, so
// that no request can end a line or send a terminal a control.
std::string escape_for_log(std::string_view bytes);

// One byte range, both ends within the representation.
struct byte_range {
    uint64_t first = 0;
    uint64_t last = 0;
};

enum class range_reading {
    ignored,       // not a `bytes=` range: the whole representation answers (200)
    invalid,       // a `bytes=` value that isn't a range-set: refused (416)
    unsatisfiable, // no range in it starts within the representation (416)
    satisfiable,   // `ranges` holds each range that does, in the order given, cut to the length
};

// Reads a Range field value for a representation of `length` bytes, every form RFC 9110
// §14.1.2 gives: `bytes=a-b`, `a-`, `-n`, lists with blanks and empty elements, the unit in any
// case. Numbers of any size are read; a last position past the end means the end.
range_reading read_range(std::string_view value, uint64_t length, std::vector<byte_range> *ranges);

// The bytes that `ranges` cover together, counted once per range (an overlap twice).
uint64_t ranges_size(const std::vector<byte_range> &ranges);

#endif
