// The glob matcher for --exclude decides as fnmatch(3) with no flags in the C locale: a
// pattern, a NUL byte, then the text.
#include "fuzz_support.h"
#include "glob_match.h"

#include <fnmatch.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> fields = fuzz_fields(data, size, '\0', 2);
    if (fields.size() != 2) {
        return 0;
    }
    const bool ours = glob_matches(fields[0], fields[1]);
    const bool theirs = fnmatch(fields[0].c_str(), fields[1].c_str(), 0) == 0;
    fuzz_check(ours == theirs, "glob_matches decides as fnmatch");
    return 0;
}
