#ifndef CARRAY_LOCK_RECORD_H
#define CARRAY_LOCK_RECORD_H

#include <string>
#include <vector>

// The record in a lock of carray-embed's: the name of each temporary that the run holding it
// has begun, alone, without its folder, each ended by a NUL byte. The record is read back by a
// later run, and may have been written by anyone who can write in the output folder: it is
// taken only as carray-embed writes it, and a name in it only ever names a temporary.

// The names one output's temporary takes, when others are there already.
const int most_attempts = 100;

// The name of the temporary of the output named `output_name` at its `attempt`, from 1:
// `.<output_name>.carray-embed-new`, then `-2` and on after it.
std::string temporary_name(const std::string &output_name, int attempt);

// Whether `entry` is the temporary of the output named `output_name`, at any attempt.
bool is_temporary_of(const std::string &entry, const std::string &output_name);

// The names that `text` holds; false when it holds anything but temporaries' names, each ended
// by a NUL byte, which no run of carray-embed wrote.
bool parse_record(const std::string &text, std::vector<std::string> *entries);

#endif
