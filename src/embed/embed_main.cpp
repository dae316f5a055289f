// carray-embed: the build step behind every embedding of a data file, from CMake, Make, Meson
// or a plain rule. It writes <output_dir>/<array_name>.h, which declares the array with its
// exact length, and the array's source <output_dir>/<array_name>.c (.cpp with --cxx): carray's
// text, or with --asm an .incbin for GCC's and Clang's assemblers; with --coff it writes the
// object itself, <array_name>.obj, for MSVC's linker. With --files it writes a table of files
// looked up by path.
#include "array_name_rules.h"
#include "coff_object.h"
#include "data_digest.h"
#include "data_file.h"
#include "embed_command_line.h"
#include "embed_sources.h"
#include "file_table_sources.h"
#include "generated_files.h"
#include "table_inputs.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char *program = "carray-embed";

__attribute__((format(printf, 1, 2))) int fail(const char *format, ...) {
    fprintf(stderr, "%s: ", program);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    return 1;
}

int fail_with(const std::string &fault) {
    return fail("%s", fault.c_str());
}

// Each fault on a line of its own, so that every entry a run can't take is named.
int fail_with_all(const std::vector<std::string> &faults) {
    for (const std::string &fault : faults) {
        fail_with(fault);
    }
    return 1;
}

void print_usage(FILE *stream) {
    fprintf(stream,
            "usage: %s [--asm | --coff x64|x86|arm64] [--align <n>] [--const] [--nul] "
            "[--visibility <v>] [--cxx] [--only header|source] <data_file> <array_name> "
            "<output_dir> [carray]\n"
            "       %s --files [--asm | --coff x64|x86|arm64] [--align <n>] [--cxx] "
            "[--only header|source] "
            "[--prefix <prefix>] "
            "[--exclude <glob>]... [--list <list_file>] [--depfile <file> [--depfile-target "
            "<target>]] <name> <output_dir> <base_dir> [<file>...]\n",
            program, program);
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
           "  --exclude <glob>    leave out the table's paths that match\n"
           "  --list <list_file>  more items: each a path, then its name in the table\n"
           "  --depfile <file>    the table's inputs, as a Make rule\n"
           "  --depfile-target <target>  the depfile rule's target\n"
           "  --help              this text\n"
           "  --version           the version\n"
           "\n"
           "See carray-embed(1).\n");
    return 0;
}

// A command line that can't be taken: what is wrong, and where to read more.
int bad_command_line(const std::string &fault) {
    return fail("%s (see %s --help)", fault.c_str(), program);
}

int changed_while_read(const std::string &data_file) {
    return fail_with(changed_data_fault(data_file));
}

// The source's text into `output`, from `data`, whose length was `size` when the header took
// it; 0, or the status after a message.
int write_source(FILE *output, const embed_request &request, FILE *data, unsigned long long size) {
    if (!request.assembly) {
        write_text_source(output, request, data);
        if (ferror(data)) {
            return fail_with(unreadable_data_fault(request.data_file));
        }
        const bool whole = stream_position(data) == size;
        return whole || ferror(output) ? 0 : changed_while_read(request.data_file);
    }
    std::string data_path;
    resolved_directories resolved;
    data_digest digest;
    bool too_long = false;
    if (!absolute_path(request.data_file, &data_path, &resolved, &too_long) ||
        !digest_data(data, &digest)) {
        return fail_with(unreadable_data_fault(request.data_file));
    }
    if (digest.size != size) {
        return changed_while_read(request.data_file);
    }
    write_assembly_source(output, request, data_path, digest);
    return 0;
}

// The coff route's object into `output`; 0, or the status after a message.
int write_object(FILE *output, const embed_request &request, FILE *data, unsigned long long size) {
    coff_array array = {coff_x64, request.array_name, request.constant, request.zero_terminated,
                        16};
    find_coff_machine(request.coff_machine, &array.machine);
    if (!request.alignment.empty() && std::stoul(request.alignment) > array.alignment) {
        array.alignment = static_cast<unsigned>(std::stoul(request.alignment));
    }
    if (size + (request.zero_terminated ? 1 : 0) > 0xffffffffULL) {
        return fail("data file %s is larger than a COFF section holds (4 GiB)",
                    request.data_file.c_str());
    }
    const unsigned long long count = write_coff_object(output, data, size, array);
    if (ferror(data)) {
        return fail_with(unreadable_data_fault(request.data_file));
    }
    return count == size || ferror(output) ? 0 : changed_while_read(request.data_file);
}

// The array's source (or object), then its header, both written before either replaces its
// old text.
int write_array_files(const embed_request &request, FILE *data, unsigned long long size) {
    std::string fault;
    if (!lock_generated_files(request.output_dir, request.array_name, &fault)) {
        return fail_with(fault);
    }
    const std::string base = request.output_dir + "/" + request.array_name;
    const bool object = !request.coff_machine.empty();
    int status = 0;
    if (request.source) {
        const std::string path = base + "." + (object ? "obj" : request.source_suffix);
        FILE *output = begin_generated_file(path);
        if (output == nullptr) {
            status = fail("can't write %s", path.c_str());
        } else {
            status = object ? write_object(output, request, data, size)
                            : write_source(output, request, data, size);
        }
    }
    if (status == 0 && request.header) {
        const std::string path = base + ".h";
        FILE *output = begin_generated_file(path);
        if (output == nullptr) {
            status = fail("can't write %s", path.c_str());
        } else {
            write_embed_header(output, request, size + (request.zero_terminated ? 1 : 0));
        }
    }
    std::string failed;
    if (status != 0) {
        abandon_generated_files();
    } else if (!finish_generated_files(&failed)) {
        status = fail("can't write %s", failed.c_str());
    }
    return status;
}

int embed(const embed_request &request) {
    FILE *data = nullptr;
    unsigned long long size = 0;
    data_opening opening = open_regular_file(request.data_file, &data, &size);
    if (opening != data_opened) {
        return fail_with(data_file_fault(request.data_file, opening));
    }
    int status = write_array_files(request, data, size);
    fclose(data);
    return status;
}

// The items of a table: the command line's files, named by their paths below the base
// directory, and those of the list file, which carry their names.
int table_items(const embed_request &request, std::vector<table_item> *items) {
    for (const std::string &file : request.files) {
        table_item item;
        std::string fault;
        if (!resolve_table_item(file, request.base_dir, &item, &fault)) {
            return fail_with(fault);
        }
        items->push_back(item);
    }
    if (!request.list_file.empty() && !read_table_list(request.list_file, items)) {
        return fail("can't read list file %s", request.list_file.c_str());
    }
    return 0;
}

// The table's object, on the coff route, and its source, which refers to it.
int write_table_data(FILE *source, FILE *object, const embed_request &request,
                     const table_files &table) {
    std::vector<std::string> faults;
    table_object_layout layout;
    table_route route = request.assembly ? assembled_table : text_table;
    if (object != nullptr) {
        coff_machine machine = coff_x64;
        find_coff_machine(request.coff_machine, &machine);
        route = object_table;
        if (!write_file_table_object(object, request.array_name, table, machine, request.alignment,
                                     &layout, &faults)) {
            return fail_with_all(faults);
        }
    }
    return write_file_table_source(source, request.array_name, table, route, request.alignment,
                                   layout, &faults)
               ? 0
               : fail_with_all(faults);
}

// Writes the table's header and its source (one of them with --only), with the source its
// object on the coff route, and, when asked, the depfile, all written before any replaces its
// old text.
int write_table_files(const embed_request &request, const table_files &table) {
    std::string fault;
    if (!lock_generated_files(request.output_dir, request.array_name, &fault)) {
        return fail_with(fault);
    }
    const std::string base = request.output_dir + "/" + request.array_name;
    const std::string source_path = base + "." + request.source_suffix;
    const bool object_wanted = request.source && !request.coff_machine.empty();
    FILE *header = request.header ? begin_generated_file(base + ".h") : nullptr;
    FILE *source = request.source ? begin_generated_file(source_path) : nullptr;
    FILE *object = object_wanted ? begin_generated_file(base + ".obj") : nullptr;
    FILE *depfile = !request.depfile.empty() ? begin_generated_file(request.depfile) : nullptr;
    if ((request.header && header == nullptr) || (request.source && source == nullptr) ||
        (object_wanted && object == nullptr) || (!request.depfile.empty() && depfile == nullptr)) {
        abandon_generated_files();
        return fail("can't write the files of table %s in %s", request.array_name.c_str(),
                    request.output_dir.c_str());
    }
    if (header != nullptr) {
        write_file_table_header(header, request.array_name);
    }
    if (source != nullptr && write_table_data(source, object, request, table) != 0) {
        abandon_generated_files();
        return 1;
    }
    if (depfile != nullptr) {
        write_depfile(depfile,
                      request.depfile_target.empty() ? source_path : request.depfile_target, table);
    }
    std::string failed;
    if (!finish_generated_files(&failed)) {
        return fail("can't write %s", failed.c_str());
    }
    return 0;
}

int embed_table(const embed_request &request) {
    std::vector<table_item> items;
    int status = table_items(request, &items);
    if (status != 0) {
        return status;
    }
    std::string prefix = request.prefix;
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    // The header's text depends on the name alone: it reads no file.
    table_files table;
    std::vector<std::string> faults;
    if (request.source && !collect_table_files(items, prefix, request.excludes, &table, &faults)) {
        return fail_with_all(faults);
    }
    return write_table_files(request, table);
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
    std::string name = arguments.empty() ? program : arguments[0];
    const size_t separator = last_separator(name);
    name = separator == std::string::npos ? name : name.substr(separator + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    program = name.c_str();
    embed_request request;
    std::string fault;
    switch (parse_embed_command_line(static_cast<int>(arguments.size()), pointers.data(), &request,
                                     &fault)) {
    case help_asked:
        return help();
    case version_asked:
        printf("%s %s\n", program, CARRAY_VERSION);
        return 0;
    case bad_usage:
        return bad_command_line(fault);
    case missing_argument:
        fail_with(fault);
        print_usage(stderr);
        return 1;
    case name_fault_asked: {
        const char *fault = array_name_fault(request.array_name.c_str());
        if (fault != nullptr) {
            puts(fault);
        }
        return 0;
    }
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
    return request.table ? embed_table(request) : embed(request);
}
