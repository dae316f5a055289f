#include "assembly_sections.h"
#include "data_file.h"
#include "string_escapes.h"
#include "table_writing.h"

#include <climits>
#include <unordered_map>

namespace {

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
                           const std::vector<file_contents> &contents, unsigned alignment,
                           bool shared, resolved_directories *resolved,
                           std::vector<std::string> *data, std::vector<std::string> *faults) {
    const std::string label = "carray_" + name;
    const unsigned long long align = alignment == 0 ? 1 : alignment;
    fputs("__asm__(CARRAY_EMBED_BEGIN\n", output);
    if (align > 1) {
        fprintf(output, "        \"\\t.balign %llu\\n\"\n", align);
    }
    if (shared) {
        write_shared_label(output, label);
    }
    fprintf(output, "        CARRAY_EMBED_PREFIX \"%s:\\n\");\n", label.c_str());
    unsigned long long offset = 0;
    for (const stored_place &at : stored_layout(contents)) {
        const file_contents &file = contents[at.file];
        const stored_bytes &stored = file.stored[at.variant];
        std::string absolute;
        if (!assembler_path(stored.file, &absolute, resolved, faults)) {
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

} // namespace

bool write_assembled_part(FILE *output, const std::string &stem,
                          const std::vector<file_contents> &contents, unsigned alignment,
                          bool shared, resolved_directories *resolved,
                          std::vector<std::string> *data, std::vector<std::string> *faults) {
    write_section_directives(output, stem);
    return write_assembled_files(output, stem, contents, alignment, shared, resolved, data, faults);
}
