#include "coff_object.h"

#include <vector>

namespace {

// The fields of Microsoft's PE/COFF format ("pe-format"), every one little-endian.
const unsigned file_header_size = 20;
const unsigned section_header_size = 40;
const unsigned symbol_size = 18;
const unsigned initialized_data = 0x00000040;
const unsigned memory_read = 0x40000000;
const unsigned memory_write = 0x80000000;
const unsigned char external_symbol = 2;
const unsigned char static_symbol = 3;
const unsigned short absolute_section = 0xffff;

unsigned short machine_code(coff_machine machine) {
    switch (machine) {
    case coff_x86:
        return 0x14c;
    case coff_arm64:
        return 0xaa64;
    case coff_x64:
        break;
    }
    return 0x8664;
}

void put_16(std::vector<unsigned char> *bytes, unsigned value) {
    bytes->push_back(static_cast<unsigned char>(value));
    bytes->push_back(static_cast<unsigned char>(value >> 8));
}

void put_32(std::vector<unsigned char> *bytes, unsigned long long value) {
    put_16(bytes, static_cast<unsigned>(value & 0xffff));
    put_16(bytes, static_cast<unsigned>((value >> 16) & 0xffff));
}

// A name of 8 bytes or fewer stands in its field, NUL-padded; a longer one in the string table,
// which the field gives the offset of.
void put_name(std::vector<unsigned char> *bytes, const std::string &name, std::string *strings) {
    if (name.size() <= 8) {
        bytes->insert(bytes->end(), name.begin(), name.end());
        bytes->insert(bytes->end(), 8 - name.size(), 0);
        return;
    }
    put_32(bytes, 0);
    put_32(bytes, 4 + strings->size());
    *strings += name;
    *strings += '\0';
}

void put_symbol(std::vector<unsigned char> *bytes, const std::string &name, unsigned value,
                unsigned short section, unsigned char storage_class, unsigned char auxiliaries,
                std::string *strings) {
    put_name(bytes, name, strings);
    put_32(bytes, value);
    put_16(bytes, section);
    put_16(bytes, 0); // no type
    bytes->push_back(storage_class);
    bytes->push_back(auxiliaries);
}

// IMAGE_SCN_ALIGN_<n>BYTES: log2(n) + 1 in bits 20 to 23.
unsigned alignment_flags(unsigned alignment) {
    unsigned exponent = 0;
    while ((1u << exponent) < alignment) {
        ++exponent;
    }
    return (exponent + 1) << 20;
}

// The file header and the section's header, which the bytes follow.
std::vector<unsigned char> headers(const coff_array &array, unsigned long long length,
                                   unsigned symbols) {
    std::vector<unsigned char> bytes;
    put_16(&bytes, machine_code(array.machine));
    put_16(&bytes, 1);                                               // sections
    put_32(&bytes, 0);                                               // no time: reproducible
    put_32(&bytes, file_header_size + section_header_size + length); // the symbol table
    put_32(&bytes, symbols);
    put_16(&bytes, 0); // no optional header in an object
    put_16(&bytes, 0);
    const std::string name = array.read_only ? ".rdata" : ".data";
    std::string no_strings;
    put_name(&bytes, name, &no_strings);
    put_32(&bytes, 0); // virtual size and address: none in an object
    put_32(&bytes, 0);
    put_32(&bytes, length);
    put_32(&bytes, file_header_size + section_header_size);
    put_32(&bytes, 0); // no relocations, no line numbers
    put_32(&bytes, 0);
    put_16(&bytes, 0);
    put_16(&bytes, 0);
    put_32(&bytes, initialized_data | memory_read | (array.read_only ? 0 : memory_write) |
                       alignment_flags(array.alignment));
    return bytes;
}

// The symbols: on x86 `@feat.00`, whose bit 0 says that the object is safe under /SAFESEH, as
// an object of data alone is; the section's own, with its length; the array's, decorated with
// `_` on x86. Then the string table.
std::vector<unsigned char> symbol_table(const coff_array &array, unsigned long long length) {
    std::vector<unsigned char> bytes;
    std::string strings;
    if (array.machine == coff_x86) {
        put_symbol(&bytes, "@feat.00", 1, absolute_section, static_symbol, 0, &strings);
    }
    put_symbol(&bytes, array.read_only ? ".rdata" : ".data", 0, 1, static_symbol, 1, &strings);
    put_32(&bytes, length); // the section definition: its length, no relocations or checksum
    bytes.insert(bytes.end(), symbol_size - 4, 0);
    put_symbol(&bytes, (array.machine == coff_x86 ? "_" : "") + array.name, 0, 1, external_symbol,
               0, &strings);
    put_32(&bytes, 4 + strings.size());
    bytes.insert(bytes.end(), strings.begin(), strings.end());
    return bytes;
}

unsigned symbol_count(const coff_array &array) {
    return array.machine == coff_x86 ? 4 : 3; // an auxiliary record counts as a symbol
}

} // namespace

unsigned long long copy_coff_bytes(FILE *data, FILE *output, unsigned long long size) {
    static thread_local char block[256 * 1024]; // a table's parts are written at once
    unsigned long long count = 0;
    size_t read;
    while ((read = fread(block, 1, sizeof block, data)) > 0) {
        const unsigned long long wanted = count < size ? size - count : 0;
        const size_t kept = read < wanted ? read : static_cast<size_t>(wanted);
        if (kept > 0 && fwrite(block, 1, kept, output) != kept) {
            break;
        }
        count += read;
    }
    return count;
}

bool coff_object_fits(const coff_array &array, unsigned long long length) {
    const unsigned long long limit = 0xffffffffULL;
    const unsigned long long fixed =
        headers(array, 0, symbol_count(array)).size() + symbol_table(array, 0).size();
    return length <= limit - fixed;
}

bool find_coff_machine(const std::string &name, coff_machine *machine) {
    if (name == "x64") {
        *machine = coff_x64;
    } else if (name == "x86") {
        *machine = coff_x86;
    } else if (name == "arm64") {
        *machine = coff_arm64;
    } else {
        return false;
    }
    return true;
}

void begin_coff_object(FILE *output, const coff_array &array, unsigned long long length) {
    const std::vector<unsigned char> head = headers(array, length, symbol_count(array));
    fwrite(head.data(), 1, head.size(), output);
}

void end_coff_object(FILE *output, const coff_array &array, unsigned long long length) {
    const std::vector<unsigned char> symbols = symbol_table(array, length);
    fwrite(symbols.data(), 1, symbols.size(), output);
}

unsigned long long write_coff_object(FILE *output, FILE *data, unsigned long long size,
                                     const coff_array &array) {
    const unsigned long long length = size + (array.zero_terminated ? 1 : 0);
    begin_coff_object(output, array, length);
    const unsigned long long count = copy_coff_bytes(data, output, size);
    if (array.zero_terminated) {
        fputc(0, output);
    }
    end_coff_object(output, array, length);
    return count;
}
