#ifndef CARRAY_DATA_FILE_H
#define CARRAY_DATA_FILE_H

#include "platform.h"

#include <map>
#include <string>

// The message for a data file that could not be opened.
std::string data_file_fault(const std::string &path, data_opening opening);

// The messages for a data file that can't be read, and for one whose length changed while it
// was read.
std::string unreadable_data_fault(const std::string &path);
std::string changed_data_fault(const std::string &path);

// Directories as given, each with its resolved absolute path, so that many files of one
// directory resolve it once.
using resolved_directories = std::map<std::string, std::string>;

// The absolute path of `path`, which the assembler reads wherever the build runs: its
// directory resolved, its own name kept, so that a link is named as itself. False when the
// directory can't be resolved, with `too_long` set when its path is too long for the host.
bool absolute_path(const std::string &path, std::string *absolute, resolved_directories *resolved,
                   bool *too_long);

#endif
