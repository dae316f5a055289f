#include "file_table_sources.h"
#include "path_index.h"
#include "string_escapes.h"
#include "table_writing.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

// The most files a table holds: each slot of the hash index keeps a few bits for its tag.
const size_t most_table_files = (static_cast<size_t>(1) << 28) - 1;

// Everything a table's records are offsets into, with the records, as numbers: what the index
// source holds on every route, in C or in the assembler's words.
struct index_data {
    std::string strings;            // the paths, each followed by a zero byte, then names
    std::vector<uint32_t> names;    // where each coding's name begins, "identity" first
    std::vector<std::string> bases; // each part's first byte's symbol, or empty
    std::vector<std::array<uint32_t, 4>> codings;
    std::vector<std::array<uint32_t, 7>> files; // with the last record, where the paths end
    path_index index;
};

// Where `text` begins in the strings, placed once.
uint32_t place_string(index_data *data, std::unordered_map<std::string, uint32_t> *placed,
                      const std::string &text) {
    const auto at = placed->emplace(text, static_cast<uint32_t>(data->strings.size()));
    if (at.second) {
        data->strings += text;
        data->strings += '\0';
    }
    return at.first->second;
}

// The codings' records, each knowing how far the table's record is, since that far on their
// records end, and the files' records, each knowing its own index.
void gather_records(const std::vector<file_contents> &contents, const table_places &places,
                    const std::unordered_map<std::string, uint32_t> &coding_number,
                    const std::vector<uint32_t> &paths, const std::vector<uint32_t> &media_types,
                    index_data *data) {
    size_t codings = 0;
    for (const file_contents &file : contents) {
        codings += file.stored.size() - 1;
    }
    size_t coding = 0;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::vector<stored_bytes> &stored = contents[i].stored;
        const uint32_t part = static_cast<uint32_t>(places.part_of[i] << 8);
        data->files.push_back({static_cast<uint32_t>(places.offsets[i][0]),
                               static_cast<uint32_t>(stored[0].size), static_cast<uint32_t>(i),
                               part, paths[i], media_types[i],
                               static_cast<uint32_t>(coding << 4 | (stored.size() - 1))});
        for (size_t v = 1; v < stored.size(); ++v, ++coding) {
            data->codings.push_back({static_cast<uint32_t>(places.offsets[i][v]),
                                     static_cast<uint32_t>(stored[v].size),
                                     static_cast<uint32_t>(0x80000000u + codings - coding),
                                     part | coding_number.at(stored[v].encoding)});
        }
    }
    data->files.push_back({0, 0, static_cast<uint32_t>(contents.size()), 0, paths.back(), 0, 0});
}

// The index's data of a table; false, with a fault, when its strings pass 4 GiB.
bool gather_index(const std::string &name, const table_files &table,
                  const std::vector<file_contents> &contents, const table_places &places,
                  index_data *data, std::vector<std::string> *faults) {
    unsigned long long length = 0;
    for (const table_file &file : table.files) {
        length += file.path.size() + 1;
    }
    if (length > 0xFFFFFFFFULL) {
        faults->push_back("the paths of table " + name +
                          " are more than 4 GiB, which its records' offsets reach");
        return false;
    }
    std::vector<uint32_t> paths;
    for (const table_file &file : table.files) {
        paths.push_back(static_cast<uint32_t>(data->strings.size()));
        data->strings += file.path;
        data->strings += '\0';
    }
    paths.push_back(static_cast<uint32_t>(data->strings.size()));
    std::unordered_map<std::string, uint32_t> placed, coding_number = {{"identity", 0}};
    data->names.push_back(place_string(data, &placed, "identity"));
    std::vector<uint32_t> media_types;
    for (const file_contents &file : contents) {
        for (size_t v = 1; v < file.stored.size(); ++v) {
            if (coding_number.emplace(file.stored[v].encoding, data->names.size()).second) {
                data->names.push_back(place_string(data, &placed, file.stored[v].encoding));
            }
        }
        media_types.push_back(place_string(data, &placed, file.media_type));
    }
    if (data->strings.size() > 0xFFFFFFFFULL) {
        faults->push_back("the paths and media types of table " + name +
                          " are more than 4 GiB, which its records' offsets reach");
        return false;
    }
    data->bases = places.bases;
    gather_records(contents, places, coding_number, paths, media_types, data);
    return true;
}

// Word `i` of the slots as the lookup reads them, two a slot: the slot's tag and index, then
// where the path it names begins, so that a lookup reads the path without the record.
uint32_t slot_word(const index_data &data, size_t i) {
    const uint32_t slot = data.index.slots[i / 2];
    const uint32_t index = slot & (0xFFFFFFFFu >> (32 - data.index.index_bits));
    if (i % 2 == 0) {
        return slot;
    }
    return index < data.files.size() - 1 ? data.files[index][4] : 0;
}

// Numbers, written fast: the index of a large table holds millions.
void append_number(std::string *text, unsigned long long value) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) {
        *text += digits[--count];
    }
}

// A number as C reads it as unsigned on every compiler: hexadecimal from 2^31 on, where a
// decimal constant would be signed or long in one language or another.
void append_c_number(std::string *text, unsigned long long value) {
    if (value < 0x80000000ULL) {
        append_number(text, value);
        return;
    }
    char hex[24];
    snprintf(hex, sizeof hex, "0x%llXU", value);
    *text += hex;
}

// `count` numbers that `value` gives as C's initializers, `per_line` to a line.
template <typename Value>
void write_numbers(FILE *output, size_t count, size_t per_line, const Value &value) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        append_c_number(&text, value(i));
        text += i + 1 == count ? "\n" : (i + 1) % per_line == 0 ? ",\n" : ",";
        if (text.size() > 65536) {
            fputs(text.c_str(), output);
            text.clear();
        }
    }
    fputs(text.c_str(), output);
}

// The lookups' own arrays: static in a source that holds the lookups too, else the table's,
// declared first so that C++ gives them linkage.
void write_c_array(FILE *output, const std::string &declaration, bool apart) {
    if (apart) {
        fprintf(output, "extern %s[] CARRAY_EMBED_LOCAL;\n", declaration.c_str());
    }
    fprintf(output, "%s%s[] = {\n", apart ? "" : "static ", declaration.c_str());
}

void write_c_index(FILE *output, const std::string &name, const index_data &data, bool apart) {
    const std::string stem = "carray_" + name;
    const char *symbol = stem.c_str();
    write_c_array(output, "const unsigned char " + stem + "_strings", apart);
    write_numbers(output, data.strings.size(), 24,
                  [&](size_t i) { return static_cast<unsigned char>(data.strings[i]); });
    fputs("};\n", output);
    fprintf(output, "static const carray_u32 %s_names[] = {\n", symbol);
    write_numbers(output, data.names.size(), 8, [&](size_t i) { return data.names[i]; });
    fprintf(output, "};\nstatic const unsigned char *const %s_bases[] = {\n", symbol);
    std::string text;
    for (const std::string &base : data.bases) {
        text += (base.empty() ? "0" : base) + ",\n";
    }
    fprintf(output, "%s};\nstatic const struct %s_records {\n", text.c_str(), symbol);
    if (!data.codings.empty()) {
        fprintf(output, "    struct carray_variant codings[%zu];\n", data.codings.size());
    }
    fprintf(
        output,
        "    struct carray_table table;\n    struct carray_file files[%zu];\n} %s_records = {\n",
        data.files.size(), symbol);
    text = data.codings.empty() ? "" : "{\n";
    for (const std::array<uint32_t, 4> &coding : data.codings) {
        text += "{";
        for (size_t k = 0; k < 4; ++k) {
            append_c_number(&text, coding[k]);
            text += k < 3 ? "," : "},\n";
        }
    }
    text += data.codings.empty() ? "" : "},\n";
    fputs(text.c_str(), output);
    fprintf(output, "{%s_strings, %s_bases, %s_names, %zu, %zu},\n{\n", symbol, symbol, symbol,
            data.files.size() - 1, data.codings.size());
    text.clear();
    for (const std::array<uint32_t, 7> &file : data.files) {
        for (size_t k = 0; k < 7; ++k) {
            text += k == 0 ? "{{" : "";
            append_c_number(&text, file[k]);
            text += k == 3 ? "}," : k < 6 ? "," : "},\n";
        }
        if (text.size() > 65536) {
            fputs(text.c_str(), output);
            text.clear();
        }
    }
    fprintf(output, "%s}};\n", text.c_str());
    // The header's calls find the table's record right after the codings' and right before
    // the files'.
    fprintf(output,
            "typedef char %s_adjacent[offsetof(struct %s_records, table) == %zu * sizeof(struct "
            "carray_variant) &&\n    offsetof(struct %s_records, files) == offsetof(struct "
            "%s_records, table) + sizeof(struct carray_table) ? 1 : -1];\n",
            symbol, symbol, data.codings.size(), symbol, symbol);
    fprintf(output, "const struct carray_file *const %s_files = %s_records.files;\n", name.c_str(),
            symbol);
    write_c_array(output, "const carray_u32 " + stem + "_slots", apart);
    write_numbers(output, 2 * data.index.slots.size(), 8,
                  [&](size_t i) { return slot_word(data, i); });
    fputs("};\n", output);
    write_c_array(output, "const unsigned short " + stem + "_pilots", apart);
    write_numbers(output, data.index.pilots.size(), 16,
                  [&](size_t i) { return data.index.pilots[i]; });
    fputs("};\n", output);
}

// The sections of the index on the assembly route: read-only, and where the table's record
// goes, whose addresses a shared library relocates: ELF keeps it in a section that is
// read-only once they are, the others where read-only data goes.
const char *const assembled_index_sections = R"(#if defined(__APPLE__) && defined(__MACH__)
#define CARRAY_EMBED_INDEX "\t.section __TEXT,__const\n"
#define CARRAY_EMBED_RELOCATED "\t.section __DATA,__const\n"
#define CARRAY_EMBED_INDEX_END "\t.text\n"
#define CARRAY_EMBED_GLOBAL "\t.private_extern "
#elif defined(_WIN32) || defined(__CYGWIN__)
#define CARRAY_EMBED_INDEX "\t.section .rdata,\"dr\"\n"
#define CARRAY_EMBED_RELOCATED "\t.section .rdata,\"dr\"\n"
#define CARRAY_EMBED_INDEX_END "\t.text\n"
#define CARRAY_EMBED_GLOBAL "\t.globl "
#elif defined(__ELF__)
#define CARRAY_EMBED_INDEX "\t.pushsection .rodata.carray_@_index,\"a\"\n"
#define CARRAY_EMBED_RELOCATED "\t.pushsection .data.rel.ro.carray_@,\"aw\"\n"
#define CARRAY_EMBED_INDEX_END "\t.popsection\n"
#define CARRAY_EMBED_GLOBAL "\t.hidden "
#else
#error "carray-embed: no assembler directives for this target; ask for carray's text instead"
#endif
#if __SIZEOF_POINTER__ == 8
#define CARRAY_EMBED_WORD "\t.quad "
#else
#define CARRAY_EMBED_WORD "\t.long "
#endif
#ifndef CARRAY_EMBED_PREFIX
#define CARRAY_EMBED_STRING(text) #text
#define CARRAY_EMBED_EXPANDED(macro) CARRAY_EMBED_STRING(macro)
#define CARRAY_EMBED_PREFIX CARRAY_EMBED_EXPANDED(__USER_LABEL_PREFIX__)
#endif
)";

// A label of the index: the program's, for lookups in a source of their own, where `shared`.
void write_index_label(FILE *output, const std::string &label, bool shared) {
    fputs("__asm__(", output);
    if (shared) {
        fprintf(output,
                "\"\\t.globl \" CARRAY_EMBED_PREFIX \"%s\\n\"\n"
                "        CARRAY_EMBED_GLOBAL CARRAY_EMBED_PREFIX \"%s\\n\"\n        ",
                label.c_str(), label.c_str());
    }
    fprintf(output, "CARRAY_EMBED_PREFIX \"%s:\\n\");\n", label.c_str());
}

// `count` numbers that `value` gives as lines of the assembler's `directive`, each line a
// statement of its own, short enough for a C89 compiler; written as they are made, since a
// large table's index holds millions.
template <typename Value>
void write_assembled_numbers(FILE *output, const char *directive, size_t count,
                             const Value &value) {
    std::string text;
    size_t line = 0;
    for (size_t i = 0; i < count; ++i) {
        if (line == 0) {
            text += "__asm__(\"\\t";
            text += directive;
            text += ' ';
            line = text.size();
        } else {
            text += ',';
        }
        append_number(&text, value(i));
        if (text.size() - line > 400 || i + 1 == count) {
            text += "\\n\");\n";
            line = 0;
            if (text.size() > 65536) {
                fputs(text.c_str(), output);
                text.clear();
            }
        }
    }
    fputs(text.c_str(), output);
}

// The bytes of `strings` as the assembler's .ascii lines, a statement each.
void write_assembled_strings(FILE *output, const std::string &strings) {
    std::string text;
    for (size_t at = 0; at < strings.size(); at += 64) {
        text += "__asm__(\"\\t.ascii \\\"";
        text += assembler_string_in_c(strings.substr(at, 64));
        text += "\\\"\\n\");\n";
        if (text.size() > 65536) {
            fputs(text.c_str(), output);
            text.clear();
        }
    }
    fputs(text.c_str(), output);
}

// The index by the assembler, which the compiler passes on as it is: the strings, numbers and
// records of a large table cost it a fraction of what C's initializers do.
void write_assembled_index(FILE *output, const std::string &name, const index_data &data,
                           bool apart) {
    const std::string stem = "carray_" + name;
    write_named(output, assembled_index_sections, name);
    fputs("__asm__(CARRAY_EMBED_INDEX);\n", output);
    write_index_label(output, stem + "_strings", apart);
    write_assembled_strings(output, data.strings);
    fputs("__asm__(\"\\t.balign 4\\n\");\n", output);
    write_index_label(output, stem + "_names", false);
    write_assembled_numbers(output, ".long", data.names.size(),
                            [&](size_t i) { return data.names[i]; });
    write_index_label(output, stem + "_slots", apart);
    write_assembled_numbers(output, ".long", 2 * data.index.slots.size(),
                            [&](size_t i) { return slot_word(data, i); });
    write_index_label(output, stem + "_pilots", apart);
    write_assembled_numbers(output, ".short", data.index.pilots.size(),
                            [&](size_t i) { return data.index.pilots[i]; });
    fputs("__asm__(CARRAY_EMBED_INDEX_END CARRAY_EMBED_RELOCATED \"\\t.balign 8\\n\");\n", output);
    write_index_label(output, stem + "_bases", false);
    for (const std::string &base : data.bases) {
        fprintf(output, "__asm__(CARRAY_EMBED_WORD %s \"\\n\");\n",
                base.empty() ? "\"0\"" : ("CARRAY_EMBED_PREFIX \"" + base + "\"").c_str());
    }
    write_assembled_numbers(output, ".long", 4 * data.codings.size(),
                            [&](size_t i) { return data.codings[i / 4][i % 4]; });
    fputs("__asm__(", output);
    for (const char *field : {"strings", "bases", "names"}) {
        fprintf(output, "CARRAY_EMBED_WORD CARRAY_EMBED_PREFIX \"%s_%s\\n\"\n        ",
                stem.c_str(), field);
    }
    fprintf(output, "\"\\t.long %zu,%zu\\n\");\n", data.files.size() - 1, data.codings.size());
    write_index_label(output, stem + "_records", false);
    write_assembled_numbers(output, ".long", 7 * data.files.size(),
                            [&](size_t i) { return data.files[i / 7][i % 7]; });
    fputs("__asm__(CARRAY_EMBED_INDEX_END);\n", output);
    write_named(output, R"(extern const unsigned char carray_@_strings[] CARRAY_EMBED_LOCAL;
extern const carray_u32 carray_@_slots[] CARRAY_EMBED_LOCAL;
extern const unsigned short carray_@_pilots[] CARRAY_EMBED_LOCAL;
extern const struct carray_file carray_@_records[] CARRAY_EMBED_LOCAL;
/* The records are the assembler's words: the structures must be words alone. */
typedef char carray_@_words[sizeof(struct carray_variant) == 16 && sizeof(struct carray_file) == 28 &&
                                    sizeof(struct carray_table) == 3 * sizeof(void *) + 8 &&
                                    sizeof(carray_u32) == 4 && sizeof(unsigned short) == 2
                                ? 1
                                : -1];
const struct carray_file *const @_files = carray_@_records;
)",
                name);
}

// The numbers the lookup takes: the seed, how far the bucket's hash is shifted, the index's
// bits in a slot, the number of slots, the number of the strings' bytes.
void write_hashing(FILE *output, const std::string &name, const index_data &data, bool apart) {
    write_c_array(output, "const carray_u32 carray_" + name + "_hashing", apart);
    fprintf(output, "%uU, %uU, %uU, %zuU, %zuU};\n", data.index.seed, 32 - data.index.bucket_bits,
            data.index.index_bits, data.index.slots.size(), data.strings.size());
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
   none: the key's bucket's pilot gives its slot, whose tag must be the key's, and which names
   the one path it can be, and where that path begins. */
static size_t carray_@_search(const char *key, size_t length) {
    carray_u32 first, second, slot, found, index_bits = carray_@_hashing[2];
    size_t at;
    if (@_count == 0) {
        return 0;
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
    const unsigned char *const *parts; /* each part's first byte */
    const carray_u32 *encodings;       /* where each coding's name begins, "identity" first */
    carray_u32 file_count, coding_count;
};

#define CARRAY_CODING 0x80000000UL

/* How a record is read, once for all of the calls below. */
#define CARRAY_FILE_TABLE_(file)                                                               \
    ((const struct carray_table *)(const void *)((const char *)((file) - (file)->own.self) -     \
                                                 sizeof(struct carray_table)))
#define CARRAY_VARIANT_TABLE_(variant)                                                         \
    (((variant)->self & CARRAY_CODING)                                                          \
         ? (const struct carray_table *)(const void *)((variant) +                              \
                                                       ((variant)->self & ~CARRAY_CODING))      \
         : CARRAY_FILE_TABLE_((const struct carray_file *)(const void *)(variant)))
#define CARRAY_VARIANT_DATA_(variant)                                                          \
    (CARRAY_VARIANT_TABLE_(variant)->parts[(variant)->where >> 8] + (variant)->data)
#define CARRAY_VARIANT_SIZE_(variant) ((size_t)(variant)->size)
#define CARRAY_VARIANT_ETAG_(variant)                                                          \
    ((const char *)CARRAY_VARIANT_DATA_(variant) + (variant)->size + 1)
#define CARRAY_VARIANT_ENCODING_(variant)                                                      \
    ((const char *)CARRAY_VARIANT_TABLE_(variant)->strings +                                    \
     CARRAY_VARIANT_TABLE_(variant)->encodings[(variant)->where & 255])
#define CARRAY_FILE_PATH_(file) ((const char *)CARRAY_FILE_TABLE_(file)->strings + (file)->path)
#define CARRAY_FILE_PATH_LENGTH_(file) ((size_t)((file)[1].path - (file)->path - 1))
#define CARRAY_FILE_SIZE_(file) ((size_t)(file)->own.size)
#define CARRAY_FILE_MEDIA_TYPE_(file)                                                          \
    ((const char *)CARRAY_FILE_TABLE_(file)->strings + (file)->media_type)
#define CARRAY_FILE_VARIANT_COUNT_(file) ((size_t)((file)->codings & 15) + 1)
#define CARRAY_FILE_VARIANT_(file, i)                                                          \
    ((i) == 0 ? &(file)->own                                                                    \
              : (const struct carray_variant *)(const void *)CARRAY_FILE_TABLE_(file) -          \
                    CARRAY_FILE_TABLE_(file)->coding_count + ((file)->codings >> 4) + (i) - 1)

/* The calls that read a record. A representation's bytes, followed by one zero byte; their
   number; its entity-tag, which the part keeps right after that zero byte; the name of its
   coding ("identity" for the file's own). A file's path, NUL-terminated, and its length; its
   own bytes, followed by one zero byte; their number; their entity-tag; its media type; its
   representations, the own bytes first. Functions where the language has inline ones; in C89,
   macros that take their arguments more than once: give them no expression with a side
   effect. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
static inline const unsigned char *carray_variant_data(const struct carray_variant *variant) {
    return CARRAY_VARIANT_DATA_(variant);
}
static inline size_t carray_variant_size(const struct carray_variant *variant) {
    return CARRAY_VARIANT_SIZE_(variant);
}
static inline const char *carray_variant_etag(const struct carray_variant *variant) {
    return CARRAY_VARIANT_ETAG_(variant);
}
static inline const char *carray_variant_encoding(const struct carray_variant *variant) {
    return CARRAY_VARIANT_ENCODING_(variant);
}
static inline const char *carray_file_path(const struct carray_file *file) {
    return CARRAY_FILE_PATH_(file);
}
static inline size_t carray_file_path_length(const struct carray_file *file) {
    return CARRAY_FILE_PATH_LENGTH_(file);
}
static inline const unsigned char *carray_file_data(const struct carray_file *file) {
    return CARRAY_VARIANT_DATA_(&file->own);
}
static inline size_t carray_file_size(const struct carray_file *file) {
    return CARRAY_FILE_SIZE_(file);
}
static inline const char *carray_file_etag(const struct carray_file *file) {
    return CARRAY_VARIANT_ETAG_(&file->own);
}
static inline const char *carray_file_media_type(const struct carray_file *file) {
    return CARRAY_FILE_MEDIA_TYPE_(file);
}
static inline size_t carray_file_variant_count(const struct carray_file *file) {
    return CARRAY_FILE_VARIANT_COUNT_(file);
}
static inline const struct carray_variant *carray_file_variant(const struct carray_file *file,
                                                               size_t i) {
    return CARRAY_FILE_VARIANT_(file, i);
}
#else
#define carray_variant_data(variant) CARRAY_VARIANT_DATA_(variant)
#define carray_variant_size(variant) CARRAY_VARIANT_SIZE_(variant)
#define carray_variant_etag(variant) CARRAY_VARIANT_ETAG_(variant)
#define carray_variant_encoding(variant) CARRAY_VARIANT_ENCODING_(variant)
#define carray_file_path(file) CARRAY_FILE_PATH_(file)
#define carray_file_path_length(file) CARRAY_FILE_PATH_LENGTH_(file)
#define carray_file_data(file) CARRAY_VARIANT_DATA_(&(file)->own)
#define carray_file_size(file) CARRAY_FILE_SIZE_(file)
#define carray_file_etag(file) CARRAY_VARIANT_ETAG_(&(file)->own)
#define carray_file_media_type(file) CARRAY_FILE_MEDIA_TYPE_(file)
#define carray_file_variant_count(file) CARRAY_FILE_VARIANT_COUNT_(file)
#define carray_file_variant(file, i) CARRAY_FILE_VARIANT_(file, i)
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
/* Named by the layout, so that a program whose sources were made by two carray-embeds calls
   each one's own. */
inline namespace layout3 {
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
} /* namespace layout3 */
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
                            table_route route, bool lookups_apart, bool from_disk,
                            std::vector<std::string> *faults) {
    if (table.files.size() > most_table_files) {
        faults->push_back("table " + name + " has " + std::to_string(table.files.size()) +
                          " files, more than the " + std::to_string(most_table_files) +
                          " that a table holds");
        return false;
    }
    index_data data;
    if (!gather_index(name, table, contents, places, &data, faults)) {
        return false;
    }
    std::vector<std::string> paths;
    for (const table_file &file : table.files) {
        paths.push_back(file.path);
    }
    if (!make_path_index(paths, 0, 10, &data.index)) {
        faults->push_back("can't make the hash index of table " + name +
                          "'s paths: no seed tried sets them apart");
        return false;
    }
    write_local_macro(output);
    for (size_t part = 0; part < places.bases.size() && places.bases.size() > 1; ++part) {
        if (!places.bases[part].empty() && route != assembled_table) {
            fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n",
                    places.bases[part].c_str());
        }
    }
    fprintf(output, "\nconst int %s_from_disk = %d;\nconst size_t %s_count = %zu;\n", name.c_str(),
            from_disk ? 1 : 0, name.c_str(), table.files.size());
    if (route == assembled_table) {
        write_assembled_index(output, name, data, lookups_apart);
    } else {
        write_c_index(output, name, data, lookups_apart);
    }
    write_hashing(output, name, data, lookups_apart);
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
