#ifndef CARRAY_EMBED_COMMAND_LINE_H
#define CARRAY_EMBED_COMMAND_LINE_H

#include <cstddef>
#include <string>
#include <vector>

// What one run of carray-embed is asked to make, from its command line.
struct embed_request {
    bool assembly = false;              // --asm: the assembler includes the bytes
    std::string coff_machine;           // --coff: a COFF object for this machine, no source
    std::string alignment_given;        // --align as given, for its message
    unsigned alignment = 0;             // --align: 0, or the power of two it gives
    bool constant = false;              // --const
    bool zero_terminated = false;       // --nul
    std::string visibility = "default"; // --visibility
    std::string source_suffix = "c";    // "cpp" with --cxx
    bool header = true;                 // false with --only source
    bool source = true;                 // false with --only header
    std::string data_file;
    std::string array_name;
    std::string output_dir;
    // --hermetic: no lock, no cache, nothing written but the outputs, and on the assembly route
    // the data files named by the relative paths they were given, for a sandboxed build whose
    // cache keys on what an action writes
    bool hermetic = false;
    std::string encode_codings; // --encode: the codings of `data_file` to write beside `output_dir`
    std::string compiler;       // --print-route: the C compiler whose route is asked for
    bool progress = true;       // false with --no-progress: a table's run reports no progress

    // A table of files (--files): named `array_name`, its files under `base_dir`.
    bool table = false;
    std::string prefix;                   // --prefix
    std::vector<std::string> includes;    // --include, one glob each: only what matches one
    std::vector<std::string> excludes;    // --exclude, one glob each
    std::string compress;                 // --compress: the codings to store, with commas between
    std::vector<std::string> media_types; // --mime-type, each <ext>=<type>
    std::string list_file;                // --list
    std::string codings_list;             // --codings-list: each file's codings made before
    std::string depfile;                  // --depfile
    std::string depfile_target;           // --depfile-target; the table's source by default
    std::string part_depfiles;            // --part-depfiles: each part's files, in <stem><k>.d
    std::string part_depfile_target;      // --part-depfile-target: their targets' stem
    bool follow_links = false;            // --follow-links: links may lead out of the tree
    bool from_disk = false;               // --from-disk: lookups read the files at run time
    bool print_table = false;             // --print-table: list what the table would hold
    size_t parts = 1;                     // --parts: how many the bytes are dealt into
    std::string base_dir;
    std::vector<std::string> files;
};

enum parse_result {
    parsed,
    name_fault_asked,
    print_mk_asked,
    print_route_asked,
    encode_asked,
    help_asked,
    version_asked,
    bad_usage,
    missing_argument
};

// Reads the command line into `request`: for one array,
//   [options] <data_file> <array_name> <output_dir>
// (a fourth argument, which older versions took, is ignored) or for a table of files,
//   --files [options] <name> <output_dir> <base_dir> [<file>...]
// or for one file's codings, with `output_dir` holding the outputs' stem,
//   [--hermetic] --encode <codings> <data_file> <output_stem>
// or, with the compiler in `compiler`, --print-route <compiler>.
// Every argument is used or refused: an option after the positional arguments (unless `--`
// ended the options), one argument too many, or an option of the other mode.
// With --name-fault the name goes into `request.array_name`. At bad usage or a missing
// argument, `fault` names what is wrong, with the option most likely meant where there is one.
parse_result parse_embed_command_line(int argc, char **argv, embed_request *request,
                                      std::string *fault);

enum request_check { request_taken, bad_name, bad_option_value };

// Checks the command line's values, in the order their messages come: the name, the alignment,
// the machine, the visibility. At the first that fails, `fault` says what is wrong.
request_check check_embed_request(const embed_request &request, std::string *fault);

#endif
