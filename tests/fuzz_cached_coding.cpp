// A coding in the cache, which anyone who writes in the build folder may have planted: it is
// taken only where it decodes to exactly the file's bytes, so bytes that decode to anything
// else, or to more or less, never are; and what carray-embed encodes is always taken.
// The input: a byte that picks the coding, one that gives the original's length, the original,
// then the cached bytes.
#include "content_codings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size - 2 < data[1]) {
        return 0;
    }
    const content_coding coding = (data[0] & 1) != 0 ? brotli_coding : gzip_coding;
    const std::vector<unsigned char> original(data + 2, data + 2 + data[1]);
    const std::vector<unsigned char> cached(data + 2 + data[1], data + size);
    if (decodes_to(coding, cached, original)) {
        // Any other original is refused: a byte changed, one more, one fewer.
        std::vector<unsigned char> other = original;
        other.push_back(0);
        fuzz_check(!decodes_to(coding, cached, other), "a longer original refused");
        if (!original.empty()) {
            other = original;
            other.back() ^= 1;
            fuzz_check(!decodes_to(coding, cached, other), "another last byte refused");
            other.pop_back();
            fuzz_check(!decodes_to(coding, cached, other), "a shorter original refused");
        }
    }
    if ((data[0] & 2) != 0) {
        std::vector<unsigned char> encoded;
        fuzz_check(encode_bytes(coding, original, &encoded), "the original encoded");
        fuzz_check(decodes_to(coding, encoded, original), "its own coding taken");
    }
    return 0;
}
