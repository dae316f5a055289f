/*
 * Compares two paths character by character under the rules of the host that is passed in, without
 * touching the file system. Nothing is normalised: `.`, `..` and doubled separators count as they
 * stand, so the paths must come resolved.
 */
#include "path_names.h"

namespace {

bool is_separator(path_rules rules, char character) {
    return character == '/' || (rules == windows_paths && character == '\\');
}

char folded(path_rules rules, char character) {
    if (rules == windows_paths && character >= 'A' && character <= 'Z') {
        return static_cast<char>(character - 'A' + 'a');
    }
    return character;
}

bool same_character(path_rules rules, char first, char second) {
    if (is_separator(rules, first) || is_separator(rules, second)) {
        return is_separator(rules, first) && is_separator(rules, second);
    }
    return folded(rules, first) == folded(rules, second);
}

// Whether the first `length` characters of both paths name the same.
bool same_start(path_rules rules, const std::string &first, const std::string &second,
                size_t length) {
    // `length` must not exceed either path's size; both callers check sizes before they call.
    for (size_t i = 0; i < length; ++i) {
        if (!same_character(rules, first[i], second[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool paths_are_same(path_rules rules, const std::string &first, const std::string &second) {
    return first.size() == second.size() && same_start(rules, first, second, first.size());
}

bool path_lies_within(path_rules rules, const std::string &path, const std::string &folder) {
    if (folder.empty() || path.size() < folder.size() ||
        !same_start(rules, path, folder, folder.size())) {
        return false;
    }
    // After an equal start, the folder's name must end there too: `/a/bc` is not within `/a/b`, as
    // `c` follows. A root such as `/` already ends in its separator.
    return path.size() == folder.size() || is_separator(rules, folder.back()) ||
           is_separator(rules, path[folder.size()]);
}
