/*
 * Finds a file's media type from the extension in its path, asking the caller's overrides first,
 * then a built-in table, and falling back to a general binary type. add_media_type fills the
 * overrides from `<ext>=<type>` texts and checks both halves before it stores anything. Both it
 * and media_type_of put extensions in lowercase, which is what lets the map's exact lookup ignore
 * case.
 */
#include "media_types.h"

#include <cstring>

namespace {

struct known_type {
    const char *extension;
    const char *type;
};

// The web's types, as the IANA registry and the WHATWG's MIME Sniffing name them; JavaScript is
// text/javascript (RFC 9239). Those that browsers decode as text carry their charset.
const known_type known_types[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "application/xml; charset=utf-8"},
    {"svg", "image/svg+xml; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"webm", "video/webm"},
};

const char *const octet_stream = "application/octet-stream";

// Changes ASCII letters alone, whatever the locale; the bytes of a UTF-8 name stay as they are.
std::string lowercase(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A token's bytes, as RFC 9110 allows them in a type or subtype.
bool is_token(const std::string &text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr finds the list's own ending NUL too, so a NUL byte would pass here. is_media_type
        // refuses control bytes before it calls this, and has to go on doing so.
        if (!letter_or_digit && strchr("!#$%&'*+-.^_`|~", c) == nullptr) {
            return false;
        }
    }
    return true;
}

// `type/subtype`, then anything printable (parameters), and no byte that could end a header.
bool is_media_type(const std::string &type) {
    for (char c : type) {
        // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it
        // is unsigned, it fails the second.
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    const size_t slash = type.find('/');
    const size_t end = type.find_first_of("; \t");
    // The slash must come before any parameter: in `text; a=b/c` it is at 10 and the `;` at 4, so
    // the type is refused.
    if (slash == std::string::npos || (end != std::string::npos && end < slash)) {
        return false;
    }
    // For `text/html; charset=utf-8` the slash is at 4 and the end at 9, which leaves 4 bytes,
    // `html`. Without parameters, npos takes the rest.
    const std::string subtype =
        type.substr(slash + 1, end == std::string::npos ? end : end - slash - 1);
    return is_token(type.substr(0, slash)) && is_token(subtype);
}

} // namespace

bool add_media_type(const std::string &given, media_type_overrides *overrides, std::string *fault) {
    // The first `=` parts the two, so the type may hold more of them, as `txt=text/plain;
    // charset=utf-8` does.
    const size_t equals = given.find('=');
    const std::string extension = equals == std::string::npos ? "" : given.substr(0, equals);
    // media_type_of looks up only what follows the last dot of a path's last part, so an extension
    // with a dot or a slash in it could never be found.
    if (extension.empty() || extension.find_first_of("./") != std::string::npos) {
        *fault = "media type '" + given + "' is not <ext>=<type>, an extension without its dot";
        return false;
    }
    const std::string type = given.substr(equals + 1);
    if (!is_media_type(type)) {
        *fault = "media type '" + type + "' for ." + extension +
                 " is not type/subtype, in printable ASCII";
        return false;
    }
    (*overrides)[lowercase(extension)] = type;
    return true;
}

std::string media_type_of(const std::string &path, const media_type_overrides &overrides) {
    // The folders are cut off first, so that the dot in `v1.2/README` is not taken for the start
    // of an extension.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A name that only starts with a dot, as .htaccess, has no extension.
    if (dot == std::string::npos || dot == 0) {
        return octet_stream;
    }
    // `a.tar.GZ` gives `gz`. A name that ends in its dot gives an empty extension, which the table
    // lacks and add_media_type refuses.
    const std::string extension = lowercase(name.substr(dot + 1));
    const auto given = overrides.find(extension);
    if (given != overrides.end()) {
        return given->second;
    }
    for (const known_type &known : known_types) {
        if (extension == known.extension) {
            return known.type;
        }
    }
    return octet_stream;
}
