/*
 * Runs the real tools, CMake, gcc and the programs they produce, as child processes, and turns
 * what they print into values a test can compare. CMake calls go through run_cmake, and build adds
 * the check that the build succeeded. A table is read back by generating a small C client,
 * compiling it with the table's sources, running it and parsing its length-prefixed report. The
 * rest works out the text an example or consumer program should print, or handles files, time
 * stamps and text for the comparisons. Failures inside these helpers are mostly recorded as test
 * failures, so a caller may still get an empty or partial result.
 */
#include "consumer_support.h"

#include "data_digest.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>

std::string digest_of(const std::string &bytes) {
    data_digest digest;
    digest_bytes(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &digest);
    return digest.hex;
}

std::vector<unsigned char> as_bytes(const std::string &text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The extern declaration in the header gives this const external linkage; without it the constant
// would be private to this file. Static initialisers in other files must not read it, as the order
// between files is not fixed.
const std::string source_dir = CARRAY_SOURCE_DIR;

std::string consumer_project() {
    // CMake demands an explicit binary directory, here carray, when the added source tree does not
    // lie below the consumer's own. The quotes keep a source path with blanks in one argument.
    return "cmake_minimum_required(VERSION 3.20)\n"
           "project(consumer LANGUAGES C)\n"
           "add_subdirectory(\"" +
           source_dir +
           "\" carray)\n"
           "add_executable(app main.c)\n";
}

std::string toolchain_file(const std::string &name) {
    return source_dir + "/cmake/toolchains/" + name + ".cmake";
}

child_result run_cmake(const std::vector<std::string> &arguments, const child_options &options) {
    // The child gets a whole argument vector, so the program's own name goes first and the
    // caller's arguments start at index 1.
    std::vector<std::string> argv = {CMAKE_COMMAND};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(CMAKE_COMMAND, argv, options);
}

void build(const std::string &build_dir, child_result *result) {
    // ASSERT_EQ returns from the enclosing function, which must therefore be void; that is why the
    // result goes out through a pointer. After a failed build `*result` stays untouched and the
    // caller carries on.
    child_result built = run_cmake({"--build", build_dir, "--parallel", "4"});
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    if (result != nullptr) {
        *result = built;
    }
}

namespace {

// Writes every file of `table` as four fields, each its length in decimal, a blank, its bytes
// and a line feed: path, bytes, entity-tag, media type.
std::string table_client(const std::string &table) {
    // The macro pastes the table's name in front: for a table `site`, TABLE(count) becomes
    // site_count. Exit status 3 means that a path's stated length differs from its strlen, and
    // table_entries reports it through its check of the status.
    return "#include \"" + table + ".h\"\n#define TABLE(name) " + table + "_##name\n" +
           R"(#include <stdio.h>
#include <string.h>
static void put(const void *bytes, size_t size) {
    printf("%lu ", (unsigned long)size);
    fwrite(bytes, 1, size, stdout);
    putchar('\n');
}
int main(void) {
    size_t i;
    for (i = 0; i < TABLE(count); ++i) {
        const struct carray_file *file = &TABLE(files)[i];
        if (strlen(carray_file_path(file)) != carray_file_path_length(file)) {
            return 3;
        }
        put(carray_file_path(file), carray_file_path_length(file));
        put(carray_file_data(file), carray_file_size(file));
        put(carray_file_etag(file), strlen(carray_file_etag(file)));
        put(carray_file_media_type(file), strlen(carray_file_media_type(file)));
    }
    return 0;
}
)";
}

// The next field of what table_client writes, from `*at` on; false where there is none whole.
bool read_field(const std::string &text, size_t *at, std::string *field) {
    // Fields are cut by length, not by a delimiter, so their bytes may hold blanks, line feeds or
    // zeros. With "5 a.txt\n" and `*at` 0, blank is 1 and size 5, text[7] must be the line feed,
    // and `*at` becomes 8. On failure neither `*at` nor `*field` changes.
    const size_t blank = text.find(' ', *at);
    // One to twelve characters, all digits, must stand before the blank; the limit keeps strtoull
    // and the sums below from overflowing.
    if (blank == std::string::npos || blank == *at || blank - *at > 12 ||
        text.find_first_not_of("0123456789", *at) != blank) {
        return false;
    }
    const size_t size = std::strtoull(text.substr(*at, blank - *at).c_str(), nullptr, 10);
    // The bytes left after the blank must cover the field and its line feed, hence size + 1. This
    // is tested first so that the index into text stays in range.
    if (text.size() - blank - 1 < size + 1 || text[blank + 1 + size] != '\n') {
        return false;
    }
    *field = text.substr(blank + 1, size);
    *at = blank + 2 + size;
    return true;
}

// The table's own sources in `folder`: `table`.c, then its lookups' and its parts' where it has
// them.
std::vector<std::string> table_sources(const std::string &folder, const std::string &table) {
    std::vector<std::string> sources;
    std::error_code error;
    // With an error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and the check after the loop reports it.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The 5 is the length of ".part" and the 7 adds ".c", so at least one digit must stand
        // between them. For table `site`, site.part0.c matches: the first non-digit from index 9
        // is at 10, which is its size 12 less 2. site.part.c and site.partx.c do not.
        const bool part = name.compare(0, table.size() + 5, table + ".part") == 0 &&
                          name.size() > table.size() + 7 &&
                          name.compare(name.size() - 2, 2, ".c") == 0 &&
                          name.find_first_not_of("0123456789", table.size() + 5) == name.size() - 2;
        if (name == table + ".c" || name == table + ".lookups.c" || part) {
            sources.push_back(folder + "/" + name);
        }
    }
    EXPECT_FALSE(error) << folder << ": " << error.message();
    // Directory order is unspecified; sorting gives gcc the same command line on each run.
    std::sort(sources.begin(), sources.end());
    return sources;
}

} // namespace

std::vector<table_entry> table_entries(const std::string &folder, const std::string &table) {
    const std::string client = folder + "-client";
    std::error_code made;
    std::filesystem::create_directories(client, made);
    EXPECT_FALSE(made) << client << ": " << made.message();
    write_file(client + "/main.c", table_client(table));
    std::vector<std::string> compile = {"gcc", "-I" + folder, client + "/main.c"};
    const std::vector<std::string> sources = table_sources(folder, table);
    EXPECT_FALSE(sources.empty()) << "no sources of table " << table << " in " << folder;
    compile.insert(compile.end(), sources.begin(), sources.end());
    compile.insert(compile.end(), {"-o", client + "/app"});
    const child_result compiled = run_child("/usr/bin/gcc", compile);
    EXPECT_EQ(compiled.status, 0) << compiled.standard_error;
    if (compiled.status != 0) {
        return {};
    }
    const child_result ran = run_child(client + "/app", {"app"});
    EXPECT_EQ(ran.status, 0) << ran.standard_error;
    std::vector<table_entry> entries;
    size_t at = 0;
    table_entry entry;
    while (at < ran.standard_output.size()) {
        // The || chain stops at the first field that cannot be read and leaves `at` there, so the
        // message shows the text that broke the parse. An incomplete entry is never added.
        if (!read_field(ran.standard_output, &at, &entry.path) ||
            !read_field(ran.standard_output, &at, &entry.bytes) ||
            !read_field(ran.standard_output, &at, &entry.etag) ||
            !read_field(ran.standard_output, &at, &entry.media_type)) {
            ADD_FAILURE() << "the client's report is cut at byte " << at << ": "
                          << ran.standard_output.substr(at, 200);
            break;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> table_paths(const std::string &folder, const std::string &table) {
    std::vector<std::string> paths;
    for (const table_entry &entry : table_entries(folder, table)) {
        paths.push_back(entry.path);
    }
    return paths;
}

std::string install_carray(const std::string &build_dir, const std::string &prefix) {
    child_result configured =
        run_cmake({"-S", source_dir, "-B", build_dir, "-DCARRAY_BUILD_TESTS=OFF",
                   "-DCARRAY_BUILD_BENCHMARK=OFF"});
    EXPECT_EQ(configured.status, 0) << configured.standard_error;
    build(build_dir);
    child_result install = run_cmake({"--install", build_dir, "--prefix", prefix});
    EXPECT_EQ(install.status, 0) << install.standard_error;
    for (const char *file :
         {"bin/carray", "bin/carray-embed", "share/man/man1/carray.1.gz",
          "share/man/man1/carray-embed.1.gz", "share/doc/carray/copyright",
          "lib/cmake/carray/carrayConfig.cmake", "lib/cmake/carray/carrayConfigVersion.cmake",
          "lib/cmake/carray/carray_embed.cmake", "lib/cmake/carray/carray_embed_program.cmake",
          "lib/cmake/carray/carray_embed_checks.cmake", "lib/cmake/carray/carray_embed_steps.cmake",
          "lib/cmake/carray/carray_embed_arrays.cmake",
          "lib/cmake/carray/carray_embed_tables.cmake",
          "lib/cmake/carray/carray_refused_names.txt"}) {
        EXPECT_TRUE(file_exists(prefix + "/" + file)) << file << " not installed";
    }
    // The package says which codings its carray-embed makes, as the program itself does.
    const std::string help =
        run_child(prefix + "/bin/carray-embed", {"carray-embed", "--help"}).standard_output;
    // The marker is 26 characters long, the offset used below to reach the list that runs up to
    // the closing parenthesis.
    const size_t makes = help.find("(this carray-embed makes: ");
    EXPECT_NE(makes, std::string::npos) << help;
    if (makes != std::string::npos) {
        std::string codings = help.substr(makes + 26, help.find(')', makes) - makes - 26);
        // CMake separates list items with semicolons, so "a,b" from the help must appear as "a;b"
        // in the package file, and "none" as an empty list.
        std::replace(codings.begin(), codings.end(), ',', ';');
        EXPECT_TRUE(
            contains(read_file(prefix + "/lib/cmake/carray/carrayConfig.cmake"),
                     "set(CARRAY_EMBED_ENCODINGS \"" + (codings == "none" ? "" : codings) + "\")"))
            << codings;
    }
    return prefix + "/bin/carray-embed";
}

std::string example_report(const std::string &data) {
    std::uint32_t checksum = 2166136261u;
    for (char byte : data) {
        // The xor comes before the multiplication, as FNV-1a requires, and the product wraps
        // modulo 2^32. The cast stops bytes above 127 from being sign-extended where char is
        // signed. Empty data keeps the starting value and reports "size 0 checksum 811c9dc5".
        checksum = (checksum ^ static_cast<unsigned char>(byte)) * 16777619u;
    }
    char report[64];
    snprintf(report, sizeof report, "size %zu checksum %08x\n", data.size(),
             static_cast<unsigned>(checksum));
    return report;
}

std::string ConsumerBuildTest::build_consumer() {
    child_result built;
    build(path("build"), &built);
    return built.standard_output;
}

std::string ConsumerBuildTest::run_app() {
    // A generator of several configurations builds Debug first.
    const std::string app =
        file_exists(path("build/app")) ? path("build/app") : path("build/Debug/app");
    return run_child(app, {"app"}).standard_output;
}

std::string make_program_for(const std::string &generator) {
    // Comparing only the first five characters lets "Ninja Multi-Config" match as well as "Ninja".
    return generator.compare(0, 5, "Ninja") == 0 ? NINJA_PROGRAM : MAKE_PROGRAM;
}

std::string summary(const std::string &data, size_t last) {
    unsigned sum = 0;
    for (char byte : data) {
        // Bytes count as 0 to 255 whatever the sign of char. For "ab" and a `last` of 7 the result
        // is "2 195 7\n", from 97 + 98.
        sum += static_cast<unsigned char>(byte);
    }
    return std::to_string(data.size()) + " " + std::to_string(sum) + " " + std::to_string(last) +
           "\n";
}

struct timespec modification_time(const std::string &path) {
    // Zeroed first, so a path that stat cannot read gives time zero rather than an indeterminate
    // value.
    struct stat status = {};
    stat(path.c_str(), &status);
    return status.st_mtim;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    // Nanoseconds count too, so two writes within the same second can be told apart.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void edit_file(const std::string &path, const std::string &contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The pause must come before the write, since it is the write that sets the time stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(path, contents);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    // "a\n\nb" gives "a", "" and "b", while an empty text gives no lines.
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string single_spaced(const std::string &text) {
    std::string spaced;
    for (char character : text) {
        bool blank = character == ' ' || character == '\n';
        // A blank is kept only after a character that is not one, which drops leading blanks but
        // leaves one for a trailing run: "  a \n b\n" becomes "a b ". Tabs are copied as they are.
        if (!blank || (!spaced.empty() && spaced.back() != ' ')) {
            spaced.push_back(blank ? ' ' : character);
        }
    }
    return spaced;
}
