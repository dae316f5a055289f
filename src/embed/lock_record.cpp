/*
 * Builds the names of temporaries, and recognises one by building the candidates again and
 * comparing them whole. parse_record cuts a text at its NUL bytes and puts each piece through
 * is_temporary_name, which takes the output's name out of the entry and has is_temporary_of check
 * the two against each other.
 */
#include "lock_record.h"

namespace {

const char temporary_suffix[] = ".carray-embed-new";

// Whether `entry` has the form of a temporary's name, whatever its output: a hidden name in its
// folder, with no separator, ending in the suffix and an attempt.
bool is_temporary_name(const std::string &entry) {
    if (entry.size() < 2 || entry[0] != '.' || entry.find_first_of("/\\") != std::string::npos) {
        return false;
    }
    const size_t suffix = entry.rfind(temporary_suffix);
    // At 1 the output's name would be empty. `.a.js.carray-embed-new-2` gives 5, and so `a.js`.
    if (suffix == std::string::npos || suffix == 1) {
        return false;
    }
    return is_temporary_of(entry, entry.substr(1, suffix - 1));
}

} // namespace

std::string temporary_name(const std::string &output_name, int attempt) {
    const std::string first = "." + output_name + temporary_suffix;
    return attempt == 1 ? first : first + "-" + std::to_string(attempt);
}

bool is_temporary_of(const std::string &entry, const std::string &output_name) {
    const std::string first = temporary_name(output_name, 1);
    if (entry.compare(0, first.size(), first) != 0) {
        return false;
    }
    // An ending such as `-1`, `-02` or `-101` equals no name built here.
    for (int attempt = 1; attempt <= most_attempts; ++attempt) {
        if (entry == temporary_name(output_name, attempt)) {
            return true;
        }
    }
    return false;
}

bool parse_record(const std::string &text, std::vector<std::string> *entries) {
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            return false;
        }
        // Added before its check, so a refused name is in `entries` too when this returns false.
        entries->push_back(text.substr(start, end - start));
        if (!is_temporary_name(entries->back())) {
            return false;
        }
        start = end + 1;
    }
    return true;
}
