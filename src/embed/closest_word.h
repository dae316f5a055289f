#ifndef CARRAY_CLOSEST_WORD_H
#define CARRAY_CLOSEST_WORD_H

#include <string>
#include <vector>

// The word of `words` that `given` most likely misspells: one that it begins with (as
// "--nul-terminated" begins with "--nul"), or one within a typo or two of it. Empty when none is.
std::string closest_word(const std::string &given, const std::vector<std::string> &words);

#endif
