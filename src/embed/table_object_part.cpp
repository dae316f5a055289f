#include "file_table_sources.h"
#include "table_writing.h"

#include <cerrno>
#include <cstring>

namespace {

// The bytes of `input`, opened, copied into `object`, and closed; false, with `fault`, where a
// read failed or the length changed.
bool copy_stored(data_input *input, FILE *object, std::string *fault) {
    const unsigned long long count = copy_coff_bytes(input->stream, object, input->size);
    return close_data(input, ferror(object) ? input->size : count, fault);
}

} // namespace

bool write_file_table_object(FILE *object, const std::string &stem,
                             const std::vector<file_contents> &contents, coff_machine machine,
                             unsigned alignment, std::vector<std::string> *faults) {
    const std::string symbol = "carray_" + stem + "_data";
    coff_array array = {machine, symbol, true, false, alignment > 16 ? alignment : 16};
    // The headers come before the bytes but hold their length: written once the bytes are, in
    // the place kept for them, so that each file is opened and read once.
    begin_coff_object(object, array, 0);
    // Each stored bytes is followed by a zero byte and its entity-tag, as stored_offsets lays
    // them out.
    const std::vector<const file_contents *> files = part_files(contents);
    const std::vector<unsigned long long> offsets = stored_offsets(files, alignment);
    const std::vector<stored_place> layout = stored_layout(files);
    unsigned long long length = 0;
    for (size_t j = 0; j < layout.size(); ++j) {
        const stored_bytes &stored = contents[layout[j].file].stored[layout[j].variant];
        data_input input;
        if (stored.held != nullptr) {
            input.size = stored.held->size();
        } else if (!open_stored(stored, &input, faults)) {
            return false;
        }
        const unsigned long long padding = offsets[j] - length;
        const unsigned long long tagged = input.size + 1 + stored.etag.size() + 1;
        if (!coff_object_fits(array, length + padding + tagged)) {
            if (input.stream != nullptr) {
                fclose(input.stream);
            }
            faults->push_back("the files of table " + stem +
                              " are more than a COFF object holds (4 GiB with its headers "
                              "and symbols)");
            return false;
        }
        for (unsigned long long i = 0; i < padding; ++i) {
            fputc(0, object);
        }
        length += padding;
        std::string fault;
        if (stored.held != nullptr) {
            fwrite(stored.held->data(), 1, stored.held->size(), object);
        } else if (!copy_stored(&input, object, &fault)) {
            faults->push_back(fault);
            return false;
        }
        fputc(0, object);
        fwrite(stored.etag.c_str(), 1, stored.etag.size() + 1, object);
        length += tagged;
    }
    end_coff_object(object, array, length);
    if (fseek(object, 0, SEEK_SET) != 0) {
        faults->push_back("can't write the object of table " + stem + ": " + strerror(errno));
        return false;
    }
    begin_coff_object(object, array, length);
    return true;
}
