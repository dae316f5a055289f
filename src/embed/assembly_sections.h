#ifndef CARRAY_ASSEMBLY_SECTIONS_H
#define CARRAY_ASSEMBLY_SECTIONS_H

#include <cstdio>
#include <string>

// The one chain of directives for the assembly route, arrays and tables alike: chosen in the
// generated source by the predefined macros of the compiler that builds it, for ELF, Mach-O and
// COFF, with an #error on any other target.

// An array's global symbol; a table's block has none.
struct assembled_symbol {
    std::string name;
    std::string visibility; // default, hidden, protected or internal
    unsigned long long size;
};

// Defines CARRAY_EMBED_PREFIX, the target's label prefix as a string, and CARRAY_EMBED_BEGIN
// and CARRAY_EMBED_END, which enter and leave the section: `elf_section` on ELF, read-only or
// writable, or the format's own. With `symbol`, also CARRAY_EMBED_SYMBOL and the directives
// that give it its visibility, type and size: CARRAY_EMBED_VISIBILITY, CARRAY_EMBED_TYPE and
// CARRAY_EMBED_SIZE.
void write_section_chain(FILE *output, const std::string &elf_section, bool read_only,
                         const assembled_symbol *symbol);

#endif
