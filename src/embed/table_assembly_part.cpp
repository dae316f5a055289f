#include "assembly_sections.h"
#include "data_file.h"
#include "string_escapes.h"
#include "table_writing.h"

#include <climits>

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

// The path by which the assembler opens `file`: a relative one as given, for a hermetic run,
// whose compiler runs from the same folder and whose outputs name no absolute path; else its
// absolute path.
bool named_path(const std::string &file, bool as_given, std::string *named,
                resolved_directories *resolved, std::vector<std::string> *faults) {
    if (as_given) {
        *named = file;
        return true;
    }
    return assembler_path(file, named, resolved, faults);
}

// The read-only section of each object format, and the data's symbols: the table's own, local
// to its object, reached directly.
void write_section_directives(FILE *output, const std::string &name) {
    write_section_chain(output, ".rodata.carray_" + name, true, nullptr);
    write_named(output, R"(#if defined(__APPLE__) && defined(__MACH__)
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

// `bytes`, which no file holds, as the assembler's .byte lines, a few statements of them: each
// statement stays shorter than a C89 compiler's longest string.
void write_held_bytes(FILE *output, const std::vector<unsigned char> &bytes) {
    const size_t per_line = 32, lines_per_statement = 3;
    std::vector<std::string> lines;
    for (size_t start = 0; start < bytes.size(); start += per_line) {
        std::string line = "\t.byte ";
        for (size_t i = start; i < bytes.size() && i < start + per_line; ++i) {
            line += (i == start ? "" : ",") + std::to_string(bytes[i]);
        }
        lines.push_back(line + "\n");
        if (lines.size() == lines_per_statement) {
            write_assembler_statement(output, lines);
            lines.clear();
        }
    }
    if (!lines.empty()) {
        write_assembler_statement(output, lines);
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

// Every file's stored bytes, each followed by a zero byte, by the assembler, in one block under
// one label, where stored_offsets places them, so that the index holds offsets and the source
// stays small: reading it is most of its compile time. Each file's statements come in turn:
// the statements of one block stay together, since they are all the compiler's top-level
// assembly. False, with a fault for each file whose path the assembler can't open.
bool write_assembled_files(FILE *output, const std::string &name,
                           const std::vector<file_contents> &contents, unsigned alignment,
                           bool shared, bool paths_as_given, resolved_directories *resolved,
                           std::vector<std::string> *faults) {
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
    const std::vector<const file_contents *> files = part_files(contents);
    const std::vector<unsigned long long> offsets = stored_offsets(files, alignment);
    const std::vector<stored_place> layout = stored_layout(files);
    unsigned long long written = 0;
    for (size_t j = 0; j < layout.size(); ++j) {
        const file_contents &file = contents[layout[j].file];
        const stored_bytes &stored = file.stored[layout[j].variant];
        std::string named;
        if (stored.held == nullptr &&
            !named_path(stored.file, paths_as_given && !is_absolute_path(stored.file), &named,
                        resolved, faults)) {
            continue;
        }
        const unsigned long long padding = offsets[j] - written;
        written = offsets[j] + stored.size + 1 + stored.etag.size() + 1;
        std::vector<std::string> bytes, check;
        if (padding > 0) {
            bytes.push_back("\t.zero " + std::to_string(padding) + "\n");
        }
        if (stored.held != nullptr) {
            if (!bytes.empty()) {
                write_assembler_statement(output, bytes);
                bytes.clear();
            }
            write_held_bytes(output, *stored.held);
        } else if (stored.size > 0) {
            // A file cut short since: GNU as refuses the .incbin, a negative count stops
            // LLVM's. The count is taken from a numeric label before the file, which the
            // assembler keeps to itself and measures quickly, where one far back would cost
            // it time.
            const std::string count = std::to_string(stored.size);
            bytes.push_back("1:\t.incbin \"" + assembler_string_body(named) + "\", 0, " + count +
                            "\n");
            check.push_back("\t.fill (. - 1b) - " + count + ", 1, 0\n");
        }
        // In the assembler's text, which compilers and their caches see, unlike a C comment.
        check.push_back("\t.byte 0 /* xxh3-128 " + file.digest +
                        (stored.encoding == "identity" ? "" : " " + stored.encoding) + " */\n");
        check.push_back("\t.asciz \"" + assembler_string_body(stored.etag) + "\"\n");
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
    fputs("__asm__(CARRAY_EMBED_END);\n", output);
    fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n", label.c_str());
    return faults->empty();
}

} // namespace

bool write_assembled_part(FILE *output, const std::string &stem,
                          const std::vector<file_contents> &contents, unsigned alignment,
                          bool shared, bool paths_as_given, resolved_directories *resolved,
                          std::vector<std::string> *faults) {
    write_section_directives(output, stem);
    return write_assembled_files(output, stem, contents, alignment, shared, paths_as_given,
                                 resolved, faults);
}
