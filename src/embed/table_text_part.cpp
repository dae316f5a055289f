/*
 * Writes a table's files as C source: a byte array for each stored form of a file, and the
 * metadata records that point at such arrays. write_text_part collects the arrays' names in `data`
 * in layout order, and write_c_metadata finds a name only by its index there, so both need the
 * same contents in the same order. A file that fails adds no name, which shifts the later ones, so
 * `data` is usable only after success.
 */
#include "array_declaration.h"
#include "platform.h"
#include "string_escapes.h"
#include "table_writing.h"

namespace {

// Clang also defines _MSC_VER when it targets MSVC but takes the attribute form, so it is sent to
// the second branch.
void write_alignment_macro(FILE *output, unsigned alignment) {
    fprintf(output,
            "#if defined(_MSC_VER) && !defined(__clang__)\n"
            "#define CARRAY_EMBED_ALIGNED __declspec(align(%u))\n"
            "#else\n"
            "#define CARRAY_EMBED_ALIGNED __attribute__((aligned(%u)))\n"
            "#endif\n",
            alignment, alignment);
}

// One file's stored bytes and a zero byte as carray's text, an array of the table's own:
// static, or `shared` with the table's index. False, with a fault, when they can't be read or
// their length is not what was read before.
bool write_text_file(FILE *output, const std::string &symbol, const stored_bytes &stored,
                     unsigned alignment, bool shared, std::vector<std::string> *faults) {
    data_input data;
    if (!open_stored(stored, &data, faults)) {
        return false;
    }
    if (shared) {
        // A const at namespace scope is C++'s own unit's, unless declared extern first.
        fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n", symbol.c_str());
    }
    // The macro exists only when the alignment isn't 0, so it must not be named otherwise.
    fputs(alignment == 0 ? "" : "CARRAY_EMBED_ALIGNED ", output);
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

} // namespace

bool write_text_part(FILE *output, const std::string &stem,
                     const std::vector<file_contents> &contents, unsigned alignment, bool shared,
                     std::vector<std::string> *data, std::vector<std::string> *declarations,
                     std::vector<std::string> *faults) {
    if (alignment != 0) {
        write_alignment_macro(output, alignment);
    }
    for (const stored_place &at : stored_layout(contents)) {
        // The number is the count of names so far, so `data` must start empty: two files of stem t
        // become carray_t_0 and carray_t_1, and the first coding carray_t_2.
        const std::string symbol = "carray_" + stem + "_" + std::to_string(data->size());
        // A fault doesn't end the loop, so one run reports each file that fails.
        if (write_text_file(output, symbol, contents[at.file].stored[at.variant], alignment, shared,
                            faults)) {
            data->push_back(symbol);
        }
        if (at.variant == 0) {
            declarations->push_back("extern const unsigned char " + symbol +
                                    "[] CARRAY_EMBED_LOCAL;");
        }
    }
    // A fault already in the list on entry makes this false too.
    return faults->empty();
}

void write_c_metadata(FILE *output, const std::string &name,
                      const std::vector<file_contents> &contents,
                      const std::vector<std::string> &data, bool shared) {
    const char *table_name = name.c_str();
    fprintf(output, "static const struct carray_variant carray_%s_variants[] = {\n", table_name);
    // Codings follow all the files' own bytes in `data`. With two codings for file 0 and one for
    // file 1, the rows take names 0, 2, 3, then 1, 4.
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
    // Where a file's rows start in the variants array: in that example file 0 gets + 0 with 3 rows
    // and file 1 gets + 3 with 2.
    size_t first = 0;
    for (const file_contents &file : contents) {
        fprintf(output, "    {\"%s\", \"%s\", carray_%s_variants + %zu, %zu},\n",
                c_string_body(file.stored[0].etag).c_str(), c_string_body(file.media_type).c_str(),
                table_name, first, file.stored.size());
        first += file.stored.size();
    }
    fputs("};\n", output);
}
