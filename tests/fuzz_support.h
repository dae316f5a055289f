#ifndef CARRAY_TESTS_FUZZ_SUPPORT_H
#define CARRAY_TESTS_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// What the fuzz targets share: a check that stops the run at a broken promise, and the input
// cut into fields.

inline void fuzz_check(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

// The input's bytes, cut at each `separator`, at most `most` fields.
inline std::vector<std::string> fuzz_fields(const uint8_t *data, size_t size, char separator,
                                            size_t most) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<char>(data[i]) == separator) {
            if (fields.size() == most) {
                break;
            }
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(data[i]);
        }
    }
    return fields;
}

#endif
