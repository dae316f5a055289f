// What a table holds, as a program built on its generated sources reads it through the header's
// calls: its files' paths, in the table's order, their media types and entity-tags. It reads the
// same on every route and in any form the sources take.
#ifndef CARRAY_TESTS_TABLE_LISTING_H
#define CARRAY_TESTS_TABLE_LISTING_H

#include "test_support.h"

#include <filesystem>
#include <string>
#include <vector>

struct listed_file {
    std::string path;
    std::string media_type;
    std::string etag;
};

// Each file's path, media type and entity-tag, of table `name` whose header and sources
// carray-embed wrote into `folder` (<name>.c and its parts, <name>.*.c), read by a C program built
// in `work`. A source that doesn't build, or a program that fails, gives one entry whose path says
// why.
inline std::vector<listed_file> table_listing(const std::string &folder, const std::string &name,
                                              const std::string &work) {
    std::string program = "#include \"" + name +
                          ".h\"\n#include <stdio.h>\n"
                          "int main(void) {\n    size_t i;\n    for (i = 0; i < @_count; ++i) {\n"
                          "        printf(\"%s|%s|%s\\n\", carray_file_path(&@_files[i]),\n"
                          "               carray_file_media_type(&@_files[i]),\n"
                          "               carray_file_etag(&@_files[i]));\n    }\n"
                          "    return 0;\n}\n";
    for (size_t at = program.find('@'); at != std::string::npos; at = program.find('@', at)) {
        program.replace(at, 1, name);
    }
    std::filesystem::create_directories(work);
    write_file(work + "/list.c", program);
    std::vector<std::string> compile = {"cc", "-I" + folder, work + "/list.c"};
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file == name + ".c" || (file.compare(0, name.size() + 1, name + ".") == 0 &&
                                    entry.path().extension() == ".c")) {
            compile.push_back(entry.path().string());
        }
    }
    compile.insert(compile.end(), {"-o", work + "/list"});
    const child_result compiled = run_child(C_COMPILER, compile);
    if (compiled.status != 0) {
        return {{"(no build) " + compiled.standard_error, "", ""}};
    }
    const child_result ran = run_child(work + "/list", {"list"});
    if (ran.status != 0) {
        return {{"(failed) " + ran.standard_error, "", ""}};
    }
    std::vector<listed_file> files;
    for (size_t begin = 0; begin < ran.standard_output.size();) {
        const size_t end = ran.standard_output.find('\n', begin);
        const std::string line = ran.standard_output.substr(begin, end - begin);
        const size_t first = line.find('|');
        const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        files.push_back(
            {line.substr(0, first),
             first == std::string::npos ? "" : line.substr(first + 1, second - first - 1),
             second == std::string::npos ? "" : line.substr(second + 1)});
        begin = end == std::string::npos ? ran.standard_output.size() : end + 1;
    }
    return files;
}

// The paths alone, in the table's order.
inline std::vector<std::string> table_paths(const std::string &folder, const std::string &name,
                                            const std::string &work) {
    std::vector<std::string> paths;
    for (const listed_file &file : table_listing(folder, name, work)) {
        paths.push_back(file.path);
    }
    return paths;
}

#endif
