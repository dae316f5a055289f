/*
 * Hashes bytes with XXH3 and writes the result as lowercase hexadecimal, 128 bits for a stream or
 * a block of memory and 64 for a string. The stream and block forms agree on equal bytes.
 */
#include "data_digest.h"

// The library's functions are compiled into this unit, so the program needs no libxxhash.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

void write_hex(XXH128_hash_t hash, data_digest *digest) {
    // The canonical form has a fixed byte order, so hosts of either endianness write the same
    // digits.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    for (size_t i = 0; i < sizeof canonical.digest; ++i) {
        // The room of 3 includes a NUL, which the next pair overwrites; the last one lands at
        // hex[32].
        snprintf(digest->hex + 2 * i, 3, "%02x", canonical.digest[i]);
    }
}

} // namespace

void digest_data(FILE *data, data_digest *digest) {
    // Static to spare the stack, so two threads must not be in here at once.
    static unsigned char block[256 * 1024];
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    digest->size = 0;
    size_t count;
    while ((count = fread(block, 1, sizeof block, data)) > 0) {
        XXH3_128bits_update(&state, block, count);
        digest->size += count;
    }
    write_hex(XXH3_128bits_digest(&state), digest);
}

void digest_bytes(const unsigned char *bytes, unsigned long long size, data_digest *digest) {
    digest->size = size;
    write_hex(XXH3_128bits(bytes, static_cast<size_t>(size)), digest);
}

bool holds_digest_hex(const std::string &text, size_t at) {
    // `at` is checked first, or the subtraction would wrap.
    if (at > text.size() || text.size() - at < digest_hex_digits) {
        return false;
    }
    for (size_t i = at; i < at + digest_hex_digits; ++i) {
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string digest_text(const std::string &text) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx",
             static_cast<unsigned long long>(XXH3_64bits(text.data(), text.size())));
    return hex;
}
