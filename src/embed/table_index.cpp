#include "file_table_sources.h"
#include "path_index.h"
#include "string_escapes.h"
#include "table_writing.h"

#include <unordered_map>

namespace {

// The most files a table holds: each slot of the hash index keeps a few bits for its tag.
const size_t most_table_files = (static_cast<size_t>(1) << 28) - 1;

// A number as C reads it as unsigned on every compiler: hexadecimal from 2^31 on, where a
// decimal constant would be signed or long in one language or another.
std::string c_number(unsigned long long value) {
    char text[32];
    snprintf(text, sizeof text, value < 0x80000000ULL ? "%llu" : "0x%llXU", value);
    return text;
}

// The strings that the records point into, each once but the paths: the paths in the table's
// order, each followed by a zero byte, then the names of the codings ("identity" first) and
// the media types.
struct table_strings {
    std::string bytes;
    std::unordered_map<std::string, size_t> placed;
};

size_t place_string(table_strings *strings, const std::string &text) {
    const auto placed = strings->placed.emplace(text, strings->bytes.size());
    if (placed.second) {
        strings->bytes += text;
        strings->bytes += '\0';
    }
    return placed.first->second;
}

// Writes `count` initializers that `item` gives, a few to a line.
template <typename Item>
void write_initializers(FILE *output, size_t count, size_t per_line, const Item &item) {
    std::string line;
    for (size_t i = 0; i < count; ++i) {
        line += item(i);
        line += ',';
        if ((i + 1) % per_line == 0 || i + 1 == count) {
            line += '\n';
            fputs(line.c_str(), output);
            line.clear();
        }
    }
}

// The lookups' own arrays and numbers: static in a source that holds the lookups too, else the
// table's, declared first so that C++ gives them linkage.
void write_shared_declaration(FILE *output, const char *declaration, bool apart) {
    if (apart) {
        fprintf(output, "extern %s[] CARRAY_EMBED_LOCAL;\n", declaration);
    }
    fprintf(output, "%s%s[] = {\n", apart ? "" : "static ", declaration);
}

void write_strings(FILE *output, const std::string &name, const std::string &bytes, bool apart) {
    write_shared_declaration(output, ("const unsigned char carray_" + name + "_strings").c_str(),
                             apart);
    write_initializers(output, bytes.size(), 24, [&](size_t i) {
        return std::to_string(static_cast<unsigned char>(bytes[i]));
    });
    fputs("};\n", output);
}

// Rows of `size` characters, each one of `texts` and zeros after it, as one array whose rows
// lie `size` apart: no address a row.
void write_rows(FILE *output, const std::string &symbol, const std::vector<std::string> &texts,
                size_t size) {
    fprintf(output, "static const char %s[%zu][%zu] = {\n", symbol.c_str(),
            texts.empty() ? 1 : texts.size(), size);
    if (texts.empty()) {
        fputs("\"\"", output);
    }
    write_initializers(output, texts.size(), 1,
                       [&](size_t i) { return "\"" + c_string_body(texts[i]) + "\""; });
    fputs("};\n", output);
}

size_t longest_text(const std::vector<std::string> &texts) {
    size_t longest = 0;
    for (const std::string &text : texts) {
        longest = std::max(longest, text.size());
    }
    return longest + 1;
}

// The hash index and the numbers its lookup takes: the seed, how far the bucket's hash is
// shifted, the index's bits in a slot, the number of slots.
void write_path_index(FILE *output, const std::string &name, const path_index &index, bool apart) {
    const std::string stem = "carray_" + name;
    write_shared_declaration(output, ("const carray_u32 " + stem + "_slots").c_str(), apart);
    write_initializers(output, index.slots.size(), 8,
                       [&](size_t i) { return c_number(index.slots[i]); });
    fputs("};\n", output);
    write_shared_declaration(output, ("const unsigned short " + stem + "_pilots").c_str(), apart);
    write_initializers(output, index.pilots.size(), 16,
                       [&](size_t i) { return std::to_string(index.pilots[i]); });
    fputs("};\n", output);
    write_shared_declaration(output, ("const carray_u32 " + stem + "_hashing").c_str(), apart);
    fprintf(output, "%s, %u, %u, %s};\n", c_number(index.seed).c_str(), 32 - index.bucket_bits,
            index.index_bits, c_number(index.slots.size()).c_str());
}

// Everything a record of the table is an offset into, with the records: the files' in path
// order, each with its own bytes where `places` puts them, and every coding's, the codings
// before the table's record and the files after it, as the header's calls find them.
bool write_records(FILE *output, const std::string &name, const table_files &table,
                   const std::vector<file_contents> &contents, const table_places &places,
                   bool apart, std::vector<std::string> *faults) {
    const std::string stem = "carray_" + name;
    const size_t files = table.files.size();
    table_strings strings;
    std::vector<size_t> paths;
    for (const table_file &file : table.files) {
        paths.push_back(strings.bytes.size());
        strings.bytes += file.path;
        strings.bytes += '\0';
    }
    const size_t paths_end = strings.bytes.size();
    std::vector<size_t> names = {place_string(&strings, "identity")};
    std::unordered_map<std::string, size_t> coding_number = {{"identity", 0}};
    std::vector<std::string> etags, coding_etags;
    size_t codings = 0;
    for (const file_contents &file : contents) {
        etags.push_back(file.stored[0].etag);
        for (size_t v = 1; v < file.stored.size(); ++v, ++codings) {
            coding_etags.push_back(file.stored[v].etag);
            if (coding_number.emplace(file.stored[v].encoding, names.size()).second) {
                names.push_back(place_string(&strings, file.stored[v].encoding));
            }
        }
    }
    std::vector<size_t> media_types;
    for (const file_contents &file : contents) {
        media_types.push_back(place_string(&strings, file.media_type));
    }
    if (strings.bytes.size() > 0xFFFFFFFFULL) {
        faults->push_back("the paths and media types of table " + name +
                          " are more than 4 GiB, which its records' offsets reach");
        return false;
    }
    write_strings(output, name, strings.bytes, apart);
    write_rows(output, stem + "_etags", etags, longest_text(etags));
    write_rows(output, stem + "_coding_etags", coding_etags, longest_text(coding_etags));
    fprintf(output, "static const carray_u32 %s_names[] = {", stem.c_str());
    write_initializers(output, names.size(), names.size(),
                       [&](size_t i) { return c_number(names[i]); });
    fprintf(output, "};\nstatic const unsigned char *const %s_bases[] = {", stem.c_str());
    write_initializers(output, places.bases.size(), places.bases.size(), [&](size_t i) {
        return places.bases[i].empty() ? std::string("0") : places.bases[i];
    });
    fprintf(output, "};\nstatic const struct %s_records {\n", stem.c_str());
    if (codings > 0) {
        fprintf(output, "    struct carray_variant codings[%zu];\n", codings);
    }
    fprintf(output,
            "    struct carray_table table;\n"
            "    struct carray_file files[%zu];\n"
            "} %s_records = {\n",
            files + 1, stem.c_str());
    // Each coding knows how far the table's record is: that far on are the codings' end.
    if (codings > 0) {
        fputs("{\n", output);
        size_t coding = 0;
        for (size_t i = 0; i < files; ++i) {
            const std::vector<stored_bytes> &stored = contents[i].stored;
            for (size_t v = 1; v < stored.size(); ++v, ++coding) {
                fprintf(
                    output, "{%s,%s,%s,%s},\n", c_number(places.offsets[i][v]).c_str(),
                    c_number(stored[v].size).c_str(),
                    c_number(0x80000000ULL + codings - coding).c_str(),
                    c_number(places.part_of[i] << 8 | coding_number[stored[v].encoding]).c_str());
            }
        }
        fputs("},\n", output);
    }
    fprintf(output,
            "{%s_strings, %s_etags[0], %s_coding_etags[0], %s_bases, %s_names, %zu, %zu, %zu, "
            "%zu},\n{\n",
            stem.c_str(), stem.c_str(), stem.c_str(), stem.c_str(), stem.c_str(), files, codings,
            longest_text(etags), longest_text(coding_etags));
    size_t coding = 0;
    for (size_t i = 0; i < files; ++i) {
        const size_t count = contents[i].stored.size() - 1;
        fprintf(output, "{{%s,%s,%zu,%zu},%s,%s,%s},\n", c_number(places.offsets[i][0]).c_str(),
                c_number(contents[i].stored[0].size).c_str(), i, places.part_of[i] << 8,
                c_number(paths[i]).c_str(), c_number(media_types[i]).c_str(),
                c_number(coding << 4 | count).c_str());
        coding += count;
    }
    // The last record's path is where the paths end, so that each path's length is known.
    fprintf(output, "{{0,0,%zu,0},%s,0,0}\n}};\n", files, c_number(paths_end).c_str());
    fprintf(output,
            "typedef char %s_adjacent[offsetof(struct %s_records, table) == %zu * sizeof(struct "
            "carray_variant) &&\n    offsetof(struct %s_records, files) == offsetof(struct "
            "%s_records, table) + sizeof(struct carray_table) ? 1 : -1];\n",
            stem.c_str(), stem.c_str(), codings, stem.c_str(), stem.c_str());
    fprintf(output,
            "const struct carray_file *const %s_files = %s_records.files;\n"
            "const size_t %s_count = %zu;\n",
            name.c_str(), stem.c_str(), name.c_str(), files);
    return true;
}

// The search: the hash index for a path, a binary search over the paths in the order of their
// bytes for a folder's files. They need no function of the C library, so the table builds
// wherever the compiler does; a hosted GCC or Clang measures a key with its own strlen.
void write_search(FILE *output, const std::string &name) {
    write_named(output, R"(static size_t carray_@_length(const char *text) {
#if defined(__GNUC__) && __STDC_HOSTED__
    return __builtin_strlen(text);
#else
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
#endif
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

static const char *carray_@_path(size_t index) {
    return (const char *)carray_@_strings + @_files[index].path;
}

/* The first file whose path does not order before the key. */
static size_t carray_@_lower_bound(const char *key, size_t length, char tail) {
    size_t low = 0, high = @_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (carray_@_compare(key, length, tail, carray_@_path(middle)) > 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

/* The path hash, as carray-embed computed it for every path: four lanes of 32 bits that take
   four bytes each in turn, little-endian on every host, the last ones padded with zeros, then
   the length. */
#define CARRAY_@_BITS(x) ((x) & 0xFFFFFFFFUL)
static carray_u32 carray_@_rotate(carray_u32 x, int bits) {
    return (carray_u32)CARRAY_@_BITS(x << bits | x >> (32 - bits));
}

static carray_u32 carray_@_word(const unsigned char *bytes) {
    return (carray_u32)bytes[0] | (carray_u32)bytes[1] << 8 | (carray_u32)bytes[2] << 16 |
           (carray_u32)CARRAY_@_BITS((carray_u32)bytes[3] << 24);
}

static void carray_@_mix(const unsigned char *block, carray_u32 *lanes) {
    lanes[0] = (carray_u32)CARRAY_@_BITS(
        carray_@_rotate(lanes[0] ^ carray_@_word(block), 13) * 0x9E3779B1UL);
    lanes[1] = (carray_u32)CARRAY_@_BITS(
        carray_@_rotate(lanes[1] ^ carray_@_word(block + 4), 15) * 0x85EBCA77UL);
    lanes[2] = (carray_u32)CARRAY_@_BITS(
        carray_@_rotate(lanes[2] ^ carray_@_word(block + 8), 17) * 0xC2B2AE3DUL);
    lanes[3] = (carray_u32)CARRAY_@_BITS(
        carray_@_rotate(lanes[3] ^ carray_@_word(block + 12), 19) * 0x27D4EB2FUL);
}

static carray_u32 carray_@_finish(carray_u32 x) {
    x ^= x >> 16;
    x = (carray_u32)CARRAY_@_BITS(x * 0x85EBCA6BUL);
    x ^= x >> 13;
    x = (carray_u32)CARRAY_@_BITS(x * 0xC2B2AE35UL);
    return x ^ (x >> 16);
}

static void carray_@_hash(const unsigned char *key, size_t length, carray_u32 *first,
                          carray_u32 *second) {
    carray_u32 seed = carray_@_hashing[0], lanes[4];
    size_t done = 0;
    lanes[0] = (carray_u32)(seed ^ 0x9E3779B9UL);
    lanes[1] = (carray_u32)(seed ^ 0x85EBCA77UL);
    lanes[2] = (carray_u32)(seed ^ 0xC2B2AE3DUL);
    lanes[3] = (carray_u32)(seed ^ 0x27D4EB2FUL);
    for (; length - done >= 16; done += 16) {
        carray_@_mix(key + done, lanes);
    }
    if (done < length) {
        unsigned char tail[16] = {0};
        size_t i;
        for (i = 0; done + i < length; ++i) {
            tail[i] = key[done + i];
        }
        carray_@_mix(tail, lanes);
    }
    /* The length, after the bytes, as one more word of the last lane. */
    lanes[3] = (carray_u32)CARRAY_@_BITS(
        carray_@_rotate((carray_u32)(lanes[3] ^ CARRAY_@_BITS(length)), 19) * 0x27D4EB2FUL);
    *first = carray_@_finish((carray_u32)CARRAY_@_BITS(
        lanes[0] + carray_@_rotate(lanes[1], 8) + carray_@_rotate(lanes[2], 16) +
        carray_@_rotate(lanes[3], 24)));
    *second = carray_@_finish((carray_u32)CARRAY_@_BITS(
        carray_@_rotate(lanes[0], 16) + carray_@_rotate(lanes[1], 3) +
        carray_@_rotate(lanes[2], 27) + carray_@_rotate(lanes[3], 11)));
}

/* The high half of x * n: x scaled into [0, n). */
static carray_u32 carray_@_scale(carray_u32 x, carray_u32 n) {
#if ULONG_MAX > 0xFFFFFFFFUL
    return (carray_u32)(((unsigned long)x * n) >> 32);
#elif defined(_MSC_VER)
    return (carray_u32)(((unsigned __int64)x * n) >> 32);
#else
    /* From halves of 16 bits, whose products an unsigned long holds. */
    unsigned long x1 = x >> 16, x0 = x & 0xFFFFUL, n1 = n >> 16, n0 = n & 0xFFFFUL;
    unsigned long low = x0 * n0, middle = x1 * n0, other = x0 * n1;
    unsigned long carry = ((low >> 16) + (middle & 0xFFFFUL) + (other & 0xFFFFUL)) >> 16;
    return (carray_u32)CARRAY_@_BITS(x1 * n1 + (middle >> 16) + (other >> 16) + carry);
#endif
}

/* Whether the `length` bytes at `key` are those at `path`, four at a time. */
static int carray_@_same(const unsigned char *key, const unsigned char *path, size_t length) {
    size_t i = 0;
    for (; length - i >= 4; i += 4) {
        if (carray_@_word(key + i) != carray_@_word(path + i)) {
            return 0;
        }
    }
    for (; i < length; ++i) {
        if (key[i] != path[i]) {
            return 0;
        }
    }
    return 1;
}

/* The index of the file at exactly the `length` bytes at `key`, or the count when there is
   none: the key's bucket's pilot gives its slot, whose tag must be the key's, and whose index
   names the one path it can be. A key holding a NUL is no stored path, whose bytes differ. */
static size_t carray_@_search(const char *key, size_t length) {
    carray_u32 first, second, slot, found, index_bits = carray_@_hashing[2];
    const struct carray_file *file;
    if (@_count == 0) {
        return 0;
    }
    carray_@_hash((const unsigned char *)key, length, &first, &second);
    slot = carray_@_slots[carray_@_scale(
        carray_@_finish((carray_u32)CARRAY_@_BITS(
            second ^ carray_@_pilots[first >> carray_@_hashing[1]] * 0x9E3779B1UL)),
        carray_@_hashing[3])];
    found = (carray_u32)(slot & (0xFFFFFFFFUL >> (32 - index_bits)));
    if (found >= @_count || slot >> index_bits != (first & (0xFFFFFFFFUL >> index_bits))) {
        return @_count;
    }
    file = @_files + found;
    if ((size_t)(file[1].path - file->path) != length + 1 ||
        !carray_@_same((const unsigned char *)key, carray_@_strings + file->path, length)) {
        return @_count;
    }
    return found;
}

)",
                name);
}

// The entries as stored, which the lookups give.
void write_stored_entries(FILE *output, const std::string &name) {
    write_named(output, R"(static const struct carray_file *carray_@_entry(size_t index) {
    return index < @_count ? @_files + index : NULL;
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
    return carray_@_entry(carray_@_search(path, length));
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
         last < @_count && carray_@_compare(directory, length, '/', carray_@_path(last)) == 0;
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
    size_t i, count;
    if (file == NULL) {
        return NULL;
    }
    if (accept_encoding == NULL) {
        return &file->own;
    }
    count = carray_file_variant_count(file);
    for (i = 0; i < count; ++i) {
        const struct carray_variant *variant = carray_file_variant(file, i);
        /* The file's own bytes are acceptable unless excluded, but any coding asked for comes
           before them. */
        long weight =
            carray_@_accepted(accept_encoding, carray_variant_encoding(variant), i == 0 ? 1 : 0);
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
   equal to the entity-tag of `variant` or, when it is NULL, of one of `file`'s. A value that is
   neither, in any of its elements, names nothing. */
static int carray_@_names_a_tag(const char *list, const struct carray_file *file,
                                const struct carray_variant *variant) {
    size_t count = variant != NULL ? 1 : carray_file_variant_count(file);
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
            const char *etag = carray_variant_etag(variant != NULL ? variant
                                                                   : carray_file_variant(file, i));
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
    return carray_@_names_a_tag(if_none_match, file, NULL);
}

int @_variant_matches(const struct carray_variant *variant, const char *if_none_match) {
    if (variant == NULL || if_none_match == NULL) {
        return 0;
    }
    return carray_@_names_a_tag(if_none_match, NULL, variant);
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
    if (length == 0 || carray_variant_etag(variant)[0] != '"' ||
        carray_@_compare(if_range, length, '\0', carray_variant_etag(variant)) != 0) {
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

#include <limits.h>
#include <stddef.h>

/* One embedded file, the same in every table's header: its path in the table; its bytes,
   followed by one zero byte that the size does not count; and its metadata: a strong
   entity-tag, quoted, from the bytes' digest; the media type of its extension; and its
   representations as stored, the file's own bytes first ("identity"), then each content
   coding that pays ("br", "gzip"), smallest first, each with its own entity-tag. Read them
   with the calls below: a record holds offsets into its table's arrays, not addresses, so that
   the loader relocates nothing per file, and it finds its table by its own place in it. A copy
   of a record is no record. A header of another layout, from another carray-embed, stops the
   compile rather than the program. */
#if defined(CARRAY_FILE_DEFINED) || (defined(CARRAY_FILE_LAYOUT) && CARRAY_FILE_LAYOUT != 3)
#error "struct carray_file differs between two tables' headers: make them with one carray-embed"
#endif
#ifndef CARRAY_FILE_LAYOUT
#define CARRAY_FILE_LAYOUT 3

/* The C++ that the compiler takes: MSVC gives it in _MSVC_LANG alone. */
#if defined(_MSVC_LANG)
#define CARRAY_FILE_CXX _MSVC_LANG
#elif defined(__cplusplus)
#define CARRAY_FILE_CXX __cplusplus
#else
#define CARRAY_FILE_CXX 0L
#endif

#if UINT_MAX >= 0xFFFFFFFFUL
typedef unsigned int carray_u32;
#else
typedef unsigned long carray_u32;
#endif

/* One representation of a file: where its bytes begin in its part, their number, its place
   (a file's own: the file's index; a coding's: CARRAY_CODING and how many records on its
   table is), and its part above the number of its coding's name. */
struct carray_variant {
    carray_u32 data;
    carray_u32 size;
    carray_u32 self;
    carray_u32 where;
#if CARRAY_FILE_CXX >= 201103L
    carray_variant() = default;
    constexpr carray_variant(carray_u32 data_, carray_u32 size_, carray_u32 self_,
                             carray_u32 where_)
        : data(data_), size(size_), self(self_), where(where_) {}
    carray_variant(const carray_variant &) = delete;
    carray_variant &operator=(const carray_variant &) = delete;
#endif
};

/* One file: its own bytes, where its path and its media type begin in the table's strings,
   and its codings: the first one's index above how many. */
struct carray_file {
    struct carray_variant own;
    carray_u32 path;
    carray_u32 media_type;
    carray_u32 codings;
#if CARRAY_FILE_CXX >= 201103L
    carray_file() = default;
    constexpr carray_file(const carray_u32 (&own_)[4], carray_u32 path_, carray_u32 media_type_,
                          carray_u32 codings_)
        : own(own_[0], own_[1], own_[2], own_[3]), path(path_), media_type(media_type_),
          codings(codings_) {}
    carray_file(const carray_file &) = delete;
    carray_file &operator=(const carray_file &) = delete;
#endif
};

/* What a table's records are offsets into. Its codings' records come right before it, its
   files' right after it, in path order, with one more whose path is where the paths end. */
struct carray_table {
    const unsigned char *strings;      /* the paths, then the media types and codings' names */
    const char *etags;                 /* each file's own bytes' entity-tag, etag_size apart */
    const char *coding_etags;          /* each coding's, coding_etag_size apart */
    const unsigned char *const *parts; /* each part's first byte */
    const carray_u32 *encodings;       /* where each coding's name begins, "identity" first */
    carray_u32 file_count, coding_count, etag_size, coding_etag_size;
};

#define CARRAY_CODING 0x80000000UL

/* The calls that read a record. Each takes its argument more than once: give them no
   expression with a side effect. */
#define carray_file_table_(file)                                                               \
    ((const struct carray_table *)(const void *)((const char *)((file) - (file)->own.self) -     \
                                                 sizeof(struct carray_table)))
#define carray_variant_table_(variant)                                                         \
    (((variant)->self & CARRAY_CODING)                                                          \
         ? (const struct carray_table *)(const void *)((variant) +                              \
                                                       ((variant)->self & ~CARRAY_CODING))      \
         : carray_file_table_((const struct carray_file *)(const void *)(variant)))
/* A representation's bytes, followed by one zero byte; their number; its entity-tag; the name
   of its coding ("identity" for the file's own). */
#define carray_variant_data(variant)                                                           \
    (carray_variant_table_(variant)->parts[(variant)->where >> 8] + (variant)->data)
#define carray_variant_size(variant) ((size_t)(variant)->size)
#define carray_variant_etag(variant)                                                           \
    (((variant)->self & CARRAY_CODING)                                                          \
         ? carray_variant_table_(variant)->coding_etags +                                       \
               (size_t)carray_variant_table_(variant)->coding_etag_size *                       \
                   (carray_variant_table_(variant)->coding_count -                              \
                    ((variant)->self & ~CARRAY_CODING))                                         \
         : carray_variant_table_(variant)->etags +                                              \
               (size_t)carray_variant_table_(variant)->etag_size * (variant)->self)
#define carray_variant_encoding(variant)                                                       \
    ((const char *)carray_variant_table_(variant)->strings +                                    \
     carray_variant_table_(variant)->encodings[(variant)->where & 255])
/* A file's path, NUL-terminated, and its length; its own bytes, followed by one zero byte;
   their number; their entity-tag; its media type; its representations, the own bytes first. */
#define carray_file_path(file) ((const char *)carray_file_table_(file)->strings + (file)->path)
#define carray_file_path_length(file) ((size_t)((file)[1].path - (file)->path - 1))
#define carray_file_data(file) carray_variant_data(&(file)->own)
#define carray_file_size(file) ((size_t)(file)->own.size)
#define carray_file_etag(file) carray_variant_etag(&(file)->own)
#define carray_file_media_type(file)                                                           \
    ((const char *)carray_file_table_(file)->strings + (file)->media_type)
#define carray_file_variant_count(file) ((size_t)((file)->codings & 15) + 1)
#define carray_file_variant(file, i)                                                           \
    ((i) == 0 ? &(file)->own                                                                    \
              : (const struct carray_variant *)(const void *)carray_file_table_(file) -          \
                    carray_file_table_(file)->coding_count + ((file)->codings >> 4) + (i) - 1)

#if CARRAY_FILE_CXX >= 201703L
#include <string_view>
#if CARRAY_FILE_CXX >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#define CARRAY_FILE_SPAN 1
#endif
#endif
namespace carray {
/* A run of a table's files, for range-for. */
template <typename Entry> struct entries {
    const Entry *first;
    size_t count;
    constexpr const Entry *begin() const noexcept { return first; }
    constexpr const Entry *end() const noexcept { return first + count; }
    constexpr size_t size() const noexcept { return count; }
    constexpr bool empty() const noexcept { return count == 0; }
};
/* A file's representations, for range-for: its own bytes, then its codings'. */
struct variant_iterator {
    const carray_file *file;
    size_t index;
    const carray_variant &operator*() const noexcept { return *carray_file_variant(file, index); }
    const carray_variant *operator->() const noexcept { return carray_file_variant(file, index); }
    variant_iterator &operator++() noexcept {
        ++index;
        return *this;
    }
    bool operator==(const variant_iterator &other) const noexcept { return index == other.index; }
    bool operator!=(const variant_iterator &other) const noexcept { return index != other.index; }
};
struct variant_entries {
    const carray_file *file;
    variant_iterator begin() const noexcept { return {file, 0}; }
    variant_iterator end() const noexcept { return {file, size()}; }
    size_t size() const noexcept { return carray_file_variant_count(file); }
    bool empty() const noexcept { return false; }
    const carray_variant &operator[](size_t i) const noexcept {
        return *carray_file_variant(file, i);
    }
};
inline std::string_view path(const carray_file &file) noexcept {
    return {carray_file_path(&file), carray_file_path_length(&file)};
}
inline std::string_view text(const carray_variant &variant) noexcept {
    return {reinterpret_cast<const char *>(carray_variant_data(&variant)),
            carray_variant_size(&variant)};
}
inline std::string_view text(const carray_file &file) noexcept { return text(file.own); }
inline std::string_view etag(const carray_variant &variant) noexcept {
    return carray_variant_etag(&variant);
}
inline std::string_view etag(const carray_file &file) noexcept { return etag(file.own); }
inline std::string_view media_type(const carray_file &file) noexcept {
    return carray_file_media_type(&file);
}
inline std::string_view encoding(const carray_variant &variant) noexcept {
    return carray_variant_encoding(&variant);
}
inline variant_entries variants(const carray_file &file) noexcept { return {&file}; }
#ifdef CARRAY_FILE_SPAN
inline std::span<const unsigned char> bytes(const carray_variant &variant) noexcept {
    return {carray_variant_data(&variant), carray_variant_size(&variant)};
}
inline std::span<const unsigned char> bytes(const carray_file &file) noexcept {
    return bytes(file.own);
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
extern const struct carray_file *const @_files;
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

bool write_file_table_index(FILE *output, const std::string &name, const table_files &table,
                            const std::vector<file_contents> &contents, const table_places &places,
                            bool lookups_apart, bool from_disk, std::vector<std::string> *faults) {
    std::vector<std::string> paths;
    for (const table_file &file : table.files) {
        paths.push_back(file.path);
    }
    path_index index;
    if (paths.size() > most_table_files) {
        faults->push_back("table " + name + " has " + std::to_string(paths.size()) +
                          " files, more than the " + std::to_string(most_table_files) +
                          " that a table holds");
        return false;
    }
    if (!make_path_index(paths, 0, 10, &index)) {
        faults->push_back("can't make the hash index of table " + name +
                          "'s paths: no seed tried sets them apart");
        return false;
    }
    write_local_macro(output);
    for (size_t part = 0; part < places.bases.size() && places.bases.size() > 1; ++part) {
        if (!places.bases[part].empty()) {
            fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n",
                    places.bases[part].c_str());
        }
    }
    fprintf(output, "\nconst int %s_from_disk = %d;\n", name.c_str(), from_disk ? 1 : 0);
    if (!write_records(output, name, table, contents, places, lookups_apart, faults)) {
        return false;
    }
    write_path_index(output, name, index, lookups_apart);
    fputs("\n", output);
    return true;
}

void write_lookups_over_entries(FILE *output, const std::string &name) {
    write_search(output, name);
    write_public_lookups(output, name);
    write_http_helpers(output, name);
}

void write_file_table_lookups(FILE *output, const std::string &name, bool apart) {
    if (apart) {
        write_local_macro(output);
        write_named(output, R"(extern const unsigned char carray_@_strings[] CARRAY_EMBED_LOCAL;
extern const carray_u32 carray_@_slots[] CARRAY_EMBED_LOCAL;
extern const unsigned short carray_@_pilots[] CARRAY_EMBED_LOCAL;
extern const carray_u32 carray_@_hashing[] CARRAY_EMBED_LOCAL;

)",
                    name);
    }
    write_stored_entries(output, name);
    write_lookups_over_entries(output, name);
}
