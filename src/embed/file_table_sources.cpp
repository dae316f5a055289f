#include "file_table_sources.h"
#include "array_declaration.h"
#include "assembly_sections.h"
#include "data_digest.h"
#include "data_file.h"
#include "string_escapes.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>

namespace {

// Writes `text` with every `@` in it replaced by the table's name.
void write_named(FILE *output, const char *text, const std::string &name) {
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '@') {
            fputs(name.c_str(), output);
        } else {
            fputc(*c, output);
        }
    }
}

// The absolute path by which the assembler opens `file`; false, with a fault, when it can't be
// resolved or is too long for the assembler to open.
bool assembler_path(const std::string &file, std::string *absolute, resolved_directories *resolved,
                    std::vector<std::string> *faults) {
    bool too_long = false;
    const bool resolved_path = absolute_path(file, absolute, resolved, &too_long);
    if (!resolved_path && !too_long) {
        faults->push_back(unreadable_data_fault(file, system_reason()));
        return false;
    }
    if (!resolved_path || absolute->size() >= PATH_MAX) {
        faults->push_back("can't name data file " + file +
                          " to the assembler: its path is longer than PATH_MAX (" +
                          std::to_string(PATH_MAX) + " bytes)");
        return false;
    }
    return true;
}

// The read-only section of each object format, and the data's symbols: the table's own, local
// to its object, reached directly.
void write_section_directives(FILE *output, const std::string &name) {
    write_section_chain(output, ".rodata.carray_" + name, true, nullptr);
    // The metadata's records hold addresses, which a shared library relocates: ELF keeps them
    // in a section that is read-only once they are, the others where read-only data goes.
    write_named(output, R"(#if defined(__APPLE__) && defined(__MACH__)
#define CARRAY_EMBED_RELOCATED "\t.section __DATA,__const\n"
#elif defined(_WIN32) || defined(__CYGWIN__)
#define CARRAY_EMBED_RELOCATED "\t.section .rdata,\"dr\"\n"
#else
#define CARRAY_EMBED_RELOCATED "\t.pushsection .data.rel.ro.carray_@,\"aw\"\n"
#endif
#if __SIZEOF_POINTER__ == 8
#define CARRAY_EMBED_WORD "\t.quad "
#define CARRAY_EMBED_WORD_BYTES "8"
#else
#define CARRAY_EMBED_WORD "\t.long "
#define CARRAY_EMBED_WORD_BYTES "4"
#endif
#if defined(__APPLE__) && defined(__MACH__)
#define CARRAY_EMBED_HIDDEN "\t.private_extern "
#elif defined(_WIN32) || defined(__CYGWIN__)
#define CARRAY_EMBED_HIDDEN "\t.globl "
#else
#define CARRAY_EMBED_HIDDEN "\t.hidden "
#endif
)",
                name);
}

// The table's symbols that its parts share with its index: local to the program, or to the
// library that holds it, where the target has visibility.
void write_local_macro(FILE *output) {
    fputs("#if defined(__GNUC__) && !defined(_WIN32) && !defined(__CYGWIN__)\n"
          "#define CARRAY_EMBED_LOCAL __attribute__((visibility(\"hidden\")))\n"
          "#else\n"
          "#define CARRAY_EMBED_LOCAL\n"
          "#endif\n",
          output);
}

// A C89 compiler takes a string of up to 509 characters, joined pieces included, so each
// statement of the assembler's stays shorter.
const size_t longest_string = 509;

// Writes one top-level statement of the assembler's `lines`.
void write_assembler_statement(FILE *output, const std::vector<std::string> &lines) {
    fputs("__asm__(", output);
    for (size_t i = 0; i < lines.size(); ++i) {
        fprintf(output, "%s\"%s\"", i == 0 ? "" : "\n        ", c_string_body(lines[i]).c_str());
    }
    fputs(");\n", output);
}

// Writes the assembler's `lines` in as few statements as a C89 compiler takes.
void write_assembler_lines(FILE *output, const std::vector<std::string> &lines) {
    std::vector<std::string> statement;
    size_t length = 0;
    for (const std::string &line : lines) {
        if (!statement.empty() && length + line.size() >= longest_string) {
            write_assembler_statement(output, statement);
            statement.clear();
            length = 0;
        }
        statement.push_back(line);
        length += line.size();
    }
    if (!statement.empty()) {
        write_assembler_statement(output, statement);
    }
}

// Makes the assembler's `label`, which follows, a symbol of the program's that its other
// objects reach, but not another library's.
void write_shared_label(FILE *output, const std::string &label) {
    fprintf(output,
            "        \"\\t.globl \" CARRAY_EMBED_PREFIX \"%s\\n\"\n"
            "        CARRAY_EMBED_HIDDEN CARRAY_EMBED_PREFIX \"%s\\n\"\n",
            label.c_str(), label.c_str());
}

// One stored bytes of a part: its file's place in the part, and which of the file's stored
// bytes it is.
struct stored_place {
    size_t file;
    size_t variant;
};

// The order of a part's stored bytes: every file's own first, in the part's order, so that
// where one lies moves with the lengths of the files before it only, not with their codings;
// then each file's codings. The metadata finds file k's own bytes at k.
std::vector<stored_place> stored_layout(const std::vector<file_contents> &contents) {
    std::vector<stored_place> layout;
    for (size_t k = 0; k < contents.size(); ++k) {
        layout.push_back({k, 0});
    }
    for (size_t k = 0; k < contents.size(); ++k) {
        for (size_t v = 1; v < contents[k].stored.size(); ++v) {
            layout.push_back({k, v});
        }
    }
    return layout;
}

// The metadata by the assembler, so that the compiler reads one address a file: its strings
// (each entity-tag, media type and coding's name once) in the bytes' block after the bytes,
// from `offset` on, then in a relocated section the variants' records and each file's
// metadata record, as struct carray_variant and struct carray_metadata lay them out, words
// alone. `data` names each stored bytes' first byte as an offset from the block's label.
void write_assembled_metadata(FILE *output, const std::string &name,
                              const std::vector<file_contents> &contents,
                              const std::vector<std::string> &data, unsigned long long offset,
                              bool shared) {
    std::unordered_map<std::string, unsigned long long> strings;
    std::vector<std::string> lines;
    const auto place = [&](const std::string &text) {
        const auto placed = strings.emplace(text, offset);
        if (placed.second) {
            lines.push_back("\t.asciz \"" + assembler_string_body(text) + "\"\n");
            offset += text.size() + 1;
        }
        return std::to_string(placed.first->second);
    };
    std::vector<std::string> variants, records;
    size_t coding = contents.size();
    for (size_t k = 0; k < contents.size(); ++k) {
        const file_contents &file = contents[k];
        records.push_back("\tcarray_" + name + "_metadata " + place(file.stored[0].etag) + ", " +
                          place(file.media_type) + ", " + std::to_string(variants.size()) + ", " +
                          std::to_string(file.stored.size()) + "\n");
        for (size_t v = 0; v < file.stored.size(); ++v) {
            const stored_bytes &stored = file.stored[v];
            const std::string &at = data[v == 0 ? k : coding++];
            variants.push_back("\tcarray_" + name + "_variant " + place(stored.encoding) + ", " +
                               at.substr(at.rfind(' ') + 1) + ", " + std::to_string(stored.size) +
                               ", " + place(stored.etag) + "\n");
        }
    }
    write_assembler_lines(output, lines);
    fputs("__asm__(CARRAY_EMBED_END);\n", output);
    write_named(output, R"(__asm__(CARRAY_EMBED_RELOCATED "\t.balign 8\n"
        "\t.macro carray_@_variant e, d, s, t\n"
        CARRAY_EMBED_WORD CARRAY_EMBED_PREFIX "carray_@+\\e, " CARRAY_EMBED_PREFIX "carray_@+\\d, \\s, "
        CARRAY_EMBED_PREFIX "carray_@+\\t\n"
        "\t.endm\n"
        "\t.macro carray_@_metadata t, m, v, n\n"
        CARRAY_EMBED_WORD CARRAY_EMBED_PREFIX "carray_@+\\t, " CARRAY_EMBED_PREFIX "carray_@+\\m, "
        CARRAY_EMBED_PREFIX "carray_@_variants+\\v*4*" CARRAY_EMBED_WORD_BYTES ", \\n\n"
        "\t.endm\n"
        CARRAY_EMBED_PREFIX "carray_@_variants:\n");
)",
                name);
    write_assembler_lines(output, variants);
    fputs("__asm__(", output);
    if (shared) {
        write_shared_label(output, "carray_" + name + "_metadata");
    }
    write_named(output, "CARRAY_EMBED_PREFIX \"carray_@_metadata:\\n\");\n", name);
    write_assembler_lines(output, records);
}

// Every file's stored bytes, each followed by a zero byte, by the assembler, in one block under
// one label that is not global, so that the index holds offsets and the source stays small:
// reading it is most of its compile time. Each file's statements come in turn: the statements of
// one block stay together, since they are all the compiler's top-level assembly. Each one's
// offset in the block goes into `data`. False, with a fault for each file whose path the
// assembler can't open.
bool write_assembled_files(FILE *output, const std::string &name,
                           const std::vector<file_contents> &contents, const std::string &alignment,
                           bool shared, std::vector<std::string> *data,
                           std::vector<std::string> *faults) {
    const std::string label = "carray_" + name;
    const unsigned long long align = alignment.empty() ? 1 : std::stoull(alignment);
    fputs("__asm__(CARRAY_EMBED_BEGIN\n", output);
    if (align > 1) {
        fprintf(output, "        \"\\t.balign %llu\\n\"\n", align);
    }
    if (shared) {
        write_shared_label(output, label);
    }
    fprintf(output, "        CARRAY_EMBED_PREFIX \"%s:\\n\");\n", label.c_str());
    resolved_directories resolved;
    unsigned long long offset = 0;
    for (const stored_place &at : stored_layout(contents)) {
        const file_contents &file = contents[at.file];
        const stored_bytes &stored = file.stored[at.variant];
        std::string absolute;
        if (!assembler_path(stored.file, &absolute, &resolved, faults)) {
            continue;
        }
        const unsigned long long padding = (align - offset % align) % align;
        offset += padding;
        data->push_back(label + " + " + std::to_string(offset));
        offset += stored.size + 1;
        std::vector<std::string> bytes, check;
        if (padding > 0) {
            bytes.push_back("\t.zero " + std::to_string(padding) + "\n");
        }
        if (stored.size > 0) {
            // A file cut short since: GNU as refuses the .incbin, a negative count stops
            // LLVM's. The count is taken from a numeric label before the file, which the
            // assembler keeps to itself and measures quickly, where one far back would cost
            // it time.
            const std::string count = std::to_string(stored.size);
            bytes.push_back("1:\t.incbin \"" + assembler_string_body(absolute) + "\", 0, " + count +
                            "\n");
            check.push_back("\t.fill (. - 1b) - " + count + ", 1, 0\n");
        }
        // In the assembler's text, which compilers and their caches see, unlike a C comment.
        check.push_back("\t.byte 0 /* xxh3-128 " + file.digest +
                        (stored.encoding == "identity" ? "" : " " + stored.encoding) + " */\n");
        size_t length = 0;
        for (const std::vector<std::string> *lines : {&bytes, &check}) {
            for (const std::string &line : *lines) {
                length += line.size();
            }
        }
        if (length < longest_string) {
            bytes.insert(bytes.end(), check.begin(), check.end());
            check.clear();
        }
        for (const std::vector<std::string> *lines : {&bytes, &check}) {
            if (!lines->empty()) {
                write_assembler_statement(output, *lines);
            }
        }
    }
    if (faults->empty() && !contents.empty()) {
        write_assembled_metadata(output, name, contents, *data, offset, shared);
    }
    fputs("__asm__(CARRAY_EMBED_END);\n", output);
    fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n", label.c_str());
    if (!contents.empty()) {
        write_named(output,
                    R"(extern const struct carray_metadata carray_@_metadata[] CARRAY_EMBED_LOCAL;
/* The records are the assembler's words: the structures must be words alone. */
typedef char carray_@_words[sizeof(struct carray_variant) == 4 * sizeof(void *) &&
                                    sizeof(struct carray_metadata) == 4 * sizeof(void *) &&
                                    sizeof(size_t) == sizeof(void *)
                                ? 1
                                : -1];
)",
                    name);
    }
    return faults->empty();
}

void write_alignment_macro(FILE *output, const std::string &alignment) {
    fprintf(output,
            "#if defined(_MSC_VER) && !defined(__clang__)\n"
            "#define CARRAY_EMBED_ALIGNED __declspec(align(%s))\n"
            "#else\n"
            "#define CARRAY_EMBED_ALIGNED __attribute__((aligned(%s)))\n"
            "#endif\n",
            alignment.c_str(), alignment.c_str());
}

// Opens the file of `stored`; false, with a fault, when it can't be read or no longer has the
// length that was read before.
bool open_stored(const stored_bytes &stored, data_input *input, std::vector<std::string> *faults) {
    std::string fault;
    if (!open_data(stored.file, input, &fault)) {
        faults->push_back(fault);
        return false;
    }
    if (input->size != stored.size) {
        fclose(input->stream);
        input->stream = nullptr;
        faults->push_back("data file " + stored.file + " changed while it was read");
        return false;
    }
    return true;
}

// One file's stored bytes and a zero byte as carray's text, an array of the table's own:
// static, or `shared` with the table's index. False, with a fault, when they can't be read or
// their length is not what was read before.
bool write_text_file(FILE *output, const std::string &symbol, const stored_bytes &stored,
                     const std::string &alignment, bool shared, std::vector<std::string> *faults) {
    data_input data;
    if (!open_stored(stored, &data, faults)) {
        return false;
    }
    if (shared) {
        // A const at namespace scope is C++'s own unit's, unless declared extern first.
        fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n", symbol.c_str());
    }
    fputs(alignment.empty() ? "" : "CARRAY_EMBED_ALIGNED ", output);
    fputs(shared ? "const " : "static const ", output);
    write_zero_terminated_declaration(data.stream, output, symbol.c_str());
    // A failed write stops nothing, and is reported as the write's failure.
    const unsigned long long read = ferror(output) ? data.size : stream_position(data.stream);
    std::string fault;
    if (!close_data(&data, read, &fault)) {
        faults->push_back(fault);
        return false;
    }
    return true;
}

// The metadata as C, for the routes whose compiler reads it all: each file's variants, then its
// record, `shared` with the index or static. `data` names each stored bytes in the part's
// layout.
void write_metadata(FILE *output, const std::string &name,
                    const std::vector<file_contents> &contents,
                    const std::vector<std::string> &data, bool shared) {
    const char *table_name = name.c_str();
    fprintf(output, "static const struct carray_variant carray_%s_variants[] = {\n", table_name);
    size_t coding = contents.size();
    for (size_t k = 0; k < contents.size(); ++k) {
        for (size_t v = 0; v < contents[k].stored.size(); ++v) {
            const stored_bytes &stored = contents[k].stored[v];
            fprintf(output, "    {\"%s\", %s, %llu, \"%s\"},\n", stored.encoding.c_str(),
                    data[v == 0 ? k : coding++].c_str(), stored.size,
                    c_string_body(stored.etag).c_str());
        }
    }
    fputs("};\n", output);
    if (shared) {
        fprintf(output,
                "extern const struct carray_metadata carray_%s_metadata[] CARRAY_EMBED_LOCAL;\n",
                table_name);
    }
    fprintf(output, "%sconst struct carray_metadata carray_%s_metadata[] = {\n",
            shared ? "" : "static ", table_name);
    size_t first = 0;
    for (const file_contents &file : contents) {
        fprintf(output, "    {\"%s\", \"%s\", carray_%s_variants + %zu, %zu},\n",
                c_string_body(file.stored[0].etag).c_str(), c_string_body(file.media_type).c_str(),
                table_name, first, file.stored.size());
        first += file.stored.size();
    }
    fputs("};\n", output);
}

// The sorted index, which points into each file's own bytes and its metadata record, as
// `entries` name them in the table's order. An empty table still has one element, since C89
// and C++98 take no empty initializer; the count says there is none.
void write_index(FILE *output, const std::string &name, const table_files &table,
                 const std::vector<file_contents> &contents,
                 const std::vector<table_entry_symbols> &entries) {
    const char *table_name = name.c_str();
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

// The lookups: binary searches over the paths in the order of their bytes. They need no
// header of the C library, so the table builds wherever the compiler does.
void write_lookups(FILE *output, const std::string &name) {
    const char *n = name.c_str();
    fprintf(output,
            "static size_t carray_%s_length(const char *text) {\n"
            "    size_t length = 0;\n"
            "    while (text[length] != '\\0') {\n"
            "        ++length;\n"
            "    }\n"
            "    return length;\n"
            "}\n\n",
            n);
    fprintf(
        output,
        "/* How the `length` bytes at `key`, which hold no NUL, then `tail` when it is not NUL,\n"
        "   order against the stored `path`, as strcmp orders the bytes. A key byte that is not\n"
        "   NUL differs from the path's end, so no byte past it is read. */\n"
        "static int carray_%s_compare(const char *key, size_t length, char tail,\n"
        "                             const char *path) {\n"
        "    size_t i;\n"
        "    for (i = 0; i < length; ++i) {\n"
        "        if (path[i] != key[i]) {\n"
        "            return (unsigned char)key[i] < (unsigned char)path[i] ? -1 : 1;\n"
        "        }\n"
        "    }\n"
        "    if (tail != '\\0' && path[i] != tail) {\n"
        "        return (unsigned char)tail < (unsigned char)path[i] ? -1 : 1;\n"
        "    }\n"
        "    return tail != '\\0' || path[i] == '\\0' ? 0 : -1;\n"
        "}\n\n",
        n);
    fprintf(output,
            "/* The first file whose path does not order before the key. */\n"
            "static size_t carray_%s_lower_bound(const char *key, size_t length, char tail) {\n"
            "    size_t low = 0, high = %s_count;\n"
            "    while (low < high) {\n"
            "        size_t middle = low + (high - low) / 2;\n"
            "        if (carray_%s_compare(key, length, tail, %s_files[middle].path) > 0) {\n"
            "            low = middle + 1;\n"
            "        } else {\n"
            "            high = middle;\n"
            "        }\n"
            "    }\n"
            "    return low;\n"
            "}\n\n",
            n, n, n, n);
    fprintf(output,
            "/* The file at exactly the `length` bytes at `key`, which hold no NUL. */\n"
            "static const struct carray_file *carray_%s_find(const char *key, size_t length) {\n"
            "    size_t found = carray_%s_lower_bound(key, length, '\\0');\n"
            "    if (found < %s_count &&\n"
            "        carray_%s_compare(key, length, '\\0', %s_files[found].path) == 0) {\n"
            "        return &%s_files[found];\n"
            "    }\n"
            "    return NULL;\n"
            "}\n\n",
            n, n, n, n, n, n);
    fprintf(output,
            "/* No stored path holds a NUL, so a key that does names no file. */\n"
            "const struct carray_file *%s_find_n(const char *path, size_t length) {\n"
            "    size_t i;\n"
            "    for (i = 0; i < length; ++i) {\n"
            "        if (path[i] == '\\0') {\n"
            "            return NULL;\n"
            "        }\n"
            "    }\n"
            "    return carray_%s_find(path, length);\n"
            "}\n\n"
            "const struct carray_file *%s_find(const char *path) {\n"
            "    return carray_%s_find(path, carray_%s_length(path));\n"
            "}\n\n",
            n, n, n, n, n);
    write_named(output, R"(const struct carray_file *@_list_n(const char *directory, size_t length,
                                    size_t *count) {
    size_t i, first, last;
    for (i = 0; i < length; ++i) {
        if (directory[i] == '\0') {
            *count = 0;
            return @_files;
        }
    }
    while (length > 0 && directory[length - 1] == '/') {
        --length;
    }
    if (length == 0) {
        *count = @_count;
        return @_files;
    }
    first = carray_@_lower_bound(directory, length, '/');
    for (last = first;
         last < @_count && carray_@_compare(directory, length, '/', @_files[last].path) == 0;
         ++last) {
    }
    *count = last - first;
    return @_files + first;
}

const struct carray_file *@_list(const char *directory, size_t *count) {
    return @_list_n(directory, carray_@_length(directory), count);
}

)",
                name);
}

// What a server asks of a file: which stored coding answers a request's Accept-Encoding, and
// whether its If-None-Match names one of the file's entity-tags, both as RFC 9110 reads them.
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

int @_matches(const struct carray_file *file, const char *if_none_match) {
    if (file == NULL || if_none_match == NULL) {
        return 0;
    }
    while (*if_none_match != '\0') {
        const char *tag;
        size_t i, length;
        while (carray_@_is_blank(*if_none_match) || *if_none_match == ',') {
            ++if_none_match;
        }
        if (*if_none_match == '\0') {
            break;
        }
        if (*if_none_match == '*') {
            return 1;
        }
        if (if_none_match[0] == 'W' && if_none_match[1] == '/') {
            if_none_match += 2;
        }
        if (*if_none_match != '"') {
            return 0;
        }
        tag = if_none_match++;
        while (*if_none_match != '\0' && *if_none_match != '"') {
            ++if_none_match;
        }
        if (*if_none_match++ != '"') {
            return 0;
        }
        length = (size_t)(if_none_match - tag);
        while (carray_@_is_blank(*if_none_match)) {
            ++if_none_match;
        }
        if (*if_none_match != '\0' && *if_none_match != ',') {
            return 0;
        }
        for (i = 0; i < file->metadata->variant_count; ++i) {
            if (carray_@_compare(tag, length, '\0', file->metadata->variants[i].etag) == 0) {
                return 1;
            }
        }
    }
    return 0;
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
/* Whether the If-None-Match value `if_none_match` names one of `file`'s entity-tags, by the
   weak comparison, or is "*": then a GET or HEAD is answered 304. */
int @_matches(const struct carray_file *file, const char *if_none_match);
/* Every file, in path order, the order of the bytes. */
extern const struct carray_file @_files[];
extern const size_t @_count;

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

bool write_file_table_object(FILE *object, const std::string &stem,
                             const std::vector<file_contents> &contents, coff_machine machine,
                             const std::string &alignment, std::vector<std::string> *data,
                             std::vector<std::string> *faults) {
    const unsigned long long align = alignment.empty() ? 1 : std::stoull(alignment);
    const std::string symbol = "carray_" + stem + "_data";
    coff_array array = {machine, symbol, true, false,
                        static_cast<unsigned>(align > 16 ? align : 16)};
    // The headers come before the bytes but hold their length: written once the bytes are, in
    // the place kept for them, so that each file is opened and read once.
    begin_coff_object(object, array, 0);
    unsigned long long length = 0;
    for (const stored_place &at : stored_layout(contents)) {
        const stored_bytes &stored = contents[at.file].stored[at.variant];
        data_input input;
        if (!open_stored(stored, &input, faults)) {
            return false;
        }
        const unsigned long long padding = (align - length % align) % align;
        if (!coff_object_fits(array, length + padding + input.size + 1)) {
            fclose(input.stream);
            faults->push_back("the files of table " + stem +
                              " are more than a COFF object holds (4 GiB with its headers "
                              "and symbols)");
            return false;
        }
        for (unsigned long long i = 0; i < padding; ++i) {
            fputc(0, object);
        }
        length += padding;
        const unsigned long long count = copy_coff_bytes(input.stream, object, input.size);
        std::string fault;
        if (!close_data(&input, ferror(object) ? input.size : count, &fault)) {
            faults->push_back(fault);
            return false;
        }
        fputc(0, object);
        data->push_back(symbol + " + " + std::to_string(length));
        length += stored.size + 1;
    }
    end_coff_object(object, array, length);
    if (fseek(object, 0, SEEK_SET) != 0) {
        faults->push_back("can't write the object of table " + stem + ": " + strerror(errno));
        return false;
    }
    begin_coff_object(object, array, length);
    return true;
}

void begin_file_table_source(FILE *output, const std::string &name) {
    fprintf(output,
            "/* Generated by carray-embed; do not edit. */\n"
            "#include \"%s.h\"\n"
            "\n"
            "#ifdef __cplusplus\n"
            "extern \"C\" {\n"
            "#endif\n"
            "\n",
            name.c_str());
}

void end_file_table_source(FILE *output) {
    fputs("\n#ifdef __cplusplus\n}\n#endif\n", output);
}

bool write_file_table_part(FILE *output, const std::string &stem,
                           const std::vector<file_contents> &contents, table_route route,
                           const std::string &alignment, bool shared, std::vector<std::string> data,
                           table_part_symbols *symbols, std::vector<std::string> *faults) {
    if (contents.empty() && shared) {
        return true;
    }
    write_local_macro(output);
    const std::string label = "carray_" + stem;
    std::vector<std::string> declarations;
    if (route == assembled_table) {
        write_section_directives(output, stem);
        write_assembled_files(output, stem, contents, alignment, shared, &data, faults);
        declarations.push_back("extern const unsigned char " + label + "[] CARRAY_EMBED_LOCAL;");
    } else if (route == object_table) {
        declarations.push_back("extern const unsigned char " + label + "_data[];");
        fprintf(output, "%s\n", declarations.back().c_str());
    } else {
        if (!alignment.empty()) {
            write_alignment_macro(output, alignment);
        }
        for (const stored_place &at : stored_layout(contents)) {
            const std::string symbol = label + "_" + std::to_string(data.size());
            if (write_text_file(output, symbol, contents[at.file].stored[at.variant], alignment,
                                shared, faults)) {
                data.push_back(symbol);
            }
            if (at.variant == 0) {
                declarations.push_back("extern const unsigned char " + symbol +
                                       "[] CARRAY_EMBED_LOCAL;");
            }
        }
    }
    if (!faults->empty()) {
        return false;
    }
    if (route != assembled_table && !contents.empty()) {
        write_metadata(output, stem, contents, data, shared);
    }
    declarations.push_back("extern const struct carray_metadata " + label +
                           "_metadata[] CARRAY_EMBED_LOCAL;");
    // The index of a table in one part is in the part's own source, which declares these.
    if (shared) {
        symbols->declarations.insert(symbols->declarations.end(), declarations.begin(),
                                     declarations.end());
    }
    for (size_t k = 0; k < contents.size(); ++k) {
        symbols->entries.push_back({data[k], label + "_metadata + " + std::to_string(k)});
    }
    return true;
}

void write_file_table_index(FILE *output, const std::string &name, const table_files &table,
                            const std::vector<file_contents> &contents,
                            const std::vector<table_entry_symbols> &entries,
                            const std::vector<std::string> &declarations) {
    if (!declarations.empty()) {
        write_local_macro(output);
        for (const std::string &declaration : declarations) {
            fprintf(output, "%s\n", declaration.c_str());
        }
    }
    fputs("\n", output);
    write_index(output, name, table, contents, entries);
}

void write_file_table_lookups(FILE *output, const std::string &name) {
    write_lookups(output, name);
    write_http_helpers(output, name);
}
