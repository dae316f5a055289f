// The COFF writer: an object for any machine, section, alignment, name and bytes, read back
// field by field by Microsoft's format ("pe-format"), every offset and size where it belongs.
#include "coff_object.h"
#include "fuzz_support.h"

#include <cstring>

namespace {

// Builds the value from single bytes, low byte first, so the result doesn't depend on the host's
// byte order. The casts to unsigned char matter: where char is signed, a byte of 0x80 or more
// would otherwise fill the upper bits with ones.
unsigned read_16(const std::string &bytes, size_t at) {
    fuzz_check(at + 2 <= bytes.size(), "a 16-bit field inside the object");
    return static_cast<unsigned char>(bytes[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// Two 16-bit halves, the low one first: the bytes 01 00 02 00 give 1 | 2 << 16, which is 0x20001.
unsigned long read_32(const std::string &bytes, size_t at) {
    return read_16(bytes, at) | static_cast<unsigned long>(read_16(bytes, at + 2)) << 16;
}

// A symbol's or section's name: in its 8 bytes, or at an offset of the string table.
std::string read_name(const std::string &bytes, size_t at, size_t strings) {
    // Four zero bytes at the start mark a long name, whose offset is in the next four. A short
    // name ends at its first zero byte, or fills all 8 as "@feat.00" does: find then gives npos
    // and substr keeps the whole field.
    if (read_32(bytes, at) != 0) {
        const std::string field = bytes.substr(at, 8);
        return field.substr(0, field.find('\0'));
    }
    const size_t offset = strings + read_32(bytes, at + 4);
    // An offset past the end also gives npos here, so the check below stops it before substr could
    // throw.
    const size_t end = bytes.find('\0', offset);
    fuzz_check(offset < bytes.size() && end != std::string::npos, "a name in the string table");
    return bytes.substr(offset, end - offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const coff_machine machines[] = {coff_x64, coff_x86, coff_arm64};
    // The low two bits of data[1] set the two flags and the next five the name's length. The
    // alignment is 16 shifted by 0 to 8, so a power of two from 16 to 4096.
    coff_array array = {machines[data[0] % 3], "", (data[1] & 1) != 0, (data[1] & 2) != 0,
                        16u << (data[2] % 9)};
    const size_t name_length = data[1] >> 2 & 31;
    size_t used = 3;
    // The <= takes one character more than name_length, so names run from 1 to 32 characters while
    // the input lasts, on both sides of the 8 that fit in a symbol. What is left from `used` on
    // becomes the array's bytes.
    for (; used < size && array.name.size() <= name_length; ++used) {
        const char character = static_cast<char>(data[used]);
        array.name += (character >= 'a' && character <= 'z') ? character : '_';
    }
    if (array.name.empty()) {
        array.name = "a"; // no array is without a name: the command line refuses one
    }
    const std::string bytes(reinterpret_cast<const char *>(data) + used, size - used);
    // fmemopen may refuse a size of zero, so an empty array is read from /dev/null.
    FILE *input = bytes.empty() ? fopen("/dev/null", "rb")
                                : fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    char *text = nullptr;
    size_t length = 0;
    FILE *output = open_memstream(&text, &length);
    fuzz_check(input != nullptr && output != nullptr, "the streams");
    const unsigned long long count = write_coff_object(output, input, bytes.size(), array);
    fclose(input);
    // open_memstream settles text and length only on a flush or close, so the copy below must come
    // after this; the buffer is then the caller's to free.
    fclose(output);
    const std::string object(text, length);
    free(text);
    fuzz_check(count == bytes.size(), "every byte read");

    const size_t section = bytes.size() + (array.zero_terminated ? 1 : 0);
    // The count includes the auxiliary record: the section's symbol, its auxiliary record and the
    // array's symbol, with "@feat.00" besides on x86.
    const unsigned symbols = array.machine == coff_x86 ? 4 : 3;
    const unsigned codes[] = {0x8664, 0x14c, 0xaa64};
    fuzz_check(read_16(object, 0) == codes[data[0] % 3], "Machine");
    fuzz_check(read_16(object, 2) == 1, "NumberOfSections");
    fuzz_check(read_32(object, 4) == 0, "TimeDateStamp");
    // The section's bytes start at 60, after a file header of 20 bytes and one section header of
    // 40. Five bytes with a zero byte after them make a section of 6 and put the symbols at 66;
    // for x64, three records of 18 bytes then put the string table at 120.
    fuzz_check(read_32(object, 8) == 60 + section, "PointerToSymbolTable");
    fuzz_check(read_32(object, 12) == symbols, "NumberOfSymbols");
    fuzz_check(read_16(object, 16) == 0 && read_16(object, 18) == 0, "no optional header");
    const size_t strings = 60 + section + 18 * symbols;
    fuzz_check(read_name(object, 20, strings) == (array.read_only ? ".rdata" : ".data"), "Name");
    fuzz_check(read_32(object, 28) == 0 && read_32(object, 32) == 0, "no virtual place");
    fuzz_check(read_32(object, 36) == section, "SizeOfRawData");
    fuzz_check(read_32(object, 40) == 60, "PointerToRawData");
    fuzz_check(read_32(object, 44) == 0 && read_32(object, 48) == 0 && read_32(object, 52) == 0,
               "no relocations or line numbers");
    unsigned exponent = 0;
    // Finds the alignment's power of two. The flags hold it plus one from bit 20 up: 16 gives
    // exponent 4 and 5 << 20, 4096 gives 12 and 13 << 20.
    while ((1u << exponent) < array.alignment) {
        ++exponent;
    }
    const unsigned long flags =
        0x40 | 0x40000000ul | (array.read_only ? 0 : 0x80000000ul) | (exponent + 1) << 20;
    fuzz_check(read_32(object, 56) == flags, "Characteristics");
    fuzz_check(object.compare(60, bytes.size(), bytes) == 0, "the bytes");
    fuzz_check(!array.zero_terminated || object[60 + bytes.size()] == '\0', "the zero byte");
    size_t symbol = 60 + section;
    // This symbol comes first when present, so the cursor steps over its 18 bytes and the checks
    // after it serve every machine. 0xffff is section -1, an absolute value that belongs to no
    // section.
    if (array.machine == coff_x86) {
        fuzz_check(read_name(object, symbol, strings) == "@feat.00", "@feat.00");
        fuzz_check(read_32(object, symbol + 8) == 1 && read_16(object, symbol + 12) == 0xffff,
                   "@feat.00's value and section");
        symbol += 18;
    }
    fuzz_check(read_name(object, symbol, strings) == (array.read_only ? ".rdata" : ".data"),
               "the section's symbol");
    fuzz_check(read_16(object, symbol + 12) == 1 && object[symbol + 16] == 3 &&
                   object[symbol + 17] == 1,
               "a static symbol of section 1 with one auxiliary record");
    fuzz_check(read_32(object, symbol + 18) == section, "the auxiliary record's length");
    // Two records of 18 bytes: the section's symbol and its auxiliary record.
    symbol += 36;
    // C names on x86 carry a leading underscore, so a name of 8 letters fits in the symbol on x64
    // but goes to the string table on x86.
    const std::string name = (array.machine == coff_x86 ? "_" : "") + array.name;
    fuzz_check(read_name(object, symbol, strings) == name, "the array's symbol");
    fuzz_check(read_32(object, symbol + 8) == 0 && read_16(object, symbol + 12) == 1 &&
                   object[symbol + 16] == 2,
               "an external symbol at the section's start");
    // The table's size counts its own four bytes, so it is 4 when the name fits in the symbol; a
    // name of 9 characters with its zero byte makes it 14.
    const size_t table = read_32(object, strings);
    fuzz_check(table == 4 + (name.size() > 8 ? name.size() + 1 : 0), "the string table's size");
    fuzz_check(object.size() == strings + table, "nothing after the string table");
    fuzz_check(coff_object_fits(array, section), "a small object fits");
    return 0;
}
