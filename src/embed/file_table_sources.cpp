#include "file_table_sources.h"
#include "array_declaration.h"
#include "assembly_sections.h"
#include "data_digest.h"
#include "data_file.h"
#include "string_escapes.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// The length and digest of the file at `path`, in one pass; false, with a fault, when it can't
// be read or its length changes meanwhile.
bool digest_file(const std::string &path, data_digest *digest, std::vector<std::string> *faults) {
    data_input data;
    std::string fault;
    if (!open_data(path, &data, &fault)) {
        faults->push_back(fault);
        return false;
    }
    digest_data(data.stream, digest);
    if (!close_data(&data, digest->size, &fault)) {
        faults->push_back(fault);
        return false;
    }
    return true;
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

std::string data_symbol(const std::string &name, size_t index) {
    return "carray_" + name + "_" + std::to_string(index);
}

// The read-only section of each object format, and the data's symbols: the table's own, local
// to its object, reached directly.
void write_section_directives(FILE *output, const std::string &name) {
    write_section_chain(output, ".rodata.carray_" + name, true, nullptr);
    fputs("#if defined(__GNUC__) && !defined(_WIN32) && !defined(__CYGWIN__)\n"
          "#define CARRAY_EMBED_LOCAL __attribute__((visibility(\"hidden\")))\n"
          "#else\n"
          "#define CARRAY_EMBED_LOCAL\n"
          "#endif\n",
          output);
}

// Writes one top-level statement of the assembler's `lines`. A C89 compiler takes a string of
// up to 509 characters, joined pieces included, so each statement stays short.
void write_assembler_statement(FILE *output, const std::vector<std::string> &lines) {
    fputs("__asm__(", output);
    for (size_t i = 0; i < lines.size(); ++i) {
        fprintf(output, "%s\"%s\"", i == 0 ? "" : "\n        ", c_string_body(lines[i]).c_str());
    }
    fputs(");\n", output);
}

// Every file's bytes, each followed by a zero byte, by the assembler, in one block under one
// label that is not global, so that the index holds offsets and the source stays small: reading
// it is most of its compile time. Each file's statements come in turn: the statements of one
// block stay together, since they are all the compiler's top-level assembly. Each file's offset
// in the block goes into `offsets`, its size into `sizes`. False, with a fault for each file
// that can't be read, or whose path the assembler can't open.
bool write_assembled_files(FILE *output, const std::string &name, const table_files &table,
                           const std::string &alignment, std::vector<unsigned long long> *offsets,
                           std::vector<unsigned long long> *sizes,
                           std::vector<std::string> *faults) {
    const size_t longest_string = 509;
    const std::string label = "carray_" + name;
    const unsigned long long align = alignment.empty() ? 1 : std::stoull(alignment);
    fputs("__asm__(CARRAY_EMBED_BEGIN\n", output);
    if (align > 1) {
        fprintf(output, "        \"\\t.balign %llu\\n\"\n", align);
    }
    fprintf(output, "        CARRAY_EMBED_PREFIX \"%s:\\n\");\n", label.c_str());
    resolved_directories resolved;
    unsigned long long offset = 0;
    for (const table_file &file : table.files) {
        std::string absolute;
        data_digest digest;
        if (!assembler_path(file.file, &absolute, &resolved, faults) ||
            !digest_file(file.file, &digest, faults)) {
            continue;
        }
        const unsigned long long padding = (align - offset % align) % align;
        offset += padding;
        offsets->push_back(offset);
        sizes->push_back(digest.size);
        offset += digest.size + 1;
        std::vector<std::string> bytes, check;
        if (padding > 0) {
            bytes.push_back("\t.zero " + std::to_string(padding) + "\n");
        }
        if (digest.size > 0) {
            // A file cut short since: GNU as refuses the .incbin, a negative count stops LLVM's.
            // The count is taken from a numeric label before the file, which the assembler
            // keeps to itself and measures quickly, where one far back would cost it time.
            const std::string count = std::to_string(digest.size);
            bytes.push_back("1:\t.incbin \"" + assembler_string_body(absolute) + "\", 0, " + count +
                            "\n");
            check.push_back("\t.fill (. - 1b) - " + count + ", 1, 0\n");
        }
        // In the assembler's text, which compilers and their caches see, unlike a C comment.
        check.push_back(std::string("\t.byte 0 /* xxh3-128 ") + digest.hex + " */\n");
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

void write_alignment_macro(FILE *output, const std::string &alignment) {
    fprintf(output,
            "#if defined(_MSC_VER) && !defined(__clang__)\n"
            "#define CARRAY_EMBED_ALIGNED __declspec(align(%s))\n"
            "#else\n"
            "#define CARRAY_EMBED_ALIGNED __attribute__((aligned(%s)))\n"
            "#endif\n",
            alignment.c_str(), alignment.c_str());
}

// One file's bytes and a zero byte as carray's text, a static array of the table's own; its
// size, the count of bytes read, into `size`. False, with a fault, when it can't be read or its
// length changes meanwhile.
bool write_text_file(FILE *output, const std::string &symbol, const std::string &file,
                     const std::string &alignment, unsigned long long *size,
                     std::vector<std::string> *faults) {
    data_input data;
    std::string fault;
    if (!open_data(file, &data, &fault)) {
        faults->push_back(fault);
        return false;
    }
    *size = data.size;
    fputs(alignment.empty() ? "static const " : "CARRAY_EMBED_ALIGNED static const ", output);
    write_zero_terminated_declaration(data.stream, output, symbol.c_str());
    // A failed write stops nothing, and is reported as the write's failure.
    const unsigned long long read = ferror(output) ? data.size : stream_position(data.stream);
    if (!close_data(&data, read, &fault)) {
        faults->push_back(fault);
        return false;
    }
    return true;
}

// The sorted index. An empty table still has one element, since C89 and C++98 take no empty
// initializer; the count says there is none.
void write_index(FILE *output, const std::string &name, const table_files &table,
                 const std::vector<std::string> &data,
                 const std::vector<unsigned long long> &sizes) {
    const char *table_name = name.c_str();
    if (table.files.empty()) {
        fprintf(output, "const struct carray_file %s_files[1] = {{0, 0, 0}};\n", table_name);
    } else {
        fprintf(output, "const struct carray_file %s_files[] = {\n", table_name);
        for (size_t i = 0; i < table.files.size(); ++i) {
            fprintf(output, "    {\"%s\", %s, %llu},\n", c_string_body(table.files[i].path).c_str(),
                    data[i].c_str(), sizes[i]);
        }
        fputs("};\n", output);
    }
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
    fprintf(output,
            "const struct carray_file *%s_list(const char *directory, size_t *count) {\n"
            "    size_t length = carray_%s_length(directory), first, last;\n"
            "    while (length > 0 && directory[length - 1] == '/') {\n"
            "        --length;\n"
            "    }\n"
            "    if (length == 0) {\n"
            "        *count = %s_count;\n"
            "        return %s_files;\n"
            "    }\n"
            "    first = carray_%s_lower_bound(directory, length, '/');\n"
            "    for (last = first; last < %s_count &&\n"
            "                       carray_%s_compare(directory, length, '/', %s_files[last].path) "
            "== 0;\n"
            "         ++last) {\n"
            "    }\n"
            "    *count = last - first;\n"
            "    return %s_files + first;\n"
            "}\n",
            n, n, n, n, n, n, n, n, n);
}

} // namespace

void write_file_table_header(FILE *output, const std::string &name) {
    const char *n = name.c_str();
    fprintf(
        output,
        "/* Generated by carray-embed; do not edit. */\n"
        "#ifndef CARRAY_EMBED_FILES_%s_H\n"
        "#define CARRAY_EMBED_FILES_%s_H\n"
        "\n"
        "#include <stddef.h>\n"
        "\n"
        "/* One embedded file: its path in the table, its bytes, followed by one zero byte that\n"
        "   `size` does not count, and their number. The same in every table's header. */\n"
        "#ifndef CARRAY_FILE_DEFINED\n"
        "#define CARRAY_FILE_DEFINED\n"
        "struct carray_file {\n"
        "    const char *path;\n"
        "    const unsigned char *data;\n"
        "    size_t size;\n"
        "};\n"
        "#endif\n"
        "\n"
        "#ifdef __cplusplus\n"
        "extern \"C\" {\n"
        "#endif\n"
        "\n"
        "/* The file at exactly `path`, or NULL. */\n"
        "const struct carray_file *%s_find(const char *path);\n"
        "/* The same for the `length` bytes at `path`, which need no NUL after them. */\n"
        "const struct carray_file *%s_find_n(const char *path, size_t length);\n"
        "/* The files below `directory` (\"\" for all), in path order: `*count` of them. */\n"
        "const struct carray_file *%s_list(const char *directory, size_t *count);\n"
        "/* Every file, in path order, the order of the bytes. */\n"
        "extern const struct carray_file %s_files[];\n"
        "extern const size_t %s_count;\n"
        "\n"
        "#ifdef __cplusplus\n"
        "}\n"
        "#endif\n"
        "\n"
        "#endif\n",
        n, n, n, n, n, n, n);
}

bool write_file_table_object(FILE *object, const std::string &name, const table_files &table,
                             coff_machine machine, const std::string &alignment,
                             table_object_layout *layout, std::vector<std::string> *faults) {
    const unsigned long long align = alignment.empty() ? 1 : std::stoull(alignment);
    coff_array array = {machine, "carray_" + name + "_data", true, false,
                        static_cast<unsigned>(align > 16 ? align : 16)};
    // The headers come before the bytes but hold their length: written once the bytes are, in
    // the place kept for them, so that each file is opened and read once.
    begin_coff_object(object, array, 0);
    unsigned long long length = 0;
    for (const table_file &file : table.files) {
        data_input data;
        std::string fault;
        if (!open_data(file.file, &data, &fault)) {
            faults->push_back(fault);
            return false;
        }
        const unsigned long long padding = (align - length % align) % align;
        if (!coff_object_fits(array, length + padding + data.size + 1)) {
            fclose(data.stream);
            faults->push_back("the files of table " + name +
                              " are more than a COFF object holds (4 GiB with its headers and "
                              "symbols)");
            return false;
        }
        for (unsigned long long i = 0; i < padding; ++i) {
            fputc(0, object);
        }
        length += padding;
        const unsigned long long count = copy_coff_bytes(data.stream, object, data.size);
        if (!close_data(&data, ferror(object) ? data.size : count, &fault)) {
            faults->push_back(fault);
            return false;
        }
        fputc(0, object);
        layout->offsets.push_back(length);
        layout->sizes.push_back(data.size);
        length += data.size + 1;
    }
    end_coff_object(object, array, length);
    if (fseek(object, 0, SEEK_SET) != 0) {
        faults->push_back("can't write the object of table " + name + ": " + strerror(errno));
        return false;
    }
    begin_coff_object(object, array, length);
    return true;
}

bool write_file_table_source(FILE *output, const std::string &name, const table_files &table,
                             table_route route, const std::string &alignment,
                             const table_object_layout &layout, std::vector<std::string> *faults) {
    fprintf(output,
            "/* Generated by carray-embed; do not edit. */\n"
            "#include \"%s.h\"\n"
            "\n"
            "#ifdef __cplusplus\n"
            "extern \"C\" {\n"
            "#endif\n"
            "\n",
            name.c_str());
    std::vector<unsigned long long> offsets, sizes;
    std::vector<std::string> data;
    if (route == assembled_table) {
        write_section_directives(output, name);
        write_assembled_files(output, name, table, alignment, &offsets, &sizes, faults);
        for (unsigned long long offset : offsets) {
            data.push_back("carray_" + name + " + " + std::to_string(offset));
        }
    } else if (route == object_table) {
        fprintf(output, "extern const unsigned char carray_%s_data[];\n", name.c_str());
        for (unsigned long long offset : layout.offsets) {
            data.push_back("carray_" + name + "_data + " + std::to_string(offset));
        }
        sizes = layout.sizes;
    } else {
        if (!alignment.empty()) {
            write_alignment_macro(output, alignment);
        }
        for (size_t i = 0; i < table.files.size(); ++i) {
            unsigned long long size = 0;
            if (write_text_file(output, data_symbol(name, i), table.files[i].file, alignment, &size,
                                faults)) {
                sizes.push_back(size);
                data.push_back(data_symbol(name, i));
            }
        }
    }
    if (!faults->empty()) {
        return false;
    }
    fputs("\n", output);
    write_index(output, name, table, data, sizes);
    write_lookups(output, name);
    fputs("\n#ifdef __cplusplus\n}\n#endif\n", output);
    return true;
}
