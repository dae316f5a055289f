// The Bazel rules of bazel/defs.bzl, built for real with Bazel offline: the example, C and C++
// consumers, the sandbox, the edit loop counted from Bazel's execution log, and the cache shared
// by two checkouts through a disk cache and through nginx as an HTTP cache.
#include "consumer_support.h"
#include "test_support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char bazel_program[] = "/usr/bin/bazel";

// The repositories Bazel would download for any C or C++ build, given locally: their rules pass
// their arguments to Bazel's native ones. Users with network take the real ones.
void write_offline_repositories(const std::string &root) {
    std::filesystem::create_directories(root + "/rules_cc/cc");
    std::filesystem::create_directories(root + "/rules_java/java");
    std::filesystem::create_directories(root + "/remote_coverage_tools");
    const std::map<std::string, std::vector<std::string>> rules = {
        {"rules_cc/cc",
         {"cc_binary", "cc_library", "cc_test", "cc_import", "cc_proto_library", "cc_toolchain",
          "cc_toolchain_suite", "objc_library", "objc_import"}},
        {"rules_java/java",
         {"java_binary", "java_import", "java_library", "java_plugin", "java_test",
          "java_package_configuration", "java_runtime", "java_toolchain"}}};
    for (const auto &[folder, names] : rules) {
        std::string definitions;
        for (const std::string &name : names) {
            definitions += "def " + name + "(**kwargs):\n    native." + name + "(**kwargs)\n";
        }
        write_file(root + "/" + folder + "/defs.bzl", definitions);
        write_file(root + "/" + folder + "/BUILD", "");
        const std::string repository = folder.substr(0, folder.find('/'));
        write_file(root + "/" + repository + "/WORKSPACE", "");
        write_file(root + "/" + repository + "/BUILD", "");
    }
    write_file(root + "/remote_coverage_tools/WORKSPACE", "");
    write_file(root + "/remote_coverage_tools/BUILD",
               "package(default_visibility = [\"//visibility:public\"])\n"
               "filegroup(name = \"coverage_report_generator\")\n"
               "filegroup(name = \"lcov_merger\")\n");
}

// The WORKSPACE of a consumer of carray from this source tree.
std::string consumer_workspace() {
    return "local_repository(name = \"carray\", path = \"" + source_dir +
           "\")\n"
           "load(\"@carray//bazel:repositories.bzl\", \"carray_dependencies\")\n"
           "carray_dependencies()\n";
}

// One spawn of Bazel's execution log: what it was and whether a cache gave its outputs.
struct spawn {
    std::string mnemonic;
    std::string progress;
    bool cache_hit = false;
};

// The spawns of an execution log of Bazel 4.2, its JSON objects one after the other, each with
// its progress message, mnemonic and cache hit in that order; the log is Bazel's own.
std::vector<spawn> read_execution_log(const std::string &text) {
    const auto string_after = [&](const std::string &key, size_t *at) {
        const std::string opening = "\"" + key + "\": ";
        *at = text.find(opening, *at);
        if (*at == std::string::npos) {
            return std::string();
        }
        *at += opening.size();
        const size_t end = text.find_first_of(",\n", *at);
        std::string value = text.substr(*at, end - *at);
        return value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2)
                                                         : value;
    };
    std::vector<spawn> spawns;
    size_t at = 0;
    while (true) {
        spawn one;
        one.progress = string_after("progressMessage", &at);
        if (at == std::string::npos) {
            return spawns;
        }
        one.mnemonic = string_after("mnemonic", &at);
        one.cache_hit = string_after("remoteCacheHit", &at) == "true";
        spawns.push_back(one);
        if (at == std::string::npos) {
            return spawns;
        }
    }
}

// Bazel's messages without the lines its sandbox writes of each spawn (a time, then the source
// file of the sandbox's own tool), which hide the errors.
std::string without_sandbox_lines(const std::string &text) {
    std::string kept;
    for (const std::string &line : lines_of(text)) {
        if (!contains(line, ": src/main/tools/")) {
            kept += line + "\n";
        }
    }
    return kept;
}

class BazelRules : public TemporaryDirectoryTest {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        if (!file_exists(bazel_program)) {
            GTEST_SKIP() << bazel_program << " not found (bazel-bootstrap)";
        }
        write_offline_repositories(path("offline"));
    }

    // Stops each server the test started, one for each workspace and output root, and makes
    // Bazel's read-only folders writable so that the test's folder can be removed.
    void TearDown() override {
        for (const auto &[root, workspace] : servers) {
            child_options options;
            options.working_directory = workspace;
            run_child(bazel_program, {"bazel", "--output_user_root=" + root, "shutdown"}, options);
            run_child("/bin/chmod", {"chmod", "-R", "u+w", root});
        }
        TemporaryDirectoryTest::TearDown();
    }

    // Runs `command` (build, test, run, info) in `workspace` with `arguments`, under the output
    // root `root` (the test's own by default), offline and with no convenience links.
    child_result bazel(const std::string &workspace, const std::string &command,
                       const std::vector<std::string> &arguments, const std::string &root = "") {
        const std::string output_root = root.empty() ? path("bazel-root") : root;
        servers.insert({output_root, workspace});
        std::vector<std::string> argv = {"bazel", "--output_user_root=" + output_root,
                                         "--max_idle_secs=300", command};
        if (command != "shutdown") {
            for (const char *repository : {"rules_cc", "rules_java", "remote_coverage_tools"}) {
                argv.push_back(std::string("--override_repository=") + repository + "=" +
                               path("offline/") + repository);
            }
            argv.push_back("--symlink_prefix=/");
            argv.push_back("--color=no");
            argv.push_back("--curses=no");
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child_options options;
        options.working_directory = workspace;
        child_result result = run_child(bazel_program, argv, options);
        result.standard_error = without_sandbox_lines(result.standard_error);
        return result;
    }

    // Builds `targets` in `workspace`, which must succeed; gives Bazel's output.
    std::string build_targets(const std::string &workspace,
                              const std::vector<std::string> &arguments) {
        const child_result result = bazel(workspace, "build", arguments);
        EXPECT_EQ(result.status, 0) << result.standard_error;
        return result.standard_error;
    }

    // Where Bazel put what it built in `workspace`, under the configuration of `arguments`.
    std::string bazel_bin(const std::string &workspace,
                          const std::vector<std::string> &arguments = {}) {
        std::vector<std::string> info = arguments;
        info.push_back("bazel-bin");
        const child_result result = bazel(workspace, "info", info);
        EXPECT_EQ(result.status, 0) << result.standard_error;
        std::string bin = result.standard_output;
        while (!bin.empty() && bin.back() == '\n') {
            bin.pop_back();
        }
        return bin;
    }

    // A consumer workspace in the test's folder `name`, with `build` as its BUILD file.
    std::string consumer(const std::string &name, const std::string &build_file) {
        const std::string workspace = path(name);
        std::filesystem::create_directories(workspace);
        write_file(workspace + "/WORKSPACE", consumer_workspace());
        write_file(workspace + "/BUILD.bazel", build_file);
        return workspace;
    }

    std::set<std::pair<std::string, std::string>> servers; // output root, workspace
};

std::string run_program(const std::string &program, const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const child_result result = run_child(program, argv);
    EXPECT_EQ(result.status, 0) << program << ": " << result.standard_error;
    return result.standard_output;
}

// The README's commands for the example, each `bazel <command> <arguments>...`.
std::vector<std::vector<std::string>> readme_bazel_commands() {
    const std::string readme = read_file(source_dir + "/README.md");
    const size_t section = readme.find("\n## Bazel\n");
    const size_t block = readme.find("```sh\ncd examples/bazel\n", section);
    const size_t end = readme.find("```\n", block + 6);
    std::vector<std::vector<std::string>> commands;
    if (section == std::string::npos || block == std::string::npos || end == std::string::npos) {
        return commands;
    }
    for (const std::string &line : lines_of(readme.substr(block, end - block))) {
        std::istringstream words(line);
        std::vector<std::string> command;
        std::string word;
        while (words >> word) {
            command.push_back(word);
        }
        if (command.size() >= 2 && command[0] == "bazel") {
            commands.push_back(std::vector<std::string>(command.begin() + 1, command.end()));
        }
    }
    return commands;
}

// The example as the README builds and runs it: its programs print what the CMake example's
// print.
TEST_F(BazelRules, ExampleBuildsAndRuns) {
    const std::string example = source_dir + "/examples/bazel";
    const std::vector<std::vector<std::string>> commands = readme_bazel_commands();
    ASSERT_EQ(commands.size(), 2u) << "the README's Bazel block";
    std::string printed;
    for (const std::vector<std::string> &command : commands) {
        const child_result ran = bazel(
            example, command[0], std::vector<std::string>(command.begin() + 1, command.end()));
        EXPECT_EQ(ran.status, 0) << ran.standard_error;
        printed += ran.standard_output;
    }
    EXPECT_TRUE(contains(printed, example_report(read_file(example + "/message.txt")))) << printed;
    EXPECT_TRUE(contains(printed, "3 files, 1 in css/ (css/style.css)")) << printed;
    EXPECT_TRUE(contains(
        printed, "index.html " + std::to_string(read_file(example + "/site/index.html").size())))
        << printed;
    EXPECT_TRUE(contains(printed, "missing.html is absent")) << printed;
}

// The C client of the consumer: the array's size and checksum, then each file of a table as a
// line (path, size, media type, number of representations, the bytes' checksum), each one's
// bytes into the folder argv[1] as <file index>.<coding> for the test to decode.
const char consumer_client_c[] = R"(#include "carray/my_logo.h"
#include "carray/raw.h"
#include "a/carray/a_site.h"
#include "carray/b_site.h"
#include <stdio.h>
#include <string.h>

static unsigned long checksum(const unsigned char *bytes, size_t size) {
    unsigned long sum = 2166136261ul;
    size_t i;
    for (i = 0; i < size; ++i) {
        sum = ((sum ^ bytes[i]) * 16777619ul) & 0xfffffffful;
    }
    return sum;
}

static void list_table(const char *name, const struct carray_file *files, size_t count,
                       const char *folder) {
    size_t i, j;
    for (i = 0; i < count; ++i) {
        const struct carray_file *file = &files[i];
        printf("%s %s %lu %s %lu %08lx\n", name, carray_file_path(file),
               (unsigned long)carray_file_size(file), carray_file_media_type(file),
               (unsigned long)carray_file_variant_count(file),
               checksum(carray_file_data(file), carray_file_size(file)));
        for (j = 0; j < carray_file_variant_count(file); ++j) {
            const struct carray_variant *variant = carray_file_variant(file, j);
            char out[4096];
            FILE *stream;
            sprintf(out, "%s/%s.%lu.%s", folder, name, (unsigned long)i,
                    carray_variant_encoding(variant));
            stream = fopen(out, "wb");
            if (stream == NULL) {
                return;
            }
            fwrite(carray_variant_data(variant), 1, carray_variant_size(variant), stream);
            fclose(stream);
        }
    }
}

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : ".";
    printf("my_logo %lu %08lx\n", (unsigned long)sizeof my_logo, checksum(my_logo, sizeof my_logo));
    printf("raw %lu %d\n", (unsigned long)sizeof raw, raw[sizeof raw - 1]);
    list_table("a_site", a_site_files, a_site_count, folder);
    list_table("b_site", b_site_files, b_site_count, folder);
    printf("find %s %s\n", a_site_find("static/index.html") ? "hit" : "miss",
           a_site_find("static/skip/x.txt") ? "hit" : "miss");
    return 0;
}
)";

// The C++ client: a lookup read through carray's C++ access (C++17), and an array by std::size.
const char consumer_client_cpp[] = R"(#include "carray/my_logo.h"
#include "carray/b_site.h"
#include <cstdio>
#include <iterator>

int main() {
    const carray_file *file = b_site_find("version.txt");
    if (file == nullptr) {
        return 1;
    }
    const std::string_view text = carray::text(*file);
    std::printf("%zu %zu %.*s", std::size(my_logo), b_site_count, static_cast<int>(text.size()),
                text.data());
    return 0;
}
)";

// The clients' checksum, 32-bit FNV-1a, in hexadecimal.
std::string checksum_hex(const std::string &bytes) {
    unsigned long sum = 2166136261ul;
    for (const char byte : bytes) {
        sum = ((sum ^ static_cast<unsigned char>(byte)) * 16777619ul) & 0xfffffffful;
    }
    char checksum[16];
    snprintf(checksum, sizeof checksum, "%08lx", sum);
    return checksum;
}

// The line the C client prints for one file.
std::string table_line(const std::string &table, const std::string &path, const std::string &bytes,
                       const std::string &media_type, size_t codings) {
    return table + " " + path + " " + std::to_string(bytes.size()) + " " + media_type + " " +
           std::to_string(codings) + " " + checksum_hex(bytes) + "\n";
}

// Whether `program` (brotli, gzip) decodes the file `coded`, given on its standard input, to
// exactly `original`.
bool decodes_with(const std::string &program, const std::string &coded,
                  const std::string &original) {
    const child_result result =
        run_child("/bin/sh", {"sh", "-c", program + " -d -c < \"$1\"", "sh", coded});
    return result.status == 0 && result.standard_output == original;
}

// A consumer with arrays and tables of two packages, as C and as C++: the bytes, sizes,
// lookups, media types and codings that the programs read are the files', the const array lies
// in a read-only section, and the rules' own test target passes under `bazel test`.
TEST_F(BazelRules, CAndCxxConsumersReadTheFiles) {
    const std::string missing = missing_tool({"brotli", "gzip", "readelf"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    const std::string logo = random_bytes(3000, 7);
    const std::string page = "<!doctype html><title>x</title>" + std::string(2000, 'a');
    const std::string style = "body { color: red; }\n";
    const std::string data = random_bytes(500, 9);
    const std::string workspace =
        consumer("consumer",
                 R"(load("@carray//bazel:defs.bzl", "carray_embed", "carray_embed_files")
carray_embed(name = "my-logo", src = "logo.bin", const = True)
carray_embed(name = "raw_text", src = "logo.bin", array_name = "raw", nul_terminated = True,
             text = True)
genrule(name = "made", outs = ["version.txt"], cmd = "printf v1.2.3 > $@")
carray_embed_files(name = "site", srcs = [":made"], array_name = "b_site")
cc_binary(name = "c_client", srcs = ["client.c"], deps = [":my-logo", ":raw_text", "//a:site", ":site"])
cc_test(name = "c_test", srcs = ["client.c"], deps = [":my-logo", ":raw_text", "//a:site", ":site"])
cc_binary(name = "cxx_client", srcs = ["client.cpp"], copts = ["-std=c++17"],
          deps = [":my-logo", ":site"])
cc_binary(name = "other_client", srcs = ["other_client.c"], deps = ["@other//pkg:user"])
)");
    // A target of another repository: its header lies below external/other in the output tree,
    // where the library that includes "carray/note.h" must find it.
    std::filesystem::create_directories(path("other/pkg"));
    write_file(path("other/WORKSPACE"), "");
    write_file(path("other/pkg/BUILD.bazel"),
               R"(load("@carray//bazel:defs.bzl", "carray_embed", "carray_embed_files")
carray_embed(name = "note", src = "note.txt")
carray_embed_files(name = "notes", srcs = ["note.txt"])
cc_library(name = "user", srcs = ["user.c"], deps = [":note", ":notes"],
           visibility = ["//visibility:public"])
)");
    write_file(path("other/pkg/note.txt"), "a note");
    write_file(path("other/pkg/user.c"), R"(#include "carray/note.h"
#include "carray/notes.h"
#include <stdio.h>
void print_note(void) {
    printf("%lu %s\n", (unsigned long)sizeof note, notes_find("note.txt") ? "hit" : "miss");
}
)");
    write_file(workspace + "/other_client.c",
               "void print_note(void);\nint main(void) {\n    print_note();\n    return 0;\n}\n");
    write_file(workspace + "/WORKSPACE", read_file(workspace + "/WORKSPACE") +
                                             "local_repository(name = \"other\", path = \"" +
                                             path("other") + "\")\n");
    std::filesystem::create_directories(workspace + "/a/web/skip");
    std::filesystem::create_directories(workspace + "/a/web/css");
    write_file(workspace + "/logo.bin", logo);
    write_file(workspace + "/a/web/index.html", page);
    write_file(workspace + "/a/web/css/site.css", style);
    write_file(workspace + "/a/web/data.dat", data);
    write_file(workspace + "/a/web/skip/x.txt", "left out");
    write_file(workspace + "/a/BUILD.bazel",
               R"(load("@carray//bazel:defs.bzl", "carray_embed_files")
carray_embed_files(
    name = "site",
    array_name = "a_site",
    # index.html a second time, through a filegroup: still one file of the table.
    srcs = glob(["web/**"], exclude = ["web/skip/**"]) + [":index_again"],
    strip_prefix = "web",
    prefix = "static",
    compress = ["br", "gzip"],
    mime_types = {"dat": "application/x-test"},
    visibility = ["//visibility:public"],
)
filegroup(name = "index_again", srcs = ["web/index.html"])
)");
    write_file(workspace + "/client.c", consumer_client_c);
    write_file(workspace + "/client.cpp", consumer_client_cpp);
    const std::vector<std::string> codings = {"--@carray//bazel:brotli=true",
                                              "--@carray//bazel:gzip=true"};
    std::vector<std::string> arguments = codings;
    arguments.insert(arguments.end(), {"--spawn_strategy=linux-sandbox", "//:c_client",
                                       "//:cxx_client", "//:other_client"});
    build_targets(workspace, arguments);
    const std::string bin = bazel_bin(workspace);
    std::filesystem::create_directories(path("coded"));
    const std::string printed = run_program(bin + "/c_client", {path("coded")});
    EXPECT_TRUE(contains(printed, "my_logo 3000 " + checksum_hex(logo) + "\n")) << printed;
    EXPECT_TRUE(contains(printed, "raw 3001 0\n")) << printed;
    EXPECT_TRUE(contains(
        printed, table_line("a_site", "static/css/site.css", style, "text/css; charset=utf-8", 1)))
        << printed;
    EXPECT_TRUE(
        contains(printed, table_line("a_site", "static/data.dat", data, "application/x-test", 1)))
        << printed;
    EXPECT_TRUE(contains(
        printed, table_line("a_site", "static/index.html", page, "text/html; charset=utf-8", 3)))
        << printed;
    EXPECT_TRUE(contains(
        printed, table_line("b_site", "version.txt", "v1.2.3", "text/plain; charset=utf-8", 1)))
        << printed;
    EXPECT_TRUE(contains(printed, "find hit miss\n")) << printed;
    size_t a_site_lines = 0;
    for (size_t at = 0; (at = printed.find("\na_site ", at)) != std::string::npos; ++at) {
        ++a_site_lines;
    }
    EXPECT_EQ(a_site_lines, 3u) << printed;
    // index.html is the table's third file; its codings decode to it.
    EXPECT_TRUE(decodes_with("brotli", path("coded/a_site.2.br"), page));
    EXPECT_TRUE(decodes_with("gzip", path("coded/a_site.2.gzip"), page));
    EXPECT_EQ(run_program(bin + "/cxx_client", {}), "3000 1 v1.2.3");
    EXPECT_EQ(run_program(bin + "/other_client", {}), "6 hit\n");

    // The const array is in a read-only section of the program.
    const child_result symbols =
        run_child("/usr/bin/readelf", {"readelf", "-sW", bin + "/c_client"});
    const child_result sections =
        run_child("/usr/bin/readelf", {"readelf", "-SW", bin + "/c_client"});
    std::string section_index;
    for (size_t at = 0; (at = symbols.standard_output.find(" my_logo\n", at)) != std::string::npos;
         ++at) {
        const size_t line = symbols.standard_output.rfind('\n', at) + 1;
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = line; i <= at; ++i) {
            const char c = symbols.standard_output[i];
            if (c == ' ') {
                if (!field.empty()) {
                    fields.push_back(field);
                }
                field.clear();
            } else {
                field += c;
            }
        }
        ASSERT_GE(fields.size(), 7u);
        section_index = fields[6];
    }
    ASSERT_FALSE(section_index.empty()) << symbols.standard_output;
    const std::string marker =
        "[" + std::string(section_index.size() < 2 ? " " : "") + section_index + "] ";
    const size_t row = sections.standard_output.find(marker);
    ASSERT_NE(row, std::string::npos) << marker << "\n" << sections.standard_output;
    const std::string section_row =
        sections.standard_output.substr(row, sections.standard_output.find('\n', row) - row);
    EXPECT_TRUE(contains(section_row, ".rodata")) << section_row;

    // No generated source names a path of this machine's: not the checkout's, not the
    // sandbox's, not the output root's, all of which lie in the test's folder.
    for (const char *folder : {"/carray", "/a/carray", "/external/other/pkg/carray"}) {
        for (const auto &entry : std::filesystem::directory_iterator(bin + folder)) {
            EXPECT_FALSE(contains(read_file(entry.path().string()), directory)) << entry.path();
        }
    }

    // The sandbox holds the declared inputs alone: a source whose assembler reads a file that
    // its rule doesn't declare fails, so the build above shows that the rules declare them all.
    write_file(workspace + "/undeclared.c", "__asm__(\".incbin \\\"logo.bin\\\"\");\n");
    write_file(workspace + "/BUILD.bazel",
               read_file(workspace + "/BUILD.bazel") +
                   "cc_library(name = \"undeclared\", srcs = [\"undeclared.c\"])\n");
    const child_result undeclared =
        bazel(workspace, "build", {"--spawn_strategy=linux-sandbox", "//:undeclared"});
    EXPECT_NE(undeclared.status, 0) << undeclared.standard_error;
    EXPECT_TRUE(contains(undeclared.standard_error, "logo.bin")) << undeclared.standard_error;

    // The rules' targets are ordinary dependencies of a test.
    arguments = codings;
    arguments.push_back("//:c_test");
    const child_result tested = bazel(workspace, "test", arguments);
    EXPECT_EQ(tested.status, 0) << tested.standard_error;
}

// The spawns of `spawns` by mnemonic, with those of the data only (the sources in carray/),
// so that the count leaves out the build of carray-embed itself.
std::map<std::string, int> data_spawns(const std::vector<spawn> &spawns, bool hits) {
    std::map<std::string, int> counts;
    for (const spawn &one : spawns) {
        const bool of_data = one.mnemonic.rfind("Carray", 0) == 0 ||
                             contains(one.progress, "carray/") || one.mnemonic == "CppLink";
        if (of_data && one.cache_hit == hits) {
            ++counts[one.mnemonic];
        }
    }
    return counts;
}

// A workspace of a table of `files` files in `parts` parts, with a coded table of ten beside
// it, and a program of both.
std::string edit_loop_build_file(size_t parts) {
    return R"(load("@carray//bazel:defs.bzl", "carray_embed_files")
carray_embed_files(name = "tree", srcs = glob(["tree/**"]), strip_prefix = "tree", parts = )" +
           std::to_string(parts) + R"()
carray_embed_files(name = "coded", srcs = glob(["coded/**"]), compress = ["gzip"])
cc_binary(name = "app", srcs = ["app.c"], deps = [":tree", ":coded"])
)";
}

const char edit_loop_app[] = R"(#include "carray/tree.h"
#include "carray/coded.h"
#include <stdio.h>
int main(int argc, char **argv) {
    const struct carray_file *file = tree_find(argc > 1 ? argv[1] : "");
    if (file == NULL) {
        return 1;
    }
    printf("%lu %.*s\n", (unsigned long)(tree_count + coded_count), (int)carray_file_size(file),
           (const char *)carray_file_data(file));
    return 0;
}
)";

// Fills `workspace` with the edit loop's files: `count` in tree/, ten in coded/.
void write_edit_loop_files(const std::string &workspace, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::string folder = workspace + "/tree/d" + std::to_string(i % 10);
        std::filesystem::create_directories(folder);
        write_file(folder + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    }
    std::filesystem::create_directories(workspace + "/coded");
    for (size_t i = 0; i < 10; ++i) {
        write_file(workspace + "/coded/c" + std::to_string(i) + ".txt",
                   std::string(400, static_cast<char>('a' + i)));
    }
    write_file(workspace + "/app.c", edit_loop_app);
}

// An edit that keeps one file's length runs its table's embedding, compiles the part that holds
// it and links, nothing else; an edit of a coded file encodes that file alone; a touch runs
// nothing that compiles.
TEST_F(BazelRules, AnEditCompilesThePartThatHoldsTheFile) {
    const std::string workspace = consumer("edits", edit_loop_build_file(16));
    write_edit_loop_files(workspace, 1000);
    const std::vector<std::string> gzip = {"--@carray//bazel:gzip=true"};
    std::vector<std::string> arguments = gzip;
    arguments.push_back("//:app");
    build_targets(workspace, arguments);
    const std::string app = bazel_bin(workspace) + "/app";
    EXPECT_EQ(run_program(app, {"d7/f517.txt"}), "1010 file 517\n");

    const auto build_logged = [&](const std::string &log) {
        std::vector<std::string> logged = gzip;
        logged.insert(logged.end(), {"--execution_log_json_file=" + path(log), "//:app"});
        build_targets(workspace, logged);
        return read_execution_log(read_file(path(log)));
    };
    write_file(workspace + "/tree/d7/f517.txt", "FILE 517");
    const std::vector<spawn> edit = build_logged("edit.json");
    EXPECT_EQ(
        data_spawns(edit, false),
        (std::map<std::string, int>{{"CarrayEmbedFiles", 1}, {"CppCompile", 1}, {"CppLink", 1}}));
    for (const spawn &one : edit) {
        if (one.mnemonic == "CppCompile") {
            EXPECT_TRUE(contains(one.progress, "carray/tree.part")) << one.progress;
        }
    }
    EXPECT_EQ(run_program(app, {"d7/f517.txt"}), "1010 FILE 517\n");

    write_file(workspace + "/coded/c3.txt", std::string(400, 'z'));
    const std::vector<spawn> coded = build_logged("coded.json");
    EXPECT_EQ(
        data_spawns(coded, false),
        (std::map<std::string, int>{
            {"CarrayEmbedFiles", 1}, {"CarrayEncode", 1}, {"CppCompile", 1}, {"CppLink", 1}}));

    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(utimensat(AT_FDCWD, (workspace + "/tree/d1/f1.txt").c_str(), times, 0), 0);
    const std::vector<spawn> touched = build_logged("touch.json");
    EXPECT_EQ(data_spawns(touched, false), (std::map<std::string, int>{}));
}

// The workspace of the cache tests: an array and a coded table in parts.
std::string cached_workspace(const std::string &folder) {
    std::filesystem::create_directories(folder + "/site/css");
    write_file(folder + "/WORKSPACE", consumer_workspace());
    write_file(folder + "/BUILD.bazel",
               R"(load("@carray//bazel:defs.bzl", "carray_embed", "carray_embed_files")
carray_embed(name = "logo", src = "logo.bin")
carray_embed_files(name = "site", srcs = glob(["site/**"]), strip_prefix = "site",
                   compress = ["gzip"], parts = 2)
cc_binary(name = "app", srcs = ["app.c"], deps = [":logo", ":site"])
)");
    write_file(folder + "/logo.bin", random_bytes(2000, 3));
    write_file(folder + "/site/index.html", std::string(3000, 'x'));
    write_file(folder + "/site/css/a.css", std::string(3000, 'y'));
    write_file(folder + "/site/b.txt", "b");
    write_file(folder + "/app.c", R"(#include "carray/logo.h"
#include "carray/site.h"
#include <stdio.h>
int main(void) {
    printf("%lu %lu\n", (unsigned long)sizeof logo, (unsigned long)site_count);
    return site_find("css/a.css") == NULL;
}
)");
    return folder;
}

// A second checkout in another folder, built from an empty output root with `cache`
// (--disk_cache=, --remote_cache=) after the first filled it, executes no action of the data:
// the cache gives every one.
void expect_second_checkout_from_cache(
    const std::string &first, const std::string &second, const std::string &cache,
    const std::function<child_result(const std::string &, const std::vector<std::string> &,
                                     const std::string &)> &build,
    const std::string &log) {
    const std::vector<std::string> options = {"--@carray//bazel:gzip=true", cache};
    std::vector<std::string> arguments = options;
    arguments.push_back("//:app");
    const child_result built = build(first, arguments, "root-first");
    ASSERT_EQ(built.status, 0) << built.standard_error;
    arguments = options;
    arguments.insert(arguments.end(), {"--execution_log_json_file=" + log, "//:app"});
    const child_result again = build(second, arguments, "root-second");
    ASSERT_EQ(again.status, 0) << again.standard_error;
    const std::vector<spawn> spawns = read_execution_log(read_file(log));
    EXPECT_EQ(data_spawns(spawns, false), (std::map<std::string, int>{}));
    const std::map<std::string, int> hits = data_spawns(spawns, true);
    EXPECT_EQ(hits.count("CarrayEmbedFiles"), 1u);
    EXPECT_EQ(hits.count("CarrayEmbed"), 1u);
    EXPECT_GE(hits.count("CppCompile"), 1u);
    EXPECT_TRUE(contains(again.standard_error, "remote cache hit")) << again.standard_error;
}

TEST_F(BazelRules, ASecondCheckoutTakesTheDataFromADiskCache) {
    const std::string first = cached_workspace(path("first/checkout"));
    const std::string second = cached_workspace(path("second/elsewhere/checkout"));
    expect_second_checkout_from_cache(
        first, second, "--disk_cache=" + path("disk-cache"),
        [&](const std::string &workspace, const std::vector<std::string> &arguments,
            const std::string &root) { return bazel(workspace, "build", arguments, path(root)); },
        path("second.json"));
}

// nginx's WebDAV methods as an HTTP cache on loopback, as a team's shared cache would be.
TEST_F(BazelRules, ASecondCheckoutTakesTheDataFromAnHttpCache) {
    const char nginx[] = "/usr/sbin/nginx";
    if (!file_exists(nginx)) {
        GTEST_SKIP() << nginx << " not found (nginx-light)";
    }
    std::error_code error;
    std::filesystem::create_directories(path("nginx/temp"), error);
    std::filesystem::create_directories(path("nginx/cache"), error);
    ASSERT_FALSE(error) << error.message();
    const int port = free_loopback_port();
    write_file(path("nginx/nginx.conf"), std::string(geteuid() == 0 ? "user root;\n" : "") +
                                             filled(R"(daemon off;
master_process off;
worker_processes 1;
pid @/nginx/nginx.pid;
error_log @/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path @/nginx/temp/body;
    proxy_temp_path @/nginx/temp/proxy;
    fastcgi_temp_path @/nginx/temp/fastcgi;
    uwsgi_temp_path @/nginx/temp/uwsgi;
    scgi_temp_path @/nginx/temp/scgi;
    client_max_body_size 0;
    server {
        listen 127.0.0.1:)") + std::to_string(port) +
                                             filled(R"(;
        root @/nginx/cache;
        location / {
            dav_methods PUT;
            create_full_put_path on;
        }
    }
}
)"));
    child_process server = start_child(nginx, {"nginx", "-c", path("nginx/nginx.conf"), "-p",
                                               path("nginx"), "-e", path("nginx/error.log")});
    for (int tries = 0; tries < 500 && !accepts_connections(port); ++tries) {
        usleep(10000);
    }
    if (accepts_connections(port)) {
        const std::string first = cached_workspace(path("first/checkout"));
        const std::string second = cached_workspace(path("second/elsewhere/checkout"));
        expect_second_checkout_from_cache(
            first, second, "--remote_cache=http://127.0.0.1:" + std::to_string(port),
            [&](const std::string &workspace, const std::vector<std::string> &arguments,
                const std::string &root) {
                return bazel(workspace, "build", arguments, path(root));
            },
            path("second.json"));
    } else {
        ADD_FAILURE() << "nginx did not listen: " << read_file(path("nginx/error.log"));
    }
    kill(server.pid, SIGTERM);
    wait_for_child(server);
}

// The cross compiler's toolchain as Bazel 4.2 takes it without platforms: --crosstool_top names
// the suite, and --cpu picks its one toolchain. @INCLUDE_DIRS@ is the compiler's own list.
const char cross_toolchain_build[] = R"(load(":config.bzl", "cross_gcc_config")

package(default_visibility = ["//visibility:public"])

# The compiler and its headers and libraries are the system's, so the actions take no files of
# the toolchain as inputs.
filegroup(name = "none")

cross_gcc_config(name = "config", include_dirs = [@INCLUDE_DIRS@])

cc_toolchain(
    name = "aarch64",
    all_files = ":none",
    ar_files = ":none",
    as_files = ":none",
    compiler_files = ":none",
    dwp_files = ":none",
    linker_files = ":none",
    objcopy_files = ":none",
    strip_files = ":none",
    supports_param_files = 0,
    toolchain_config = ":config",
)

cc_toolchain_suite(name = "suite", toolchains = {"aarch64": ":aarch64"})
)";

// Debian's aarch64-linux-gnu-* programs; compiler = "gcc" is what picks the assembler's route.
const char cross_toolchain_config[] =
    R"(load("@bazel_tools//tools/build_defs/cc:action_names.bzl", "ACTION_NAMES")
load(
    "@bazel_tools//tools/cpp:cc_toolchain_config_lib.bzl",
    "feature",
    "flag_group",
    "flag_set",
    "tool_path",
)

_TOOLS = ["gcc", "ld", "ar", "cpp", "gcov", "nm", "objdump", "strip"]

# gcc links C++ objects only with the C++ library named.
_LINK_CXX = feature(
    name = "link_cxx",
    enabled = True,
    flag_sets = [flag_set(
        actions = [
            ACTION_NAMES.cpp_link_executable,
            ACTION_NAMES.cpp_link_dynamic_library,
            ACTION_NAMES.cpp_link_nodeps_dynamic_library,
        ],
        flag_groups = [flag_group(flags = ["-lstdc++", "-lm"])],
    )],
)

def _impl(ctx):
    return cc_common.create_cc_toolchain_config_info(
        ctx = ctx,
        toolchain_identifier = "aarch64-linux-gnu",
        host_system_name = "x86_64-linux-gnu",
        target_system_name = "aarch64-linux-gnu",
        target_cpu = "aarch64",
        target_libc = "glibc",
        compiler = "gcc",
        abi_version = "gcc",
        abi_libc_version = "glibc",
        tool_paths = [
            tool_path(name = t, path = "/usr/bin/aarch64-linux-gnu-" + t)
            for t in _TOOLS
        ],
        # Headers found here are the system's, not undeclared inputs.
        cxx_builtin_include_directories = ctx.attr.include_dirs,
        features = [_LINK_CXX],
    )

cross_gcc_config = rule(
    implementation = _impl,
    attrs = {"include_dirs": attr.string_list()},
    provides = [CcToolchainConfigInfo],
)
)";

// The program for the aarch64: the array's size and checksum, then each path of argv as its
// size and bytes, or "absent"; its strings are the C++ library's, which the link must find.
const char cross_program[] = R"(#include "carray/logo.h"
#include "carray/site.h"
#include <cstdio>
#include <string>

static unsigned long checksum(const unsigned char *bytes, std::size_t size) {
    unsigned long sum = 2166136261ul;
    for (std::size_t i = 0; i < size; ++i) {
        sum = ((sum ^ bytes[i]) * 16777619ul) & 0xfffffffful;
    }
    return sum;
}

int main(int argc, char **argv) {
    std::printf("logo %zu %08lx\n", sizeof logo, checksum(logo, sizeof logo));
    for (int i = 1; i < argc; ++i) {
        const carray_file *file = site_find(argv[i]);
        if (file == nullptr) {
            std::printf("%s absent\n", argv[i]);
            continue;
        }
        std::string line = std::string(argv[i]) + " ";
        line += std::to_string(carray_file_size(file)) + " ";
        line.append(reinterpret_cast<const char *>(carray_file_data(file)), carray_file_size(file));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
)";

// The folders the cross compiler searches for <...>, as `-v` lists them, made canonical as
// Bazel compares the headers' paths; empty where the compiler fails.
std::vector<std::string> cross_include_dirs(const std::string &compiler,
                                            const std::string &empty_source) {
    const child_result result = run_child(compiler, {compiler, "-E", "-xc++", empty_source, "-v"});
    std::vector<std::string> folders;
    if (result.status != 0) {
        return folders;
    }
    bool listed = false;
    for (const std::string &line : lines_of(result.standard_error)) {
        if (line.rfind("#include <...>", 0) == 0) {
            listed = true;
        } else if (line.rfind("End of search list.", 0) == 0) {
            break;
        } else if (listed && line.size() > 1 && line[0] == ' ') {
            std::error_code error;
            const std::filesystem::path folder = std::filesystem::canonical(line.substr(1), error);
            if (!error) {
                folders.push_back(folder.string());
            }
        }
    }
    return folders;
}

// What one spawn of an execution log ran: its mnemonic, its program (commandArgs[0]) and, for a
// compile, the source that follows "-c".
struct spawn_command {
    std::string mnemonic;
    std::string program;
    std::string source;
};

std::vector<spawn_command> read_spawn_commands(const std::string &text) {
    const std::string arguments_key = "\"commandArgs\": [\"";
    std::vector<spawn_command> commands;
    size_t at = text.find(arguments_key);
    while (at != std::string::npos) {
        const size_t next = text.find(arguments_key, at + 1);
        const std::string entry = text.substr(at, next - at);
        spawn_command one;
        one.program = entry.substr(arguments_key.size(),
                                   entry.find('"', arguments_key.size()) - arguments_key.size());
        const size_t mnemonic = entry.find("\"mnemonic\": \"");
        if (mnemonic != std::string::npos) {
            const size_t start = mnemonic + 13;
            one.mnemonic = entry.substr(start, entry.find('"', start) - start);
        }
        const size_t source = entry.find("\"-c\", \"");
        if (source != std::string::npos) {
            const size_t start = source + 7;
            one.source = entry.substr(start, entry.find('"', start) - start);
        }
        commands.push_back(one);
        at = next;
    }
    return commands;
}

// A program cross-built for the aarch64 by a toolchain of the consumer's own runs under qemu and
// reads the embedded bytes; the embedding ran the build machine's carray-embed, and the data
// went through the assembler of the cross compiler.
TEST_F(BazelRules, CrossBuildToAarch64RunsUnderQemu) {
    const std::string missing =
        missing_tool({"aarch64-linux-gnu-gcc", "aarch64-linux-gnu-g++", "qemu-aarch64", "readelf"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    write_file(path("empty.cpp"), "");
    const std::vector<std::string> include_dirs =
        cross_include_dirs("/usr/bin/aarch64-linux-gnu-g++", path("empty.cpp"));
    ASSERT_FALSE(include_dirs.empty()) << "aarch64-linux-gnu-g++ -v lists no include folder";
    std::string listed;
    for (const std::string &folder : include_dirs) {
        listed += (listed.empty() ? "\"" : ", \"") + folder + "\"";
    }
    std::string toolchain = cross_toolchain_build;
    toolchain.replace(toolchain.find("@INCLUDE_DIRS@"), 14, listed);

    const std::string workspace =
        consumer("cross", R"(load("@carray//bazel:defs.bzl", "carray_embed", "carray_embed_files")
carray_embed(name = "logo", src = "logo.bin", const = True)
carray_embed_files(name = "site", srcs = glob(["site/**"]), strip_prefix = "site", parts = 2)
cc_binary(name = "app", srcs = ["app.cpp"], deps = [":logo", ":site"])
)");
    std::filesystem::create_directories(workspace + "/toolchain");
    write_file(workspace + "/toolchain/BUILD.bazel", toolchain);
    write_file(workspace + "/toolchain/config.bzl", cross_toolchain_config);
    const std::string logo = random_bytes(3000, 11);
    const std::string page = "<!doctype html><title>aarch64</title>\n";
    const std::string data = random_bytes(700, 12);
    std::filesystem::create_directories(workspace + "/site/css");
    write_file(workspace + "/logo.bin", logo);
    write_file(workspace + "/site/index.html", page);
    write_file(workspace + "/site/css/a.css", "p { margin: 0; }\n");
    write_file(workspace + "/site/b.txt", "b");
    write_file(workspace + "/site/data.bin", data);
    write_file(workspace + "/app.cpp", cross_program);

    const std::vector<std::string> cross = {
        "--crosstool_top=//toolchain:suite", "--cpu=aarch64",
        "--host_crosstool_top=@bazel_tools//tools/cpp:toolchain"};
    std::vector<std::string> arguments = cross;
    arguments.insert(arguments.end(),
                     {"--execution_log_json_file=" + path("cross.json"), "//:app"});
    build_targets(workspace, arguments);
    const std::string bin = bazel_bin(workspace, cross);
    const std::string app = bin + "/app";
    ASSERT_TRUE(file_exists(app)) << app;

    const child_result header = run_child("/usr/bin/readelf", {"readelf", "-h", app});
    EXPECT_TRUE(contains(header.standard_output, "AArch64")) << header.standard_output;
    const child_result ran =
        run_child("/usr/bin/qemu-aarch64", {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", app,
                                            "index.html", "data.bin", "missing.txt"});
    EXPECT_EQ(ran.status, 0) << ran.standard_error;
    EXPECT_EQ(ran.standard_output, "logo 3000 " + checksum_hex(logo) + "\nindex.html " +
                                       std::to_string(page.size()) + " " + page + "\ndata.bin " +
                                       std::to_string(data.size()) + " " + data +
                                       "\nmissing.txt absent\n");

    // carray-embed ran as the build machine's program, built in an exec (host) configuration.
    int embeddings = 0;
    int data_compiles = 0;
    for (const spawn_command &one : read_spawn_commands(read_file(path("cross.json")))) {
        if (one.mnemonic == "CarrayEmbed" || one.mnemonic == "CarrayEmbedFiles") {
            ++embeddings;
            EXPECT_TRUE(contains(one.program, "-exec-") ||
                        one.program.rfind("bazel-out/host/", 0) == 0)
                << one.mnemonic << ": " << one.program;
            EXPECT_FALSE(contains(one.program, "aarch64")) << one.program;
            EXPECT_TRUE(contains(one.program, "/external/carray/carray-embed")) << one.program;
        }
        if (one.mnemonic == "CppCompile" && contains(one.source, "/bin/carray/")) {
            ++data_compiles;
            EXPECT_EQ(one.program, "/usr/bin/aarch64-linux-gnu-gcc") << one.source;
        }
    }
    EXPECT_EQ(embeddings, 2);
    // The array's source, the table's and its lookups', and each part's.
    EXPECT_EQ(data_compiles, 5);

    // Each compiled source of the data had the assembler include the files' bytes.
    for (const char *source : {"logo.c", "site.part0.c", "site.part1.c"}) {
        EXPECT_TRUE(contains(read_file(bin + "/carray/" + source), ".incbin")) << source;
    }
}

// Misuse stops the build with a message that names the attribute or the value at fault.
TEST_F(BazelRules, MisuseIsNamed) {
    struct misuse {
        const char *target;
        const char *message;
        bool with_gzip; // carray-embed built with gzip, so that the check after it is reached
    };
    const std::vector<misuse> cases = {
        {"nosrc:logo", "missing value for mandatory attribute 'src'", false},
        {"bad_array_name", "array_name 'my-logo' is not a C identifier", false},
        {"keyword", "array name 'int' is a C or C++ keyword", false},
        {"unknown_coding", "compress has 'zstd', which is not br or gzip", false},
        {"coding_not_built", "compress asks for br, but carray-embed is built without brotli",
         false},
        {"outside_strip_prefix", "is not below strip_prefix 'web'", false},
        // strip_prefix is matched below the package, which the file's own path doesn't show.
        {"web:strip_prefix_from_root", "its path below package 'web' is site/a.txt", false},
        {"both_codings_not_built", "give --@carray//bazel:brotli=true --@carray//bazel:gzip=true",
         false},
        {"dotted_extension", "mime_types has '.js': give the extension without its dot", false},
        {"no_files", "srcs names no file", false},
        {"too_many_parts", "parts 300 is not from 1 to 256", false},
        {"d:clash", "files d/a.txt and a.txt have the same path a.txt in the table", true},
    };
    const std::string workspace =
        consumer("misuse", R"(load("@carray//bazel:defs.bzl", "carray_embed", "carray_embed_files")
carray_embed(name = "bad_array_name", src = "a.txt", array_name = "my-logo")
carray_embed(name = "int", src = "a.txt")
genrule(name = "keyword", srcs = [":int"], outs = ["k"], cmd = "touch $@")
carray_embed_files(name = "unknown_coding", srcs = ["a.txt"], compress = ["zstd"])
carray_embed_files(name = "coding_not_built", srcs = ["a.txt"], compress = ["br"])
carray_embed_files(name = "outside_strip_prefix", srcs = ["a.txt"], strip_prefix = "web")
carray_embed_files(name = "both_codings_not_built", srcs = ["a.txt"], compress = ["br", "gzip"])
carray_embed_files(name = "dotted_extension", srcs = ["a.txt"], mime_types = {".js": "text/plain"})
carray_embed_files(name = "no_files", srcs = [])
carray_embed_files(name = "too_many_parts", srcs = ["a.txt"], parts = 300)
exports_files(["a.txt"])
)");
    write_file(workspace + "/a.txt", "a");
    // Two files that take one path, each with its codings' action: named at analysis.
    std::filesystem::create_directories(workspace + "/d");
    write_file(workspace + "/d/a.txt", "d");
    write_file(workspace + "/d/BUILD.bazel",
               "load(\"@carray//bazel:defs.bzl\", \"carray_embed_files\")\n"
               "carray_embed_files(name = \"clash\", srcs = [\"a.txt\", \"//:a.txt\"], "
               "compress = [\"gzip\"])\n");
    // A package with a target that lacks a mandatory attribute doesn't load at all.
    std::filesystem::create_directories(workspace + "/nosrc");
    write_file(
        workspace + "/nosrc/BUILD.bazel",
        "load(\"@carray//bazel:defs.bzl\", \"carray_embed\")\ncarray_embed(name = \"logo\")\n");
    std::filesystem::create_directories(workspace + "/web/site");
    write_file(workspace + "/web/site/a.txt", "a");
    write_file(workspace + "/web/BUILD.bazel",
               "load(\"@carray//bazel:defs.bzl\", \"carray_embed_files\")\n"
               "carray_embed_files(name = \"strip_prefix_from_root\", srcs = [\"site/a.txt\"], "
               "strip_prefix = \"web/site\")\n");
    for (const misuse &one : cases) {
        SCOPED_TRACE(one.target);
        const std::string target = one.target;
        const child_result result =
            bazel(workspace, "build",
                  {"--@carray//bazel:gzip=" + std::string(one.with_gzip ? "true" : "false"),
                   "//" + std::string(target.find(':') == std::string::npos ? ":" : "") + target});
        EXPECT_NE(result.status, 0);
        EXPECT_TRUE(contains(result.standard_error, one.message)) << result.standard_error;
    }
}

// The quoted strings of `text` that match `pattern`'s groups, in order.
std::vector<std::vector<std::string>> matches_of(const std::string &text,
                                                 const std::string &pattern) {
    std::vector<std::vector<std::string>> found;
    const std::regex expression(pattern);
    for (std::sregex_iterator at(text.begin(), text.end(), expression), end; at != end; ++at) {
        std::vector<std::string> groups;
        for (size_t i = 1; i < at->size(); ++i) {
            groups.push_back((*at)[i].str());
        }
        found.push_back(groups);
    }
    return found;
}

// The rules' routes are carray-embed's: each compiler the rules know takes the route that
// carray-embed --print-route gives it.
TEST(BazelDefinitions, RoutesAreThoseCarrayEmbedGives) {
    const std::vector<std::vector<std::string>> routes =
        matches_of(read_file(source_dir + "/bazel/routes.bzl"), "\"([^\"]+)\": \"([^\"]+)\"");
    ASSERT_GE(routes.size(), 4u);
    for (const std::vector<std::string> &route : routes) {
        const child_result printed = run_carray_embed({"--print-route", route[0]});
        EXPECT_EQ(printed.status, 0) << printed.standard_error;
        EXPECT_EQ(printed.standard_output, route[1] + "\n") << route[0];
    }
}

// One version everywhere: CMake's project, the rules' and the module's.
TEST(BazelDefinitions, VersionIsCMakes) {
    const std::vector<std::vector<std::string>> project =
        matches_of(read_file(source_dir + "/CMakeLists.txt"), "project\\(carray VERSION ([0-9.]+)");
    ASSERT_EQ(project.size(), 1u);
    const std::string version = project[0][0];
    EXPECT_EQ(
        matches_of(read_file(source_dir + "/bazel/version.bzl"), "CARRAY_VERSION = \"([^\"]+)\""),
        std::vector<std::vector<std::string>>{{version}});
    EXPECT_EQ(matches_of(read_file(source_dir + "/MODULE.bazel"), "\n    version = \"([^\"]+)\""),
              std::vector<std::vector<std::string>>{{version}});
}

} // namespace
