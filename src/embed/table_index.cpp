#include "file_table_sources.h"
#include "string_escapes.h"
#include "table_writing.h"

namespace {

// The sorted index, which points into each file's own bytes and its metadata record, as
// `entries` name them in the table's order. An empty table still has one element, since C89
// and C++98 take no empty initializer; the count says there is none.
void write_index(FILE *output, const std::string &name, const table_files &table,
                 const std::vector<file_contents> &contents,
                 const std::vector<table_entry_symbols> &entries, bool from_disk) {
    const char *table_name = name.c_str();
    fprintf(output, "const int %s_from_disk = %d;\n", table_name, from_disk ? 1 : 0);
    if (table.files.empty()) {
        fprintf(output, "const struct carray_file %s_files[1] = {{0, 0, 0, 0}};\n", table_name);
        fprintf(output, "const size_t %s_count = 0;\n\n", table_name);
        return;
    }
    fprintf(output, "const struct carray_file %s_files[] = {\n", table_name);
    for (size_t i = 0; i < table.files.size(); ++i) {
        fprintf(output, "    {\"%s\", %s, %llu, %s},\n", c_string_body(table.files[i].path).c_str(),
                entries[i].data.c_str(), contents[i].stored[0].size, entries[i].metadata.c_str());
    }
    fputs("};\n", output);
    fprintf(output, "const size_t %s_count = %zu;\n\n", table_name, table.files.size());
}

// The search: binary searches over the paths in the order of their bytes. They need no
// header of the C library, so the table builds wherever the compiler does.
void write_search(FILE *output, const std::string &name) {
    write_named(output, R"(static size_t carray_@_length(const char *text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

/* How the `length` bytes at `key`, which hold no NUL, then `tail` when it is not NUL,
   order against the stored `path`, as strcmp orders the bytes. A key byte that is not
   NUL differs from the path's end, so no byte past it is read. */
static int carray_@_compare(const char *key, size_t length, char tail,
                             const char *path) {
    size_t i;
    for (i = 0; i < length; ++i) {
        if (path[i] != key[i]) {
            return (unsigned char)key[i] < (unsigned char)path[i] ? -1 : 1;
        }
    }
    if (tail != '\0' && path[i] != tail) {
        return (unsigned char)tail < (unsigned char)path[i] ? -1 : 1;
    }
    return tail != '\0' || path[i] == '\0' ? 0 : -1;
}

/* The first file whose path does not order before the key. */
static size_t carray_@_lower_bound(const char *key, size_t length, char tail) {
    size_t low = 0, high = @_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (carray_@_compare(key, length, tail, @_files[middle].path) > 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

/* The index of the file at exactly the `length` bytes at `key`, which hold no NUL, or the
   count when there is none. */
static size_t carray_@_search(const char *key, size_t length) {
    size_t found = carray_@_lower_bound(key, length, '\0');
    if (found < @_count &&
        carray_@_compare(key, length, '\0', @_files[found].path) == 0) {
        return found;
    }
    return @_count;
}

/* The same for any `length` bytes: no stored path holds a NUL, so a key that does names no
   file. */
static size_t carray_@_index(const char *key, size_t length) {
    size_t i;
    for (i = 0; i < length; ++i) {
        if (key[i] == '\0') {
            return @_count;
        }
    }
    return carray_@_search(key, length);
}

)",
                name);
}

// The entries as stored, which the lookups give.
void write_stored_entries(FILE *output, const std::string &name) {
    write_named(output, R"(static const struct carray_file *carray_@_entry(size_t index) {
    return index < @_count ? &@_files[index] : NULL;
}

static const struct carray_file *carray_@_entries(size_t first, size_t last, size_t *count) {
    *count = last - first;
    return @_files + first;
}

)",
                name);
}

// The lookups, through the entries that carray_@_entry and carray_@_entries give.
void write_public_lookups(FILE *output, const std::string &name) {
    write_named(output, R"(const struct carray_file *@_find_n(const char *path, size_t length) {
    return carray_@_entry(carray_@_index(path, length));
}

const struct carray_file *@_find(const char *path) {
    return carray_@_entry(carray_@_search(path, carray_@_length(path)));
}

const struct carray_file *@_list_n(const char *directory, size_t length,
                                    size_t *count) {
    size_t i, first, last;
    for (i = 0; i < length; ++i) {
        if (directory[i] == '\0') {
            return carray_@_entries(0, 0, count);
        }
    }
    while (length > 0 && directory[length - 1] == '/') {
        --length;
    }
    if (length == 0) {
        return carray_@_entries(0, @_count, count);
    }
    first = carray_@_lower_bound(directory, length, '/');
    for (last = first;
         last < @_count && carray_@_compare(directory, length, '/', @_files[last].path) == 0;
         ++last) {
    }
    return carray_@_entries(first, last, count);
}

const struct carray_file *@_list(const char *directory, size_t *count) {
    return @_list_n(directory, carray_@_length(directory), count);
}

)",
                name);
}

// What a server asks of a file: which stored coding answers a request's Accept-Encoding, whether
// its If-None-Match names the representation chosen (or any of the file's), and whether its
// If-Range lets a Range be cut from that representation, all as RFC 9110 reads them.
void write_http_helpers(FILE *output, const std::string &name) {
    write_named(output, R"(static int carray_@_is_blank(char c) {
    return c == ' ' || c == '\t';
}

/* Whether the `length` bytes at `text` spell the lowercase `word`, ASCII case aside. */
static int carray_@_spells(const char *text, size_t length, const char *word) {
    size_t i;
    for (i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = (char)(c - 'A' + 'a');
        }
        if (word[i] == '\0' || c != word[i]) {
            return 0;
        }
    }
    return word[length] == '\0';
}

/* The qvalue at `text` in thousandths: "0" or "1", then a dot and up to three digits, at most
   1; -1 when it is none. `*end` is where it ends. */
static long carray_@_weight(const char *text, const char **end) {
    long weight, scale = 100;
    *end = text;
    if (*text != '0' && *text != '1') {
        return -1;
    }
    weight = (*text++ - '0') * 1000L;
    if (*text == '.') {
        ++text;
        for (; *text >= '0' && *text <= '9' && scale > 0; ++text, scale /= 10) {
            weight += (*text - '0') * scale;
        }
    }
    *end = text;
    return weight > 1000 ? -1 : weight;
}

/* The weight that the Accept-Encoding value `accept` gives the coding `coding`, in thousandths:
   its own element's, else that of "*", else `otherwise`. Tokens are read case aside, blanks
   may surround every part, "x-gzip" is gzip, and an element that is no token with an optional
   weight is left out, up to the next comma. */
static long carray_@_accepted(const char *accept, const char *coding, long otherwise) {
    long own = -1, any = -1;
    while (*accept != '\0') {
        const char *token;
        size_t length;
        long weight = 1000;
        while (carray_@_is_blank(*accept) || *accept == ',') {
            ++accept;
        }
        token = accept;
        while (*accept != '\0' && *accept != ',' && *accept != ';' && !carray_@_is_blank(*accept)) {
            ++accept;
        }
        length = (size_t)(accept - token);
        while (weight >= 0) {
            while (carray_@_is_blank(*accept)) {
                ++accept;
            }
            if (*accept != ';') {
                break;
            }
            ++accept;
            while (carray_@_is_blank(*accept)) {
                ++accept;
            }
            if ((*accept == 'q' || *accept == 'Q') && accept[1] == '=') {
                weight = carray_@_weight(accept + 2, &accept);
            } else {
                while (*accept != '\0' && *accept != ',' && *accept != ';') {
                    ++accept;
                }
            }
        }
        if (weight < 0 || (*accept != '\0' && *accept != ',')) {
            weight = -1;
            while (*accept != '\0' && *accept != ',') {
                ++accept;
            }
        }
        if (weight < 0 || length == 0) {
            continue;
        }
        if (carray_@_spells(token, length, coding) ||
            (carray_@_spells(token, length, "x-gzip") && carray_@_spells(coding, 4, "gzip"))) {
            own = own < 0 ? weight : own;
        } else if (length == 1 && token[0] == '*') {
            any = any < 0 ? weight : any;
        }
    }
    return own >= 0 ? own : any >= 0 ? any : otherwise;
}

const struct carray_variant *@_negotiate(const struct carray_file *file,
                                         const char *accept_encoding) {
    const struct carray_variant *best = NULL;
    long best_weight = 0;
    size_t i;
    if (file == NULL) {
        return NULL;
    }
    if (accept_encoding == NULL) {
        return file->metadata->variants;
    }
    for (i = 0; i < file->metadata->variant_count; ++i) {
        const struct carray_variant *variant = file->metadata->variants + i;
        /* The file's own bytes are acceptable unless excluded, but any coding asked for comes
           before them. */
        long weight = carray_@_accepted(accept_encoding, variant->encoding, i == 0 ? 1 : 0);
        if (weight > 0 && (best == NULL || weight > best_weight ||
                           (weight == best_weight && variant->size < best->size))) {
            best = variant;
            best_weight = weight;
        }
    }
    return best;
}

/* The length of the quoted part of an entity-tag at `text` (RFC 9110, 8.8.3): a quote, bytes
   that are visible and no quote (or obs-text; 127 is DEL), a quote; 0 when there is none. */
static size_t carray_@_opaque_length(const char *text) {
    size_t length = 1;
    if (text[0] != '"') {
        return 0;
    }
    while (text[length] == '!' ||
           ((unsigned char)text[length] >= '#' && (unsigned char)text[length] != 127)) {
        ++length;
    }
    return text[length] == '"' ? length + 1 : 0;
}

/* Whether the If-None-Match value `list` is "*" or a list of entity-tags, one of which is weakly
   equal to one of the `count` entity-tags of `variants`. A value that is neither, in any of its
   elements, names nothing. */
static int carray_@_names_a_tag(const char *list, const struct carray_variant *variants,
                                size_t count) {
    int named = 0;
    while (carray_@_is_blank(*list)) {
        ++list;
    }
    if (*list == '*') {
        do {
            ++list;
        } while (carray_@_is_blank(*list));
        return *list == '\0';
    }
    while (*list != '\0') {
        size_t i, length;
        if (carray_@_is_blank(*list) || *list == ',') {
            ++list;
            continue;
        }
        if (list[0] == 'W' && list[1] == '/') {
            list += 2;
        }
        length = carray_@_opaque_length(list);
        if (length == 0) {
            return 0;
        }
        for (i = 0; i < count; ++i) {
            const char *etag = variants[i].etag;
            if (etag[0] == 'W' && etag[1] == '/') {
                etag += 2;
            }
            if (carray_@_compare(list, length, '\0', etag) == 0) {
                named = 1;
            }
        }
        list += length;
        while (carray_@_is_blank(*list)) {
            ++list;
        }
        if (*list != '\0' && *list != ',') {
            return 0;
        }
    }
    return named;
}

int @_matches(const struct carray_file *file, const char *if_none_match) {
    if (file == NULL || if_none_match == NULL) {
        return 0;
    }
    return carray_@_names_a_tag(if_none_match, file->metadata->variants,
                                file->metadata->variant_count);
}

int @_variant_matches(const struct carray_variant *variant, const char *if_none_match) {
    if (variant == NULL || if_none_match == NULL) {
        return 0;
    }
    return carray_@_names_a_tag(if_none_match, variant, 1);
}

int @_range_applies(const struct carray_variant *variant, const char *if_range) {
    size_t length;
    if (variant == NULL) {
        return 0;
    }
    if (if_range == NULL) {
        return 1;
    }
    while (carray_@_is_blank(*if_range)) {
        ++if_range;
    }
    /* A weak tag, on either side, never compares strongly; a date reads as no tag. */
    length = carray_@_opaque_length(if_range);
    if (length == 0 || variant->etag[0] != '"' ||
        carray_@_compare(if_range, length, '\0', variant->etag) != 0) {
        return 0;
    }
    for (if_range += length; carray_@_is_blank(*if_range); ++if_range) {
    }
    return *if_range == '\0';
}
)",
                name);
}

} // namespace

void write_file_table_header(FILE *output, const std::string &name) {
    write_named(output, R"(/* Generated by carray-embed; do not edit. */
#ifndef CARRAY_EMBED_FILES_@_H
#define CARRAY_EMBED_FILES_@_H

#include <stddef.h>

/* One embedded file, the same in every table's header: its path in the table; its bytes,
   followed by one zero byte that `size` does not count; and its metadata: a strong
   entity-tag, quoted, from the bytes' digest; the media type of its extension; and its
   representations as stored, the file's own bytes first ("identity"), then each content
   coding that pays ("br", "gzip"), smallest first, each with its own entity-tag. A header of
   another layout, from another carray-embed, stops the compile rather than the program. */
#if defined(CARRAY_FILE_DEFINED) || (defined(CARRAY_FILE_LAYOUT) && CARRAY_FILE_LAYOUT != 2)
#error "struct carray_file differs between two tables' headers: make them with one carray-embed"
#endif
#ifndef CARRAY_FILE_LAYOUT
#define CARRAY_FILE_LAYOUT 2
struct carray_variant {
    const char *encoding;
    const unsigned char *data;
    size_t size;
    const char *etag;
};

struct carray_metadata {
    const char *etag;
    const char *media_type;
    const struct carray_variant *variants;
    size_t variant_count;
};

struct carray_file {
    const char *path;
    const unsigned char *data;
    size_t size;
    const struct carray_metadata *metadata;
};

/* The C++ that the compiler takes: MSVC gives it in _MSVC_LANG alone. */
#if defined(_MSVC_LANG)
#define CARRAY_FILE_CXX _MSVC_LANG
#elif defined(__cplusplus)
#define CARRAY_FILE_CXX __cplusplus
#else
#define CARRAY_FILE_CXX 0L
#endif
#if CARRAY_FILE_CXX >= 201703L
#include <string_view>
#if CARRAY_FILE_CXX >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#define CARRAY_FILE_SPAN 1
#endif
#endif
namespace carray {
/* A run of a table's files or of a file's variants, for range-for. */
template <typename Entry> struct entries {
    const Entry *first;
    size_t count;
    constexpr const Entry *begin() const noexcept { return first; }
    constexpr const Entry *end() const noexcept { return first + count; }
    constexpr size_t size() const noexcept { return count; }
    constexpr bool empty() const noexcept { return count == 0; }
};
inline std::string_view path(const carray_file &file) noexcept { return file.path; }
inline std::string_view text(const carray_file &file) noexcept {
    return {reinterpret_cast<const char *>(file.data), file.size};
}
inline std::string_view text(const carray_variant &variant) noexcept {
    return {reinterpret_cast<const char *>(variant.data), variant.size};
}
inline std::string_view etag(const carray_file &file) noexcept { return file.metadata->etag; }
inline std::string_view etag(const carray_variant &variant) noexcept { return variant.etag; }
inline std::string_view media_type(const carray_file &file) noexcept {
    return file.metadata->media_type;
}
inline std::string_view encoding(const carray_variant &variant) noexcept {
    return variant.encoding;
}
inline entries<carray_variant> variants(const carray_file &file) noexcept {
    return {file.metadata->variants, file.metadata->variant_count};
}
#ifdef CARRAY_FILE_SPAN
inline std::span<const unsigned char> bytes(const carray_file &file) noexcept {
    return {file.data, file.size};
}
inline std::span<const unsigned char> bytes(const carray_variant &variant) noexcept {
    return {variant.data, variant.size};
}
#endif
} /* namespace carray */
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The file at exactly `path`, or NULL. */
const struct carray_file *@_find(const char *path);
/* The same for the `length` bytes at `path`, which need no NUL after them. */
const struct carray_file *@_find_n(const char *path, size_t length);
/* The files below `directory` ("" for all), in path order: `*count` of them. */
const struct carray_file *@_list(const char *directory, size_t *count);
/* The same for the `length` bytes at `directory`. */
const struct carray_file *@_list_n(const char *directory, size_t length, size_t *count);
/* The representation of `file` to send for a request's Accept-Encoding value (NULL when the
   request has none: the file's own bytes), by the weights that RFC 9110 gives it, the smaller
   bytes at equal weights; NULL when none is acceptable (406). */
const struct carray_variant *@_negotiate(const struct carray_file *file,
                                         const char *accept_encoding);
/* Whether the If-None-Match value `if_none_match` names `variant`'s entity-tag, by the weak
   comparison, or is "*": then a GET or HEAD of that representation is answered 304. 0 for
   NULL. */
int @_variant_matches(const struct carray_variant *variant, const char *if_none_match);
/* Whether a Range may be served from `variant`: 1 when `if_range` is NULL (no If-Range), or is
   an entity-tag equal to `variant`'s by the strong comparison (neither weak); 0 for another
   tag, a weak one, a date (taken as no match, since the table keeps no dates) or anything
   malformed: then send 200 and the whole. */
int @_range_applies(const struct carray_variant *variant, const char *if_range);
/* Whether `if_none_match` names any of `file`'s entity-tags, weakly, or is "*". The variant's
   own call above is the one RFC 9110 gives: this one answers 304 to a tag of a coding the
   request doesn't select. */
int @_matches(const struct carray_file *file, const char *if_none_match);
/* Every file, in path order, the order of the bytes. */
extern const struct carray_file @_files[];
extern const size_t @_count;
/* Non-zero when the lookups read the files from disk, as the build saw them, at each lookup
   (carray-embed --from-disk), rather than giving bytes compiled in. */
extern const int @_from_disk;

#ifdef __cplusplus
}
#endif

#if CARRAY_FILE_CXX >= 201703L
/* The same for C++: found by a string_view, and the files of a folder (all by default) as a
   range. */
inline const carray_file *@_find(std::string_view path) noexcept {
    return @_find_n(path.data(), path.size());
}
inline carray::entries<carray_file> @_list(std::string_view directory = {}) noexcept {
    size_t count = 0;
    const carray_file *first = @_list_n(directory.data(), directory.size(), &count);
    return {first, count};
}
#endif

#endif
)",
                name);
}

size_t table_part_of(const std::string &path, size_t parts) {
    // FNV-1a over the path's bytes: the same on every host.
    unsigned long long hash = 14695981039346656037ULL;
    for (const char c : path) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return static_cast<size_t>(hash % parts);
}

std::string table_part_stem(const std::string &name, size_t part, size_t parts) {
    return parts == 1 ? name : name + "_part" + std::to_string(part);
}

void write_file_table_index(FILE *output, const std::string &name, const table_files &table,
                            const std::vector<file_contents> &contents,
                            const std::vector<table_entry_symbols> &entries,
                            const std::vector<std::string> &declarations, bool from_disk) {
    if (!declarations.empty()) {
        write_local_macro(output);
        for (const std::string &declaration : declarations) {
            fprintf(output, "%s\n", declaration.c_str());
        }
    }
    fputs("\n", output);
    write_index(output, name, table, contents, entries, from_disk);
}

void write_lookups_over_entries(FILE *output, const std::string &name) {
    write_search(output, name);
    write_public_lookups(output, name);
    write_http_helpers(output, name);
}

void write_file_table_lookups(FILE *output, const std::string &name) {
    write_stored_entries(output, name);
    write_lookups_over_entries(output, name);
}
