#ifndef CARRAY_DATA_FILE_H
#define CARRAY_DATA_FILE_H

#include <cstdio>
#include <map>
#include <string>

// A data file as carray-embed reads it: a regular file, opened without waiting on it, so that a
// FIFO or a device is refused at once. At any depth: a path longer than PATH_MAX is opened a
// part at a time.
enum data_opening { data_opened, data_unreadable, data_not_regular };

// Opens `path` as open(2) does, the leading folders first while it is too long to name at once.
int open_at_any_depth(const std::string &path, int flags);

data_opening open_data_file(const std::string &path, FILE **stream, unsigned long long *size);

// The message for a data file that could not be opened.
std::string data_file_fault(const std::string &path, data_opening opening);

// Directories as given, each with its resolved absolute path ("" for the root), so that many
// files of one directory resolve it once.
using resolved_directories = std::map<std::string, std::string>;

// The absolute path of `path`, which the assembler reads wherever the build runs: its
// directory resolved, its own name kept, so that a link is named as itself. False when the
// directory can't be resolved.
bool absolute_path(const std::string &path, std::string *absolute, resolved_directories *resolved);

#endif
