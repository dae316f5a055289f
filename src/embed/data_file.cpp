/*
 * Opens, reads and closes data files, turning failures into messages, and makes their paths
 * absolute. open_data records the length that close_data later compares with the count actually
 * read, and read_data runs the two around a single read.
 */
#include "data_file.h"

#include <cerrno>
#include <cstring>

bool open_data(const std::string &path, data_input *input, std::string *fault) {
    input->path = path;
    switch (open_regular_file(path, &input->stream, &input->size)) {
    case data_opened:
        return true;
    case data_not_regular:
        *fault = "data file " + path + " is not a regular file";
        return false;
    case data_unreadable:
        // Leaves the switch for the message below, which takes the system's reason for the failed
        // open.
        break;
    }
    *fault = unreadable_data_fault(path, system_reason());
    return false;
}

bool close_data(data_input *input, unsigned long long count, std::string *fault) {
    const bool read = ferror(input->stream) == 0;
    // Taken before fclose, which may change errno.
    const std::string reason = read ? "" : strerror(errno);
    fclose(input->stream);
    input->stream = nullptr;
    if (!read) {
        *fault = unreadable_data_fault(input->path, reason);
    } else if (count != input->size) {
        *fault = "data file " + input->path + " changed while it was read";
    }
    return read && count == input->size;
}

bool read_data(const std::string &path, std::vector<unsigned char> *bytes, std::string *fault) {
    data_input data;
    if (!open_data(path, &data, fault)) {
        return false;
    }
    // One byte more than the length taken at the open, so that a file that grew shows.
    bytes->resize(data.size + 1);
    // A file of 10 bytes that grew to 12 gives 11 here, which close_data finds unequal to 10.
    const size_t count = fread(bytes->data(), 1, bytes->size(), data.stream);
    bytes->resize(count);
    return close_data(&data, count, fault);
}

std::string unreadable_data_fault(const std::string &path, const std::string &reason) {
    return "can't read data file " + path + (reason.empty() ? "" : ": " + reason);
}

bool absolute_path(const std::string &path, std::string *absolute, resolved_directories *resolved,
                   bool *too_long) {
    *too_long = false;
    size_t separator = last_separator(path);
    // The separator stays on, so that "/a.bin" has the directory "/" and not an empty one. A bare
    // name is looked up in ".".
    std::string directory = separator == std::string::npos ? "." : path.substr(0, separator + 1);
    resolved_directories::iterator found = resolved->find(directory);
    if (found == resolved->end()) {
        std::string real;
        if (!resolve_directory(directory, &real, too_long)) {
            // A failure is not stored, so the next file of that directory tries again.
            return false;
        }
        // The root's separator is the join's.
        if (!real.empty() && real.back() == native_separator) {
            // "/" becomes "", and the join below then gives "/a.bin" instead of "//a.bin".
            real.pop_back();
        }
        found = resolved->emplace(directory, real).first;
    }
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    *absolute = found->second + native_separator + name;
    return true;
}
