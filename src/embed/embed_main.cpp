// carray-embed: the build step behind every embedding of a data file, from CMake, Make, Meson
// or a plain rule. It writes <output_dir>/<array_name>.h, which declares the array with its
// exact length, and the array's source <output_dir>/<array_name>.c (.cpp with --cxx): carray's
// text, or with --asm an .incbin for GCC's and Clang's assemblers.
#include "array_name_rules.h"
#include "data_digest.h"
#include "embed_command_line.h"
#include "embed_sources.h"
#include "file_table.h"
#include "file_table_sources.h"
#include "generated_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>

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

int usage() {
    fprintf(stderr,
            "usage: %s [--asm] [--align <n>] [--const] [--nul] [--visibility <v>] [--cxx] "
            "[--only header|source] <data_file> <array_name> <output_dir> [carray]\n"
            "       %s --files [--asm] [--align <n>] [--cxx] [--only header|source] "
            "[--prefix <prefix>] "
            "[--exclude <glob>]... [--list <list_file>] [--depfile <file> [--depfile-target "
            "<target>]] <name> <output_dir> <base_dir> [<file>...]\n",
            program, program);
    return 1;
}

bool is_power_of_two_up_to_4096(const std::string &text) {
    static const char *const alignments[] = {"1",   "2",   "4",   "8",    "16",   "32",  "64",
                                             "128", "256", "512", "1024", "2048", "4096"};
    for (const char *alignment : alignments) {
        if (text == alignment) {
            return true;
        }
    }
    return false;
}

bool is_visibility(const std::string &text) {
    return text == "default" || text == "hidden" || text == "protected" || text == "internal";
}

// The checks of the command line's values, in the order their messages come; 0 when all pass.
int check_request(const embed_request &request) {
    const char *fault = array_name_fault(request.array_name.c_str());
    if (fault != nullptr) {
        return fail("array name '%s' %s", request.array_name.c_str(), fault);
    }
    if (!request.alignment.empty() && !is_power_of_two_up_to_4096(request.alignment)) {
        return fail("alignment '%s' is not a power of two from 1 to 4096",
                    request.alignment.c_str());
    }
    if (!is_visibility(request.visibility)) {
        return fail("visibility '%s' is not default, hidden, protected or internal",
                    request.visibility.c_str());
    }
    return 0;
}

// Makes `directory` and its parents, as `mkdir -p` does.
bool make_directories(const std::string &directory) {
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        std::string part = directory.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status;
    return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Directories as given, each with its resolved absolute path ("" for the root), so that many
// files of one directory resolve it once.
using resolved_directories = std::map<std::string, std::string>;

// The absolute path of the data file, which the assembler reads wherever the build runs: its
// directory resolved, its own name kept.
bool absolute_data_path(const std::string &data_file, std::string *path,
                        resolved_directories *resolved) {
    size_t slash = data_file.rfind('/');
    std::string directory = slash == std::string::npos ? "." : data_file.substr(0, slash + 1);
    resolved_directories::iterator found = resolved->find(directory);
    if (found == resolved->end()) {
        char *real = realpath(directory.c_str(), nullptr);
        if (real == nullptr) {
            return false;
        }
        found = resolved->emplace(directory, strcmp(real, "/") == 0 ? "" : real).first;
        free(real);
    }
    std::string name = slash == std::string::npos ? data_file : data_file.substr(slash + 1);
    *path = found->second + "/" + name;
    return true;
}

// The source's text into `output`; 0, or the status after a message.
int write_source(FILE *output, const embed_request &request, FILE *data) {
    if (!request.assembly) {
        write_text_source(output, request, data);
        return ferror(data) ? fail("can't read data file %s", request.data_file.c_str()) : 0;
    }
    std::string data_path;
    resolved_directories resolved;
    data_digest digest;
    if (!absolute_data_path(request.data_file, &data_path, &resolved) ||
        !digest_data(data, &digest)) {
        return fail("can't read data file %s", request.data_file.c_str());
    }
    if (data_path.find('\n') != std::string::npos) {
        return fail("can't name data file %s to the assembler: its path holds a line feed",
                    request.data_file.c_str());
    }
    write_assembly_source(output, request, data_path, digest);
    return 0;
}

// Both files are written before either replaces its old text, so a failure leaves neither new.
int write_files(const embed_request &request, FILE *data, unsigned long long size) {
    const std::string base = request.output_dir + "/" + request.array_name;
    generated_file source, header;
    int status = 0;
    if (request.source) {
        const std::string path = base + "." + request.source_suffix;
        FILE *output = begin_generated_file(&source, path);
        status = output == nullptr ? fail("can't write %s", path.c_str())
                                   : write_source(output, request, data);
    }
    if (status == 0 && request.header) {
        const std::string path = base + ".h";
        FILE *output = begin_generated_file(&header, path);
        if (output == nullptr) {
            status = fail("can't write %s", path.c_str());
        } else {
            write_embed_header(output, request, size + (request.zero_terminated ? 1 : 0));
        }
    }
    if (status == 0 && request.header && !finish_generated_file(&header)) {
        status = fail("can't write %s", header.path.c_str());
    }
    if (status == 0 && request.source && !finish_generated_file(&source)) {
        status = fail("can't write %s", source.path.c_str());
    }
    if (status != 0) {
        abandon_generated_file(&source);
        abandon_generated_file(&header);
    }
    return status;
}

int embed(const embed_request &request) {
    FILE *data = fopen(request.data_file.c_str(), "r");
    struct stat status;
    if (data == nullptr || fstat(fileno(data), &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail("can't read data file %s", request.data_file.c_str());
    }
    if (!make_directories(request.output_dir)) {
        return fail("can't make output directory %s", request.output_dir.c_str());
    }
    remove_temporaries_when_stopped();
    int result = write_files(request, data, static_cast<unsigned long long>(status.st_size));
    fclose(data);
    return result;
}

// `path` relative to `base`, both made absolute; false when it is not below `base`.
bool relative_path(const std::string &path, const std::string &base, std::string *relative) {
    char *absolute_base = realpath(base.c_str(), nullptr);
    std::string file;
    resolved_directories directories;
    bool resolved = absolute_base != nullptr && absolute_data_path(path, &file, &directories);
    std::string directory = absolute_base != nullptr ? absolute_base : "";
    free(absolute_base);
    if (!resolved) {
        return false;
    }
    if (directory != "/") {
        directory += "/";
    }
    if (file.compare(0, directory.size(), directory) != 0 && file + "/" != directory) {
        return false;
    }
    *relative = file.size() > directory.size() ? file.substr(directory.size()) : "";
    return true;
}

// The items of a table: the command line's files, named relative to the base directory, and
// those of the list file, which carry their names.
int table_items(const embed_request &request, std::vector<table_item> *items) {
    for (const std::string &file : request.files) {
        std::string relative;
        if (!relative_path(file, request.base_dir, &relative)) {
            return fail("data file %s is not below base directory %s", file.c_str(),
                        request.base_dir.c_str());
        }
        items->push_back({file, relative});
    }
    if (!request.list_file.empty() && !read_table_list(request.list_file, items)) {
        return fail("can't read list file %s", request.list_file.c_str());
    }
    return 0;
}

// `path` in a depfile, where a blank, `#` and `$` would end or change it.
std::string depfile_path(const std::string &path) {
    std::string escaped;
    for (char character : path) {
        if (character == ' ' || character == '#') {
            escaped += '\\';
        } else if (character == '$') {
            escaped += '$';
        }
        escaped += character;
    }
    return escaped;
}

// The files and directories the table read, so that the build tool runs the step again when
// one changes or a file comes or goes. A path with a line feed, a quote or a backslash is
// left out, since the build tools read those differently: its directory, which is listed,
// still tells when it comes or goes.
void write_depfile(FILE *output, const std::string &target, const table_files &table) {
    fputs(depfile_path(target).c_str(), output);
    fputc(':', output);
    std::vector<std::string> paths;
    for (const table_file &file : table.files) {
        paths.push_back(file.file);
    }
    paths.insert(paths.end(), table.directories.begin(), table.directories.end());
    for (const std::string &path : paths) {
        if (path.find_first_of("\n\"\\") == std::string::npos) {
            fprintf(output, " \\\n  %s", depfile_path(path).c_str());
        }
    }
    fputc('\n', output);
}

// Writes the table's header and its source (one of them with --only) and, when asked, the
// depfile, each replaced only when its text changes, all written before any replaces its old
// text.
int write_table_files(const embed_request &request, const table_files &table) {
    std::vector<std::string> absolute_files;
    resolved_directories resolved;
    for (const table_file &file : table.files) {
        std::string absolute;
        if (!absolute_data_path(file.file, &absolute, &resolved)) {
            return fail("can't read data file %s", file.file.c_str());
        }
        absolute_files.push_back(absolute);
    }
    const std::string base = request.output_dir + "/" + request.array_name;
    const std::string source_path = base + "." + request.source_suffix;
    generated_file header, source, depfile;
    std::string fault;
    int status = 0;
    if ((request.header && begin_generated_file(&header, base + ".h") == nullptr) ||
        (request.source && begin_generated_file(&source, source_path) == nullptr) ||
        (!request.depfile.empty() && begin_generated_file(&depfile, request.depfile) == nullptr)) {
        status = fail("can't write the files of table %s in %s", request.array_name.c_str(),
                      request.output_dir.c_str());
    }
    if (status == 0 && request.header) {
        write_file_table_header(header.stream, request.array_name);
    }
    if (status == 0 && request.source &&
        !write_file_table_source(source.stream, request.array_name, table, absolute_files,
                                 request.assembly, request.alignment, &fault)) {
        status = fail("%s", fault.c_str());
    }
    if (status == 0 && depfile.stream != nullptr) {
        write_depfile(depfile.stream,
                      request.depfile_target.empty() ? source_path : request.depfile_target, table);
    }
    for (generated_file *file : {&header, &source, &depfile}) {
        if (status == 0 && file->stream != nullptr && !finish_generated_file(file)) {
            status = fail("can't write %s", file->path.c_str());
        }
    }
    if (status != 0) {
        for (generated_file *file : {&header, &source, &depfile}) {
            abandon_generated_file(file);
        }
    }
    return status;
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
    std::string fault;
    if (request.source && !collect_table_files(items, prefix, request.excludes, &table, &fault)) {
        return fail("%s", fault.c_str());
    }
    if (!make_directories(request.output_dir)) {
        return fail("can't make output directory %s", request.output_dir.c_str());
    }
    remove_temporaries_when_stopped();
    return write_table_files(request, table);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0) {
        const char *slash = strrchr(argv[0], '/');
        program = slash != nullptr ? slash + 1 : argv[0];
    }
    embed_request request;
    std::string option;
    switch (parse_embed_command_line(argc, argv, &request, &option)) {
    case bad_usage:
        return usage();
    case unknown_option:
        return fail("unknown option '%s'", option.c_str());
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
    int refused = check_request(request);
    if (refused != 0) {
        return refused;
    }
    return request.table ? embed_table(request) : embed(request);
}
