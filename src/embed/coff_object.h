#ifndef CARRAY_COFF_OBJECT_H
#define CARRAY_COFF_OBJECT_H

#include <cstdio>
#include <string>

// The coff route: the object file that MSVC's linker, lld-link and MinGW-w64's linker take as it
// is, written without a compiler at about the speed of reading the data. One section holds the
// bytes, `.data` or, read-only, `.rdata`, under one external symbol that names the array.

enum coff_machine { coff_x64, coff_x86, coff_arm64 };

// The machine that `name` (x64, x86 or arm64) names; false for any other.
bool find_coff_machine(const std::string &name, coff_machine *machine);

struct coff_array {
    coff_machine machine;
    std::string name;
    bool read_only;
    bool zero_terminated; // one zero byte after the data, inside the section
    unsigned alignment;   // of the section, 16 at least
};

// Whether an object of a section of `length` bytes keeps every offset and size in the 32 bits
// that COFF gives them: the whole object, headers, bytes, symbols and strings, within 4 GiB.
bool coff_object_fits(const coff_array &array, unsigned long long length);

// Writes the object of the `size` bytes that `data` holds from its position. Returns the count
// of bytes `data` held to its end, which differs from `size` when the file changed meanwhile;
// the object is then not whole. The caller learns of a failed read or write from the streams.
unsigned long long write_coff_object(FILE *output, FILE *data, unsigned long long size,
                                     const coff_array &array);

// The same in steps, for a section of `length` bytes that the caller writes between the two:
// the headers, then the symbols.
void begin_coff_object(FILE *output, const coff_array &array, unsigned long long length);
void end_coff_object(FILE *output, const coff_array &array, unsigned long long length);

// Copies the first `size` bytes of `data` to `output`; the count of bytes `data` held.
unsigned long long copy_coff_bytes(FILE *data, FILE *output, unsigned long long size);

#endif
