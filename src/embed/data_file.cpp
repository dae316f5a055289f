#include "data_file.h"

std::string data_file_fault(const std::string &path, data_opening opening) {
    if (opening == data_not_regular) {
        return "data file " + path + " is not a regular file";
    }
    return unreadable_data_fault(path);
}

std::string unreadable_data_fault(const std::string &path) {
    return "can't read data file " + path;
}

std::string changed_data_fault(const std::string &path) {
    return "data file " + path + " changed while it was read";
}

bool absolute_path(const std::string &path, std::string *absolute, resolved_directories *resolved,
                   bool *too_long) {
    *too_long = false;
    size_t separator = last_separator(path);
    std::string directory = separator == std::string::npos ? "." : path.substr(0, separator + 1);
    resolved_directories::iterator found = resolved->find(directory);
    if (found == resolved->end()) {
        std::string real;
        if (!resolve_directory(directory, &real, too_long)) {
            return false;
        }
        // The root's separator is the join's.
        if (!real.empty() && real.back() == native_separator) {
            real.pop_back();
        }
        found = resolved->emplace(directory, real).first;
    }
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    *absolute = found->second + native_separator + name;
    return true;
}
