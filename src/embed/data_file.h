#ifndef CARRAY_DATA_FILE_H
#define CARRAY_DATA_FILE_H

#include "platform.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The one way in for a data file's bytes, on every route: opened without waiting on it, refused
// unless it is a regular file, its length taken at the open and checked against what was read.

struct data_input {
    std::string path;
    FILE *stream = nullptr;
    unsigned long long size = 0; // its length when it was opened
};

// Opens the data file at `path`; false, with `fault` saying why, when it can't be read or is
// no regular file.
bool open_data(const std::string &path, data_input *input, std::string *fault);

// Closes `input` once it was read to its end, `count` bytes in all; false, with `fault` saying
// why, when a read failed or the file's length changed meanwhile.
bool close_data(data_input *input, unsigned long long count, std::string *fault);

// The whole of the data file at `path`, read as open_data and close_data read it; false, with
// `fault` saying why, when it can't be.
bool read_data(const std::string &path, std::vector<unsigned char> *bytes, std::string *fault);

// The message for a data file that can't be read, with the system's reason when there is one.
std::string unreadable_data_fault(const std::string &path, const std::string &reason = "");

// Directories as given, each with its resolved absolute path, so that many files of one
// directory resolve it once.
using resolved_directories = std::map<std::string, std::string>;

// The absolute path of `path`, which the assembler reads wherever the build runs: its
// directory resolved, its own name kept, so that a link is named as itself. False when the
// directory can't be resolved, with `too_long` set when its path is too long for the host.
bool absolute_path(const std::string &path, std::string *absolute, resolved_directories *resolved,
                   bool *too_long);

#endif
