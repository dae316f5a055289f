// The lock's record, which anyone who writes in the output folder may have planted: what is
// taken is only ever names of temporaries, alone in their folder, and reads back as the text.
#include "fuzz_support.h"
#include "lock_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> entries;
    if (!parse_record(text, &entries)) {
        return 0;
    }
    std::string written;
    for (const std::string &entry : entries) {
        fuzz_check(entry.find_first_of("/\\") == std::string::npos, "a name alone");
        fuzz_check(entry != "." && entry != "..", "no folder's own name");
        fuzz_check(entry.size() > 1 && entry[0] == '.', "a hidden name");
        bool made = false;
        const size_t suffix = entry.rfind(".carray-embed-new");
        fuzz_check(suffix != std::string::npos && suffix > 1, "a temporary's suffix");
        for (int attempt = 1; attempt <= most_attempts && !made; ++attempt) {
            made = entry == temporary_name(entry.substr(1, suffix - 1), attempt);
        }
        fuzz_check(made, "a name carray-embed makes");
        written += entry + '\0';
    }
    fuzz_check(written == text, "the names are the text");
    // Of the outputs of one run, a name is a temporary of one output at most, unless two of
    // their names are one.
    for (const std::string &entry : entries) {
        int outputs = 0;
        for (const char *output : {"arr.h", "arr.c", "arr.cpp", "arr.obj", "t.d"}) {
            outputs += is_temporary_of(entry, output) ? 1 : 0;
        }
        fuzz_check(outputs <= 1, "one output's temporary");
    }
    return 0;
}
