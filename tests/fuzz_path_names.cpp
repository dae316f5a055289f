// How resolved paths compare, by POSIX's rules and by Windows': the first byte picks the rules,
// then two paths separated by a NUL byte.
#include "fuzz_support.h"
#include "path_names.h"

namespace {

// Only ASCII letters change; bytes from 0x80 up stay as they are, so the case check below asks
// nothing about them.
std::string upper(const std::string &text) {
    std::string result = text;
    for (char &character : result) {
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 'a' + 'A');
        }
    }
    return result;
}

std::string with_backslashes(const std::string &text) {
    std::string result = text;
    for (char &character : result) {
        character = character == '/' ? '\\' : character;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte is read next, and `size - 1` would wrap around at zero.
    if (size == 0) {
        return 0;
    }
    const path_rules rules = data[0] % 2 == 0 ? posix_paths : windows_paths;
    const std::vector<std::string> fields = fuzz_fields(data + 1, size - 1, '\0', 2);
    const std::string a = fields[0];
    // With no NUL in the input there is one field, and `b` is empty.
    const std::string b = fields.size() > 1 ? fields[1] : "";
    fuzz_check(paths_are_same(rules, a, a), "a path is itself");
    fuzz_check(paths_are_same(rules, a, b) == paths_are_same(rules, b, a), "symmetric");
    if (rules == posix_paths) {
        fuzz_check(paths_are_same(rules, a, b) == (a == b), "POSIX compares bytes");
    } else {
        fuzz_check(paths_are_same(rules, upper(a), a), "Windows takes either case");
        fuzz_check(paths_are_same(rules, with_backslashes(a), a), "Windows takes either slash");
    }
    // Past this return `b` has a last byte, which the `b.back()` calls below need.
    if (b.empty()) {
        fuzz_check(!path_lies_within(rules, a, b), "nothing lies within no folder");
        return 0;
    }
    // `<=` on bools is "implies": it fails only where the paths are the same but not within.
    fuzz_check(paths_are_same(rules, a, b) <= path_lies_within(rules, a, b), "same is within");
    fuzz_check(path_lies_within(rules, b + "/" + a, b), "a child lies within");
    if (path_lies_within(rules, a, b)) {
        fuzz_check(a.size() >= b.size(), "within is no shorter");
        // For `lib/x` in `lib` this is `a[3]`, the `/`; at equal lengths nothing follows, and `/`
        // stands for a proper end.
        const char after = a.size() > b.size() ? a[b.size()] : '/';
        // A folder such as `/` brings its own separator: in `/x` the byte after it is `x`.
        const char last = b.back();
        const bool separated = after == '/' || last == '/' ||
                               (rules == windows_paths && (after == '\\' || last == '\\'));
        fuzz_check(separated, "within ends at a separator");
    }
    // The byte that will follow `b` in the joined path: `lib` and `s` make `libsx`, a sibling. A
    // separator on either side of the joint would make it a child, so those inputs are passed
    // over.
    const char next = a.empty() ? 'x' : a[0];
    if (next != '/' && next != '\\' && b.back() != '/' && b.back() != '\\') {
        fuzz_check(!path_lies_within(rules, b + a + "x", b) ||
                       paths_are_same(rules, b + a + "x", b),
                   "a sibling that shares the start is not within");
    }
    return 0;
}
