#ifndef CARRAY_GLOB_MATCH_H
#define CARRAY_GLOB_MATCH_H

#include <string>

// Whether `text` matches the glob `pattern`, as fnmatch(3) with no flags decides it in the C
// locale, the same on every host: `*` and `?` match any bytes, `/` and a leading `.` included;
// a bracket expression matches one byte, with `!` or `^` to negate, ranges by byte value, the
// classes `[:alpha:]` and the rest, `[=c=]` and `[.c.]`; a `[` without its `]` is itself; a
// backslash makes the next byte itself, and a pattern that ends in one matches nothing.
bool glob_matches(const std::string &pattern, const std::string &text);

#endif
