// Prints the size of the embedded file and its 32-bit FNV-1a checksum.
#include "carray/message.h"

#include <cstdint>
#include <cstdio>

int main() {
    std::uint32_t checksum = 2166136261u;
    for (unsigned char byte : message) {
        checksum = (checksum ^ byte) * 16777619u;
    }
    std::printf("size %zu checksum %08x\n", sizeof message, static_cast<unsigned>(checksum));
    return 0;
}
