// carray-embed: the build step behind every embedding of a data file, from CMake, Make, Meson
// or a plain rule. It writes <output_dir>/<array_name>.h, which declares the array with its
// exact length, and the array's source <output_dir>/<array_name>.c (.cpp with --cxx): carray's
// text, or with --asm an .incbin for GCC's and Clang's assemblers; with --coff it writes the
// object itself, <array_name>.obj, for MSVC's linker. With --files it writes a table of files
// looked up by path, which table_build.cpp builds. This unit takes the command line and does
// what it asks for, and holds the array's own steps.
#include "array_name_rules.h"
#include "coff_object.h"
#include "compiler_routes.h"
#include "content_codings.h"
#include "data_digest.h"
#include "data_file.h"
#include "embed_command_line.h"
#include "embed_sources.h"
#include "generated_files.h"
#include "platform.h"
#include "run_faults.h"
#include "table_build.h"
#include "table_contents.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print_usage(FILE *stream) {
    fprintf(
        stream,
        "usage: %s [--asm | --coff x64|x86|arm64] [--align <n>] [--const] [--nul] "
        "[--visibility <v>] [--cxx] [--only header|source] [--hermetic] <data_file> <array_name> "
        "<output_dir>\n"
        "       %s --files [--asm | --coff x64|x86|arm64] [--align <n>] [--cxx] "
        "[--only header|source] "
        "[--prefix <prefix>] [--follow-links] [--include <glob>]... "
        "[--exclude <glob>]... [--compress br,gzip] [--mime-type <ext>=<type>]... [--parts <n>] "
        "[--from-disk] [--hermetic] [--codings-list <file>] [--print-table] [--no-progress] "
        "[--list <list_file>] [--depfile <file> [--depfile-target "
        "<target>] [--part-depfiles <stem> [--part-depfile-target <stem>]]] <name> <output_dir> "
        "<base_dir> [<file>...]\n"
        "       %s [--hermetic] --encode br,gzip <data_file> <output_stem>\n"
        "       %s --print-route <compiler>\n",
        program_name(), program_name(), program_name(), program_name());
}

int help() {
    print_usage(stdout);
    printf("\n"
           "Writes <output_dir>/<array_name>.h, which declares the array with its length, and\n"
           "the array's source <array_name>.c: carray's text by default.\n"
           "\n"
           "  --asm               a source whose .incbin has the assembler read the bytes\n"
           "                      (GCC and Clang)\n"
           "  --coff <machine>    the COFF object <array_name>.obj itself, for MSVC's linker\n"
           "  --align <n>         align the array to n bytes, a power of two up to 4096\n"
           "  --const             a read-only array\n"
           "  --nul               a zero byte after the data, counted in the length\n"
           "  --visibility <v>    the symbol's ELF visibility on the assembly route\n"
           "  --cxx               a C++ source (.cpp)\n"
           "  --only header|source  write one of the two\n"
           "  --files             a table of files, looked up by path, under <base_dir>\n"
           "  --prefix <prefix>   put before every path in the table\n"
           "  --include <glob>    keep only the walked files that match\n"
           "  --exclude <glob>    leave out the table's paths that match\n"
           "  --compress br,gzip  store each file's codings where they save a tenth\n"
           "                      (this carray-embed makes: %s)\n"
           "  --mime-type <ext>=<type>  the media type of an extension's files\n"
           "  --parts <n>         deal the files' bytes into n sources by path, apart from\n"
           "                      the index: <name>.part<k> and <name>.lookups\n"
           "  --from-disk         lookups that read the files from disk, where the build\n"
           "                      saw them, at each lookup: for developing\n"
           "  --follow-links      take links to files that lie outside the table's folders\n"
           "  --list <list_file>  more items: each a path, then its name in the table\n"
           "  --depfile <file>    the table's inputs, as a Make rule\n"
           "  --depfile-target <target>  the depfile rule's target\n"
           "  --part-depfiles <stem>  each part's files in <stem><k>.d, for <stem><k>.stamp,\n"
           "                      and the folders alone in the depfile\n"
           "  --part-depfile-target <stem>  those rules' targets' stem\n"
           "  --hermetic          no lock, no cache, nothing written but the outputs, and\n"
           "                      relative paths named to the assembler as given: for a\n"
           "                      sandboxed, remotely cached build\n"
           "  --print-table       write nothing, but list what the table would hold: a\n"
           "                      line a file, <path> <size> <media type> <codings> with\n"
           "                      tabs between (codings `?` where the cache doesn't know\n"
           "                      them yet, `-` where none pays), then a line a file left\n"
           "                      out, - <path> <why>\n"
           "  --codings-list <file>  each item a file's path as given, then the stem of its\n"
           "                      codings made before (<stem>.br, <stem>.gz), taken where\n"
           "                      they decode to the file\n"
           "  --no-progress       no word on standard error of how far a table's run has\n"
           "                      come, which it gives from a second into the run on\n"
           "  --encode <codings> <data_file> <output_stem>  write each coding named of one\n"
           "                      file into <output_stem>.br and <output_stem>.gz\n"
           "  --print-route <compiler>  the route for that C compiler: asm, coff or text\n"
           "  --print-mk          the path of carray.mk, the rules for GNU Make\n"
           "  --help              this text\n"
           "  --version           the version\n"
           "\n"
           "See carray-embed(1).\n",
           available_codings().empty() ? "none" : available_codings().c_str());
    return 0;
}

// The name the program was run by, for its messages: its file's, without Windows's .exe.
std::string name_run_by(const std::vector<std::string> &arguments) {
    std::string name = arguments.empty() ? program_name() : arguments[0];
    const size_t separator = last_separator(name);
    name = separator == std::string::npos ? name : name.substr(separator + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    return name;
}

int print_version() {
    printf("%s %s\n", program_name(), CARRAY_VERSION);
    return 0;
}

// --name-fault: why the name can't name an array, for a build script to show, or nothing
// where it can.
int print_name_fault(const embed_request &request) {
    const char *fault = array_name_fault(request.array_name.c_str());
    if (fault != nullptr) {
        puts(fault);
    }
    return 0;
}

// Where the Make fragment is: installed beside the program's bin folder, or, for a program run
// from the folder it was built in, in its source tree.
int print_make_fragment() {
    const std::string program_dir = folder_of(program_path());
    std::string found;
    for (const std::string &place :
         {program_dir + "../share/carray/carray.mk", std::string(CARRAY_MAKE_FRAGMENT)}) {
        if (found.empty() && is_regular_file(place) && resolve_real_path(place, &found)) {
            puts(found.c_str());
        }
    }
    return found.empty() ? fail("can't find carray.mk, which carray installs into "
                                "share/carray/ beside bin/carray-embed")
                         : 0;
}

// A command line that can't be taken: what is wrong, and where to read more.
int bad_command_line(const std::string &fault) {
    return fail("%s (see %s --help)", fault.c_str(), program_name());
}

// The source's text into `output`, from `data`; 0, or the status after a message.
int write_source(FILE *output, const embed_request &request, data_input *data) {
    std::string fault;
    if (!request.assembly) {
        write_text_source(output, request, data->stream);
        // A failed write stops nothing, and is reported as the write's failure.
        const unsigned long long read = ferror(output) ? data->size : stream_position(data->stream);
        return close_data(data, read, &fault) ? 0 : fail_with(fault);
    }
    std::string data_path;
    resolved_directories resolved;
    data_digest digest;
    bool too_long = false;
    // A hermetic run names a relative path as given: the build compiles from the same folder.
    if (request.hermetic && !is_absolute_path(request.data_file)) {
        data_path = request.data_file;
    } else if (!absolute_path(request.data_file, &data_path, &resolved, &too_long)) {
        return fail_with(unreadable_data_fault(request.data_file, system_reason()));
    }
    digest_data(data->stream, &digest);
    if (!close_data(data, digest.size, &fault)) {
        return fail_with(fault);
    }
    write_assembly_source(output, request, data_path, digest);
    return 0;
}

// The coff route's object into `output`; 0, or the status after a message.
int write_object(FILE *output, const embed_request &request, data_input *data) {
    coff_array array = {coff_x64, request.array_name, request.constant, request.zero_terminated,
                        16};
    find_coff_machine(request.coff_machine, &array.machine);
    if (request.alignment > array.alignment) {
        array.alignment = request.alignment;
    }
    if (!coff_object_fits(array, data->size + (request.zero_terminated ? 1 : 0))) {
        return fail("data file %s is larger than a COFF object holds (4 GiB with its headers "
                    "and symbols)",
                    request.data_file.c_str());
    }
    const unsigned long long count = write_coff_object(output, data->stream, data->size, array);
    std::string fault;
    return close_data(data, ferror(output) ? data->size : count, &fault) ? 0 : fail_with(fault);
}

// An empty array has a declaration only where GCC's and Clang's extension gives one.
bool is_declarable(const embed_request &request, unsigned long long size) {
    return size > 0 || request.zero_terminated || request.assembly;
}

// The array's source (or object), then its header, both written before either replaces its
// old text.
int write_array_files(const embed_request &request, data_input *data) {
    std::string fault;
    if (request.hermetic
            ? !begin_unlocked_generated_files(request.output_dir, &fault)
            : !lock_generated_files(request.output_dir, request.array_name, "", "", &fault)) {
        return fail_with(fault);
    }
    const std::string base = request.output_dir + "/" + request.array_name;
    const bool object = !request.coff_machine.empty();
    const unsigned long long size = data->size;
    int status = 0;
    if (request.source) {
        const std::string path = base + "." + (object ? "obj" : request.source_suffix);
        FILE *output = begin_generated_file(path, &fault);
        if (output == nullptr) {
            status = fail_with(fault);
        } else {
            status =
                object ? write_object(output, request, data) : write_source(output, request, data);
        }
    }
    if (status == 0 && request.header) {
        FILE *output = begin_generated_file(base + ".h", &fault);
        if (output == nullptr) {
            status = fail_with(fault);
        } else {
            write_embed_header(output, request, size + (request.zero_terminated ? 1 : 0));
        }
    }
    if (status != 0) {
        abandon_generated_files();
    } else if (!finish_generated_files(&fault)) {
        status = fail_with(fault);
    }
    return status;
}

int embed(const embed_request &request) {
    data_input data;
    std::string fault;
    if (!open_data(request.data_file, &data, &fault)) {
        return fail_with(fault);
    }
    if (!is_declarable(request, data.size)) {
        fclose(data.stream);
        return fail("data file %s is empty, and standard C and MSVC have no empty array: give "
                    "NUL_TERMINATED (--nul), or take the assembly route",
                    request.data_file.c_str());
    }
    int status = write_array_files(request, &data);
    if (data.stream != nullptr) {
        fclose(data.stream);
    }
    return status;
}

// --encode: each coding named of the data file, always, into <stem><suffix>, as a table makes
// it; written whole under a temporary, then put in place. No lock and no cache: a build runs one
// such action for each file, and its cache keeps each file's codings.
int encode_one_file(const embed_request &request) {
    std::vector<content_coding> codings;
    std::string fault;
    if (!parse_codings(request.encode_codings, "--encode", &codings, &fault)) {
        return fail_with(fault);
    }
    std::vector<unsigned char> bytes;
    if (!read_data(request.data_file, &bytes, &fault)) {
        return fail_with(fault);
    }
    if (!begin_unlocked_generated_files(folder_of(request.output_dir), &fault)) {
        return fail_with(fault);
    }
    for (content_coding coding : codings) {
        std::vector<unsigned char> encoded;
        if (!encode_bytes(coding, bytes, &encoded)) {
            abandon_generated_files();
            return fail("can't encode data file %s as %s: out of memory", request.data_file.c_str(),
                        coding_name(coding));
        }
        FILE *output =
            begin_generated_file(request.output_dir + coding_file_suffix(coding), &fault);
        if (output == nullptr) {
            abandon_generated_files();
            return fail_with(fault);
        }
        fwrite(encoded.data(), 1, encoded.size(), output);
    }
    return finish_generated_files(&fault) ? 0 : fail_with(fault);
}

int print_route(const embed_request &request) {
    puts(route_for_compiler(request.compiler));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // UTF-8 on every host, so that a path is the same bytes whatever the code page.
    std::vector<std::string> arguments = command_line_arguments(argc, argv);
    std::vector<char *> pointers;
    for (std::string &argument : arguments) {
        pointers.push_back(&argument[0]);
    }
    pointers.push_back(nullptr);
    set_program_name(name_run_by(arguments));
    embed_request request;
    std::string fault;
    switch (parse_embed_command_line(static_cast<int>(arguments.size()), pointers.data(), &request,
                                     &fault)) {
    case help_asked:
        return help();
    case version_asked:
        return print_version();
    case bad_usage:
        return bad_command_line(fault);
    case missing_argument:
        fail_with(fault);
        print_usage(stderr);
        return 1;
    case print_mk_asked:
        return print_make_fragment();
    case name_fault_asked:
        return print_name_fault(request);
    case print_route_asked:
        return print_route(request);
    case encode_asked:
        remove_generated_files_when_stopped();
        return encode_one_file(request);
    case parsed:
        break;
    }
    switch (check_embed_request(request, &fault)) {
    case bad_name:
        return fail_with(fault);
    case bad_option_value:
        return bad_command_line(fault);
    case request_taken:
        break;
    }
    remove_generated_files_when_stopped();
    keep_freed_memory();
    if (request.print_table) {
        return list_table(request);
    }
    return request.table ? embed_table(request) : embed(request);
}
