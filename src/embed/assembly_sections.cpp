/*
 * Writes a preprocessor chain that gives one set of macros different assembler text for each
 * object format. Each format is first filled in as a record of strings, then printed as one
 * branch: Mach-O opens the chain, COFF and ELF follow, and an #error branch closes it. The strings
 * are escaped twice, once for this source and once for the generated one, where they become string
 * literals.
 */
#include "assembly_sections.h"

namespace {

// One object format's branch: its section and, for a symbol, its directives.
struct format_directives {
    // Empty for the last branch, whose #else is already written.
    const char *condition;
    // Bare text that write_branch puts between quotes, unlike the visibility, type and size, which
    // carry their own quotes so that CARRAY_EMBED_SYMBOL stays outside them and is expanded.
    std::string begin;
    const char *end;
    std::string visibility;
    std::string type;
    std::string size;
};

void write_branch(FILE *output, const format_directives &format, bool has_symbol) {
    if (format.condition[0] != '\0') {
        fprintf(output, "%s\n", format.condition);
    }
    fprintf(output,
            "#define CARRAY_EMBED_BEGIN \"%s\\n\"\n"
            "#define CARRAY_EMBED_END \"%s\\n\"\n",
            format.begin.c_str(), format.end);
    if (has_symbol) {
        fprintf(output,
                "#define CARRAY_EMBED_VISIBILITY %s\n"
                "#define CARRAY_EMBED_TYPE %s\n"
                "#define CARRAY_EMBED_SIZE %s\n",
                format.visibility.c_str(), format.type.c_str(), format.size.c_str());
    }
}

// ELF knows every visibility; Mach-O only hidden ones.
std::string visibility_directive(const std::string &directive) {
    // For "hidden" the generated source gets "\t.hidden " CARRAY_EMBED_SYMBOL "\n", three literals
    // that the compiler joins.
    return "\"\\t." + directive + " \" CARRAY_EMBED_SYMBOL \"\\n\"";
}

std::string elf_visibility(const assembled_symbol &symbol) {
    return symbol.visibility == "default" ? "\"\"" : visibility_directive(symbol.visibility);
}

std::string mach_o_visibility(const assembled_symbol &symbol) {
    // Protected gets no directive here, the same as default.
    return symbol.visibility == "hidden" || symbol.visibility == "internal"
               ? visibility_directive("private_extern")
               : "\"\"";
}

} // namespace

void write_section_chain(FILE *output, const std::string &elf_section, bool read_only,
                         const assembled_symbol *symbol) {
    // Two macros are needed because # does not expand its operand: the outer one expands
    // __USER_LABEL_PREFIX__ first, so a prefix of _ becomes "_".
    fputs("#define CARRAY_EMBED_STRING(text) #text\n"
          "#define CARRAY_EMBED_EXPANDED(macro) CARRAY_EMBED_STRING(macro)\n"
          "#define CARRAY_EMBED_PREFIX CARRAY_EMBED_EXPANDED(__USER_LABEL_PREFIX__)\n",
          output);
    if (symbol != nullptr) {
        fprintf(output, "#define CARRAY_EMBED_SYMBOL CARRAY_EMBED_PREFIX \"%s\"\n",
                symbol->name.c_str());
    }
    const std::string none = "\"\"";
    format_directives mach_o = {"#if defined(__APPLE__) && defined(__MACH__)",
                                read_only ? "\\t.section __TEXT,__const"
                                          : "\\t.section __DATA,__data",
                                "\\t.text",
                                symbol != nullptr ? mach_o_visibility(*symbol) : none,
                                none,
                                none};
    // The section flags reach the generated source as \"dr\" and the assembler as "dr". This
    // branch and Mach-O's end by switching to .text, while ELF's pops back to the section that was
    // current before.
    format_directives coff = {"#elif defined(_WIN32) || defined(__CYGWIN__)",
                              read_only ? "\\t.section .rdata,\\\"dr\\\"" : "\\t.section .data",
                              "\\t.text",
                              none,
                              none,
                              none};
    // ELF's type is spelt STT_OBJECT, since `@` starts a comment on ARM.
    format_directives elf = {
        "#elif defined(__ELF__)",
        "\\t.pushsection " + elf_section + (read_only ? ",\\\"a\\\"" : ",\\\"aw\\\""),
        "\\t.popsection",
        symbol != nullptr ? elf_visibility(*symbol) : none,
        "\"\\t.type \" CARRAY_EMBED_SYMBOL \", STT_OBJECT\\n\"",
        symbol != nullptr
            ? "\"\\t.size \" CARRAY_EMBED_SYMBOL \", " + std::to_string(symbol->size) + "\\n\""
            : none};
    // The order is fixed by the conditions: only Mach-O's starts with #if.
    for (const format_directives *format : {&mach_o, &coff, &elf}) {
        write_branch(output, *format, symbol != nullptr);
    }
    fputs("#else\n"
          "#error \"carray-embed: no assembler directives for this target; ask for carray's text "
          "instead: TEXT or CARRAY_EMBED_TEXT=ON with CMake, CARRAY_EMBED_TEXT=1 with the "
          "Makefile, -Dtext=true with Meson, no --asm with carray-embed\"\n",
          output);
    // Defines the same macros as empty strings, so their uses still expand if the compiler reads
    // on after the #error.
    write_branch(output, {"", "", "", none, none, none}, symbol != nullptr);
    fputs("#endif\n", output);
}
