/*
 * Writes the C text that looks files up in a generated table: by path, by folder, and by what a
 * request's headers accept. Pieces go out in order of use, since a C function has to be declared
 * before it is called: the functions that give entries, then the search, the public lookups and
 * the HTTP helpers. The search deals in indexes, with the table's count standing for "not found",
 * and carray_@_entry and carray_@_entries turn indexes into files. That split lets the same
 * lookups run over entries given in another way, as long as two functions with those names and
 * parameters come first.
 */
#include "file_table_sources.h"
#include "table_writing.h"

namespace {

// The search: the hash index for a path, a binary search over the paths in the order of their
// bytes for a folder's files. They need no function of the C library, so the table builds
// wherever the compiler does; a hosted GCC or Clang measures and compares keys with its own
// strlen and memcmp, which it may call from the C library it links.
void write_search(FILE *output, const std::string &name) {
    // The hash gives two words. The high bits of `first` pick a pilot, and the pilot mixed with
    // `second` is scaled to a slot number: 0x80000000 over 10 slots gives 5, so words 10 and 11 of
    // the slots array are read. Word 10 holds the file's index in its low bits and a tag above
    // them: with 10 index bits the mask is 0x3FF, and the upper 22 bits must equal the low 22 bits
    // of `first`. The index width has to be 1 to 31, as shifting a 32-bit value by 32 is
    // undefined. The tag merely rejects early; comparing the bytes decides.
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
    return (const char *)carray_@_strings + @_files[index].path_at;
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

/* The same by a binary search of the sorted paths, for a table whose paths no seed of the
   hash set apart: a key that holds a NUL is no path. */
static size_t carray_@_sorted_search(const char *key, size_t length) {
    size_t i, found;
    for (i = 0; i < length; ++i) {
        if (key[i] == '\0') {
            return @_count;
        }
    }
    found = carray_@_lower_bound(key, length, '\0');
    return found < @_count && carray_@_compare(key, length, '\0', carray_@_path(found)) == 0
               ? found
               : @_count;
}

/* The path hash, as carray-embed computed it for every path: four lanes of 32 bits that take
   whole words of four bytes, little-endian on every host, the last ones overlapping those
   before where the length is no multiple of them, each lane mixed into its pair's other; then
   the length; the lanes folded into two, mixed with each other. */
#define CARRAY_@_BITS(x) ((x) & 0xFFFFFFFFUL)
static carray_u32 carray_@_rotate(carray_u32 x, int bits) {
    return (carray_u32)CARRAY_@_BITS(x << bits | x >> (32 - bits));
}

static carray_u32 carray_@_word(const unsigned char *bytes) {
    return (carray_u32)bytes[0] | (carray_u32)bytes[1] << 8 | (carray_u32)bytes[2] << 16 |
           (carray_u32)CARRAY_@_BITS((carray_u32)bytes[3] << 24);
}

#define CARRAY_@_MIX(lane, word, bits, factor)                                                  \
    lane = (carray_u32)CARRAY_@_BITS(carray_@_rotate(lane ^ (word), bits) * factor)
#define CARRAY_@_MIX_WORDS(w0, w1, w2, w3)                                                      \
    CARRAY_@_MIX(a, w0, 13, 0x9E3779B1UL);                                                      \
    CARRAY_@_MIX(b, w1, 15, 0x85EBCA77UL);                                                      \
    CARRAY_@_MIX(c, w2, 17, 0xC2B2AE3DUL);                                                      \
    CARRAY_@_MIX(d, w3, 19, 0x27D4EB2FUL);                                                      \
    a = (carray_u32)CARRAY_@_BITS(a + b);                                                       \
    b = carray_@_rotate(b, 16) ^ a;                                                             \
    c = (carray_u32)CARRAY_@_BITS(c + d);                                                       \
    d = carray_@_rotate(d, 16) ^ c
#define CARRAY_@_MIX_BLOCK(block)                                                               \
    CARRAY_@_MIX_WORDS(carray_@_word(block), carray_@_word((block) + 4),                        \
                       carray_@_word((block) + 8), carray_@_word((block) + 12))

static carray_u32 carray_@_finish(carray_u32 x) {
    x ^= x >> 16;
    x = (carray_u32)CARRAY_@_BITS(x * 0x85EBCA6BUL);
    x ^= x >> 13;
    x = (carray_u32)CARRAY_@_BITS(x * 0xC2B2AE35UL);
    return x ^ (x >> 16);
}

static void carray_@_hash(const unsigned char *key, size_t length, carray_u32 *first,
                          carray_u32 *second) {
    carray_u32 seed = carray_@_hashing[0];
    carray_u32 a = (carray_u32)(seed ^ 0x9E3779B9UL), b = (carray_u32)(seed ^ 0x85EBCA77UL);
    carray_u32 c = (carray_u32)(seed ^ 0xC2B2AE3DUL);
    carray_u32 d = (carray_u32)(seed ^ 0x27D4EB2FUL);
    if (length >= 16) {
        size_t done = 0;
        for (; length - done > 16; done += 16) {
            CARRAY_@_MIX_BLOCK(key + done);
        }
        CARRAY_@_MIX_BLOCK(key + length - 16);
    } else if (length >= 8) {
        CARRAY_@_MIX_WORDS(carray_@_word(key), carray_@_word(key + 4),
                           carray_@_word(key + length - 8), carray_@_word(key + length - 4));
    } else if (length >= 4) {
        CARRAY_@_MIX_WORDS(carray_@_word(key), carray_@_word(key + length - 4), 0, 0);
    } else if (length > 0) {
        CARRAY_@_MIX_WORDS((carray_u32)key[0] | (carray_u32)key[length / 2] << 8 |
                               (carray_u32)key[length - 1] << 16,
                           0, 0, 0);
    }
    CARRAY_@_MIX_WORDS((carray_u32)CARRAY_@_BITS(length), 0, 0, 0);
    a = (carray_u32)CARRAY_@_BITS(a + c);
    b = (carray_u32)CARRAY_@_BITS(b + d);
    a = (carray_u32)CARRAY_@_BITS((a ^ carray_@_rotate(b, 13)) * 0x9E3779B1UL);
    b = (carray_u32)CARRAY_@_BITS((b ^ carray_@_rotate(a, 17)) * 0x85EBCA77UL);
    a ^= b >> 15;
    *first = carray_@_finish(a);
    *second = carray_@_finish(b);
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

/* Whether the `length` bytes at `key` are the stored path at `at` in the strings: its bytes,
   then its zero. Where the key is longer than the path the strings are read past the path's
   end, never past their own. A hosted GCC or Clang compares with its own memcmp. */
static int carray_@_is_path(const unsigned char *key, size_t length, size_t at) {
    const unsigned char *path = carray_@_strings + at;
    if (length >= carray_@_hashing[4] - at) {
        return 0;
    }
#if defined(__GNUC__) && __STDC_HOSTED__
    return __builtin_memcmp(key, path, length) == 0 && path[length] == 0;
#else
    {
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
        return path[length] == 0;
    }
#endif
}

/* The index of the file at exactly the `length` bytes at `key`, or the count when there is
   none: a key longer than the strings is none; the key's bucket's pilot gives its slot, whose tag must be the key's, and which names
   the one path it can be, and where that path begins. */
static size_t carray_@_search(const char *key, size_t length) {
    carray_u32 first, second, slot, found, index_bits = carray_@_hashing[2];
    size_t at;
    if (@_count == 0 || length >= carray_@_hashing[4]) {
        return @_count;
    }
    if (carray_@_hashing[3] == 0) {
        return carray_@_sorted_search(key, length);
    }
    carray_@_hash((const unsigned char *)key, length, &first, &second);
    at = 2 * (size_t)carray_@_scale(
                 (carray_u32)CARRAY_@_BITS(
                     (carray_u32)CARRAY_@_BITS(
                         second ^ carray_@_pilots[first >> carray_@_hashing[1]] * 0x9E3779B1UL) *
                     0x85EBCA6BUL),
                 carray_@_hashing[3]);
    slot = carray_@_slots[at];
    found = (carray_u32)(slot & (0xFFFFFFFFUL >> (32 - index_bits)));
    if (found >= @_count || slot >> index_bits != (first & (0xFFFFFFFFUL >> index_bits))) {
        return @_count;
    }
    return carray_@_is_path((const unsigned char *)key, length, carray_@_slots[at + 1]) ? found
                                                                                      : @_count;
}

)",
                name);
}

// The entries as stored, which the lookups give.
void write_stored_entries(FILE *output, const std::string &name) {
    // The bounds check turns the search's "not found" into NULL: with 3 files a miss returns index
    // 3, which is no entry. A range is half open, so first 1 and last 3 give a count of 2. An
    // empty range still returns a pointer that is not NULL, and it may point just past the last
    // file, so a caller has to go by `*count` before reading through it. `count` is written
    // without a check and must point to a size_t.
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
    // A folder's files are one unbroken run, because the paths are sorted by their bytes and share
    // the prefix that ends in `/`. With "css-old/a", "css/a.css", "css/b/c.css" and "cssx",
    // listing "css//" first drops both slashes, then finds index 1 as the first path not before
    // "css/" and steps on to 3, so the count is 2. Files in deeper folders are therefore included.
    // An empty name, or one of slashes alone, lists the whole table. A name with a NUL inside
    // lists nothing, since the comparison needs a key without one.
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
    // Weights are whole thousandths, so no floating point is needed: "0.85" becomes 800 + 50 =
    // 850, while "1.5" becomes 1500, is refused, and drops its element. For "gzip;q=0.5, br", a
    // gzip variant weighs 500 and a br variant 1000, so br is chosen. The file's own bytes weigh 1
    // when neither their coding nor "*" is listed, which puts them behind a coding that was asked
    // for but ahead of nothing at all. Equal weights go to the shorter variant, then to the
    // earlier one. With "*;q=0" alone, nothing weighs more than 0 and the result is NULL.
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
                           (weight == best_weight && variant->length < best->length))) {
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

// Writes everything except carray_@_entry and carray_@_entries, which the caller has to put into
// `output` beforehand. The text also uses names it doesn't declare: carray_u32, @_files, @_count,
// the strings, slots, pilots and hashing arrays, and the carray_file_ and carray_variant_
// accessors. These must come earlier in the same C source too. The search reads `path_at` from
// @_files directly, so that array is needed even where the two entry functions give something
// other than its elements.
void write_lookups_over_entries(FILE *output, const std::string &name) {
    // Goes first because the two parts below call its static functions. The hash here must give
    // the same words as the one that placed the paths in the slots: a change to a constant, a
    // rotation or the choice of words on one side alone makes stored paths go missing. That
    // includes the overlap at the end: a key of 20 bytes is mixed as the blocks at 0 and at 4, so
    // bytes 4 to 15 count twice, and a key of 16 is mixed as a single block.
    write_search(output, name);
    // The listing needs the search's comparison with a `/` as its tail, which stands for a key one
    // byte longer without copying the folder's name. A file called just "css" is thus not part of
    // the folder "css": its path ends where the `/` is expected, so it orders before the key. The
    // forms without a length measure their argument first, so they need a string that ends in a
    // NUL.
    write_public_lookups(output, name);
    // Entity-tags are compared by the search's carray_@_compare, with the quotes counted in the
    // length, so `"a"` is a key of 3 bytes. If-None-Match compares weakly: a leading W/ is skipped
    // on both sides, and W/"a" matches "a". The whole list is read even after a match, because a
    // malformed element later in it makes the answer 0. If-Range compares strongly: W/"a" doesn't
    // start with a quote, reads as no tag and gives 0, whereas a request without the header gives
    // 1.
    write_http_helpers(output, name);
}

// Writes the lookups for a table whose entries are stored ready to hand out, so a lookup returns a
// pointer into @_files and copies nothing. `apart` says that the arrays the search reads are
// defined in another source or object, and has them declared here. Without it they must already
// stand in `output`, since nothing below declares them. In both cases carray_u32, struct
// carray_file, @_files and @_count have to be known to the C compiler before this text begins.
void write_file_table_lookups(FILE *output, const std::string &name, bool apart) {
    // Declarations are all that `apart` changes: the functions written afterwards are the same
    // text either way, and the linker joins them to the arrays.
    if (apart) {
        // Has to come before the declarations, each of which ends in CARRAY_EMBED_LOCAL: were that
        // name not a macro by then, the C compiler would take it for a stray word and reject the
        // line.
        write_local_macro(output);
        // The element types must agree with the definitions, because a C linker doesn't compare
        // them. The arrays have no size here, so sizeof can't bound them, and the search takes its
        // limits from carray_@_hashing: 0 is the seed, 1 the shift that leaves a bucket's number,
        // 2 the width of a slot's index, 3 the number of slots, and 4 the length of the strings in
        // bytes. A 0 at 3 means there is no hash index, and the sorted paths are searched instead.
        // Each slot takes two words of carray_@_slots, the second being its path's offset in the
        // strings.
        write_named(output, R"(extern const unsigned char carray_@_strings[] CARRAY_EMBED_LOCAL;
extern const carray_u32 carray_@_slots[] CARRAY_EMBED_LOCAL;
extern const unsigned short carray_@_pilots[] CARRAY_EMBED_LOCAL;
extern const carray_u32 carray_@_hashing[] CARRAY_EMBED_LOCAL;

)",
                    name);
    }
    // Comes before the lookups because they call these two functions, which have no earlier
    // declaration in this text.
    write_stored_entries(output, name);
    // Takes the same `name` as the entries above: the lookups call those functions by names built
    // from it, so another one would leave the calls without a definition.
    write_lookups_over_entries(output, name);
}
