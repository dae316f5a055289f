#include "file_table_sources.h"
#include "array_declaration.h"
#include "data_digest.h"

#include <sys/stat.h>

namespace {

// `text` as a C string literal's body that holds every byte as it is: printable ASCII stands
// for itself, apart from the quote, the backslash and the question mark, which could start a
// trigraph; every other byte is a three-digit octal escape, which no following digit extends.
std::string c_string_body(const std::string &text) {
    std::string body;
    for (char character : text) {
        const unsigned char byte = static_cast<unsigned char>(character);
        if (byte == '"' || byte == '\\' || byte == '?') {
            body += '\\';
            body += character;
        } else if (byte >= 0x20 && byte < 0x7f) {
            body += character;
        } else {
            char escape[5];
            snprintf(escape, sizeof escape, "\\%03o", byte);
            body += escape;
        }
    }
    return body;
}

// `text` as the body of a string in the assembler: the quote and the backslash escaped, control
// characters in octal.
std::string assembler_string_body(const std::string &text) {
    std::string body;
    for (char character : text) {
        const unsigned char byte = static_cast<unsigned char>(character);
        if (byte == '"' || byte == '\\') {
            body += '\\';
            body += character;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[5];
            snprintf(escape, sizeof escape, "\\%03o", byte);
            body += escape;
        } else {
            body += character;
        }
    }
    return body;
}

// The length and digest of the file at `path`, in one pass.
bool digest_file(const std::string &path, data_digest *digest) {
    FILE *data = fopen(path.c_str(), "r");
    if (data == nullptr) {
        return false;
    }
    bool read = digest_data(data, digest);
    fclose(data);
    return read;
}

std::string data_symbol(const std::string &name, size_t index) {
    return "carray_" + name + "_" + std::to_string(index);
}

// The assembler's directives for the read-only section of each object format, as the compiler
// that builds the source sees the target.
void write_section_directives(FILE *output, const std::string &name) {
    fprintf(output,
            "#define CARRAY_EMBED_STRING(text) #text\n"
            "#define CARRAY_EMBED_EXPANDED(macro) CARRAY_EMBED_STRING(macro)\n"
            "#define CARRAY_EMBED_PREFIX CARRAY_EMBED_EXPANDED(__USER_LABEL_PREFIX__)\n"
            "#if defined(__APPLE__) && defined(__MACH__)\n"
            "#define CARRAY_EMBED_BEGIN \"\\t.section __TEXT,__const\\n\"\n"
            "#define CARRAY_EMBED_END \"\\t.text\\n\"\n"
            "#elif defined(_WIN32) || defined(__CYGWIN__)\n"
            "#define CARRAY_EMBED_BEGIN \"\\t.section .rdata,\\\"dr\\\"\\n\"\n"
            "#define CARRAY_EMBED_END \"\\t.text\\n\"\n"
            "#elif defined(__ELF__)\n"
            "#define CARRAY_EMBED_BEGIN \"\\t.pushsection .rodata.carray_%s,\\\"a\\\"\\n\"\n"
            "#define CARRAY_EMBED_END \"\\t.popsection\\n\"\n"
            "#else\n"
            "#error \"carray-embed: no assembler directives for this target; ask for carray's "
            "text instead: TEXT or CARRAY_EMBED_TEXT=ON with CMake, no --asm with "
            "carray-embed\"\n"
            "#define CARRAY_EMBED_BEGIN \"\"\n"
            "#define CARRAY_EMBED_END \"\"\n"
            "#endif\n"
            // The data's symbols are the table's own: local to its object, reached directly.
            "#if defined(__GNUC__) && !defined(_WIN32) && !defined(__CYGWIN__)\n"
            "#define CARRAY_EMBED_LOCAL __attribute__((visibility(\"hidden\")))\n"
            "#else\n"
            "#define CARRAY_EMBED_LOCAL\n"
            "#endif\n",
            name.c_str());
}

// Every file's bytes, each followed by a zero byte, by the assembler, in one block under one
// label that is not global, so that the index holds offsets and the source stays small: reading
// it is most of its compile time. The block is written by a statement every `files_per_statement`
// files, whose strings stay short, since GCC joins long runs of strings slowly. Each file's
// offset in the block goes into `offsets`, its size into `sizes`. False, naming the file in
// `fault`, when one can't be read.
bool write_assembled_files(FILE *output, const std::string &name, const table_files &table,
                           const std::vector<std::string> &absolute_files,
                           const std::string &alignment, std::vector<unsigned long long> *offsets,
                           std::vector<unsigned long long> *sizes, std::string *fault) {
    const size_t files_per_statement = 32;
    const std::string label = "carray_" + name;
    const unsigned long long align = alignment.empty() ? 1 : std::stoull(alignment);
    fputs("__asm__(CARRAY_EMBED_BEGIN\n", output);
    if (align > 1) {
        fprintf(output, "        \"\\t.balign %llu\\n\"\n", align);
    }
    fprintf(output, "        CARRAY_EMBED_PREFIX \"%s:\\n\"\n", label.c_str());
    unsigned long long offset = 0;
    for (size_t i = 0; i < table.files.size(); ++i) {
        data_digest digest;
        if (!digest_file(table.files[i].file, &digest)) {
            *fault = "can't read data file " + table.files[i].file;
            return false;
        }
        if (i > 0 && i % files_per_statement == 0) {
            fputs("        CARRAY_EMBED_END);\n__asm__(CARRAY_EMBED_BEGIN\n", output);
        }
        const unsigned long long padding = (align - offset % align) % align;
        if (padding > 0) {
            fprintf(output, "        \"\\t.zero %llu\\n\"\n", padding);
        }
        offset += padding;
        offsets->push_back(offset);
        sizes->push_back(digest.size);
        offset += digest.size;
        if (digest.size > 0) {
            // A file cut short since: GNU as refuses the .incbin, a negative count stops LLVM's.
            // The count is taken from a numeric label before the file, which the assembler
            // keeps to itself and measures quickly, where one far back would cost it time.
            fprintf(output,
                    "        \"1:\\t.incbin \\\"%s\\\", 0, %llu\\n\"\n"
                    "        \"\\t.fill (. - 1b) - %llu, 1, 0\\n\"\n",
                    c_string_body(assembler_string_body(absolute_files[i])).c_str(), digest.size,
                    digest.size);
        }
        // In the assembler's text, which compilers and their caches see, unlike a C comment.
        fprintf(output, "        \"\\t.byte 0 /* xxh3-128 %s */\\n\"\n", digest.hex);
        offset += 1;
    }
    fputs("        CARRAY_EMBED_END);\n", output);
    fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n", label.c_str());
    return true;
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

// One file's bytes and a zero byte as carray's text, a static array of the table's own.
bool write_text_file(FILE *output, const std::string &symbol, const std::string &file,
                     const std::string &alignment) {
    FILE *data = fopen(file.c_str(), "r");
    if (data == nullptr) {
        return false;
    }
    fputs(alignment.empty() ? "static const " : "CARRAY_EMBED_ALIGNED static const ", output);
    write_zero_terminated_declaration(data, output, symbol.c_str());
    bool read = ferror(data) == 0;
    fclose(data);
    return read;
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
        "/* How the `length` bytes at `key`, then `tail` when it is not NUL, order against the\n"
        "   stored `path`, as strcmp orders the bytes. */\n"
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
            "const struct carray_file *%s_find_n(const char *path, size_t length) {\n"
            "    size_t found = carray_%s_lower_bound(path, length, '\\0');\n"
            "    if (found < %s_count &&\n"
            "        carray_%s_compare(path, length, '\\0', %s_files[found].path) == 0) {\n"
            "        return &%s_files[found];\n"
            "    }\n"
            "    return NULL;\n"
            "}\n\n"
            "const struct carray_file *%s_find(const char *path) {\n"
            "    return %s_find_n(path, carray_%s_length(path));\n"
            "}\n\n",
            n, n, n, n, n, n, n, n, n);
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

bool write_file_table_source(FILE *output, const std::string &name, const table_files &table,
                             const std::vector<std::string> &absolute_files, bool assembly,
                             const std::string &alignment, std::string *fault) {
    fprintf(output,
            "/* Generated by carray-embed; do not edit. */\n"
            "#include \"%s.h\"\n"
            "\n"

            "#ifdef __cplusplus\n"
            "extern \"C\" {\n"
            "#endif\n"
            "\n",
            name.c_str());
    if (assembly) {
        write_section_directives(output, name);
    } else if (!alignment.empty()) {
        write_alignment_macro(output, alignment);
    }
    std::vector<unsigned long long> offsets, sizes;
    std::vector<std::string> data;
    if (assembly) {
        if (!write_assembled_files(output, name, table, absolute_files, alignment, &offsets, &sizes,
                                   fault)) {
            return false;
        }
        for (unsigned long long offset : offsets) {
            data.push_back("carray_" + name + " + " + std::to_string(offset));
        }
    }
    for (size_t i = 0; !assembly && i < table.files.size(); ++i) {
        const table_file &file = table.files[i];
        struct stat status;
        if (stat(file.file.c_str(), &status) != 0 ||
            !write_text_file(output, data_symbol(name, i), file.file, alignment)) {
            *fault = "can't read data file " + file.file;
            return false;
        }
        sizes.push_back(static_cast<unsigned long long>(status.st_size));
        data.push_back(data_symbol(name, i));
    }
    fputs("\n", output);
    write_index(output, name, table, data, sizes);
    write_lookups(output, name);
    fputs("\n#ifdef __cplusplus\n}\n#endif\n", output);
    return true;
}
