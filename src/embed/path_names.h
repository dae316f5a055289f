#ifndef CARRAY_PATH_NAMES_H
#define CARRAY_PATH_NAMES_H

#include <string>

// How a host compares resolved paths: on POSIX byte for byte, with `/` between the parts; on
// Windows with `/` and `\` as one separator and an ASCII letter in either case as one, drive
// letters included. Other letters are compared as they are, so that a path given in another
// case than the folder's is refused, never taken for another file.
enum path_rules { posix_paths, windows_paths };

// Whether `first` and `second` name one place.
bool paths_are_same(path_rules rules, const std::string &first, const std::string &second);

// Whether `path` is `folder` or lies below it.
bool path_lies_within(path_rules rules, const std::string &path, const std::string &folder);

#endif
