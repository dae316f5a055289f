// The cache of the files' digests, which anyone who writes in the build folder may have
// planted: what is taken is a whole cache of this version, each file once, each digest 32
// hexadecimal digits, each coding of a file once, and it reads back as the text it came from.
#include "digest_cache.h"
#include "fuzz_support.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    digest_cache cache;
    if (!parse_digest_cache(text, "1.0.0", &cache)) {
        fuzz_check(cache.records.empty() && cache.written == 0, "nothing of a refused cache");
        return 0;
    }
    std::set<std::string> files;
    for (const digest_record &record : cache.records) {
        fuzz_check(record.digest.size() == 32 &&
                       record.digest.find_first_not_of("0123456789abcdef") == std::string::npos,
                   "a digest of 32 digits");
        fuzz_check(record.file.find('\0') == std::string::npos, "a path without a NUL");
        fuzz_check(files.insert(record.file).second, "each file once");
        std::set<std::string> codings;
        for (const coding_record &coding : record.codings) {
            fuzz_check(!coding.coding.empty() && coding.coding.size() <= 16 &&
                           coding.coding.find_first_not_of("abcdefghijklmnopqrstuvwxyz") ==
                               std::string::npos,
                       "a coding's name of lowercase letters");
            fuzz_check(codings.insert(coding.coding).second, "each coding once on a line");
        }
    }
    fuzz_check(digest_cache_text(cache, "1.0.0") == text, "the cache is the text");
    digest_cache other;
    fuzz_check(!parse_digest_cache(text, "1.0.1", &other), "another version's is refused");
    return 0;
}
