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

// One stored bytes and a zero byte after them as the array's entries. False, with a fault,
// when they can't be read or their length is not what was read before.
bool write_text_entries(FILE *output, const stored_bytes &stored,
                        std::vector<std::string> *faults) {
    if (stored.held != nullptr) {
        const unsigned char zero = 0;
        write_entries(output, stored.held->data(), stored.held->size());
        write_entries(output, &zero, 1);
        return true;
    }
    data_input data;
    if (!open_stored(stored, &data, faults)) {
        return false;
    }
    write_byte_entries(data.stream, output, true);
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
                     std::vector<std::string> *faults) {
    const std::string symbol = "carray_" + stem;
    if (alignment != 0) {
        write_alignment_macro(output, alignment);
    }
    if (shared) {
        // A const at namespace scope is C++'s own unit's, unless declared extern first.
        fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n", symbol.c_str());
    }
    fprintf(output, "%s%sconst unsigned char %s[] = {\n",
            alignment == 0 ? "" : "CARRAY_EMBED_ALIGNED ", shared ? "" : "static ", symbol.c_str());
    const std::vector<const file_contents *> files = part_files(contents);
    const std::vector<unsigned long long> offsets = stored_offsets(files, alignment);
    const std::vector<stored_place> layout = stored_layout(files);
    unsigned long long written = 0;
    for (size_t j = 0; j < layout.size() && faults->empty(); ++j) {
        const stored_bytes &stored = contents[layout[j].file].stored[layout[j].variant];
        write_zero_entries(output, offsets[j] - written);
        write_text_entries(output, stored, faults);
        write_entries(output, reinterpret_cast<const unsigned char *>(stored.etag.c_str()),
                      stored.etag.size() + 1);
        written = offsets[j] + stored.size + 1 + stored.etag.size() + 1;
    }
    fputs("};\n", output);
    return faults->empty();
}
