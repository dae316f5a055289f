// Tables read from disk (carray-embed --from-disk, FROM_DISK): the same header and lookups,
// which read each file from where the build saw it at each lookup. A program edits, removes
// and links its files while it looks them up, from several threads too, built by each C and
// C++ compiler, under the sanitizers, and under wine; CMake picks the mode by a condition.
#include "consumer_support.h"

#include <filesystem>
#include <unistd.h>

namespace {

const std::vector<std::string> strict = {"-Wall", "-Wextra", "-Wpedantic", "-Werror"};

std::vector<std::string> with(std::vector<std::string> first,
                              const std::vector<std::string> &then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

const char *const announcement =
    "carray: table 'site' is read from disk at each lookup, not embedded (built with "
    "--from-disk)\n";

class TableFromDisk : public TemporaryDirectoryTest {
  protected:
    // The tree that tests/from_disk_client.c expects, with a link where `links`.
    void write_tree(bool links) {
        std::filesystem::create_directories(path("site/sub"));
        std::filesystem::create_directories(path("outside"));
        write_file(path("site/a.txt"), "one");
        write_file(path("site/b.txt"), "b");
        write_file(path("site/gone.txt"), "g");
        write_file(path("site/sub/c.txt"), "c");
        write_file(path("outside/secret.txt"), "secret");
        if (links) {
            ASSERT_EQ(symlink("b.txt", path("site/inside.txt").c_str()), 0);
        } else {
            write_file(path("site/inside.txt"), "b");
        }
    }

    // The table of the tree, read from disk, with `options` besides.
    void embed(const std::vector<std::string> &options = {}) {
        child_result embedded =
            run_carray_embed(with(with({"--files", "--from-disk"}, options),
                                  {"site", path("out/carray"), path("site"), path("site")}));
        ASSERT_EQ(embedded.status, 0) << embedded.standard_error;
    }
};

struct disk_compiler {
    std::string label;
    std::vector<std::string> command; // the compiler and its options, before the sources
    bool cxx;                         // the table as C++, --cxx
};

void PrintTo(const disk_compiler &c, std::ostream *stream) {
    *stream << c.label;
}

class TableFromDiskProgram : public TableFromDisk,
                             public ::testing::WithParamInterface<disk_compiler> {};

// Every check of the client holds: an edit seen by the next lookup, the bytes given before
// still valid, a removed file NULL, a new one not in the index, the build's _files and _count,
// lists made anew only after an edit, links that leave the tree NULL, and lookups from eight
// threads while the file is edited, each a whole version. The first lookup says, once, that
// the table is read from disk.
TEST_P(TableFromDiskProgram, SeesEveryEditAndKeepsWhatItGave) {
    const disk_compiler &c = GetParam();
    const std::string missing = missing_tool({c.command[0]});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    write_tree(true);
    embed(c.cxx ? std::vector<std::string>{"--cxx"} : std::vector<std::string>{});
    const std::string table = path(c.cxx ? "out/carray/site.cpp" : "out/carray/site.c");
    std::vector<std::string> compile = c.command;
    if (c.cxx) {
        compile.insert(compile.end(), {"-x", "c++"});
    }
    compile = with(compile, {"-I" + path("out/carray"), source_dir + "/tests/from_disk_client.c",
                             table, "-o", path("client"), "-pthread"});
    child_result compiled = run_child("/usr/bin/" + c.command[0], compile);
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    child_result ran =
        run_child(path("client"), {"client", path("site"), path("outside"), "threads"});
    EXPECT_EQ(ran.status, 0) << ran.standard_output << ran.standard_error;
    EXPECT_EQ(ran.standard_output, "0 failures\n");
    EXPECT_EQ(ran.standard_error, announcement);
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, TableFromDiskProgram,
    ::testing::Values(
        disk_compiler{"gcc_c89", with({"gcc", "-std=c89"}, strict), false},
        disk_compiler{"clang_c99", with({"clang", "-std=c99"}, strict), false},
        disk_compiler{"gxx_cxx98", with({"g++", "-std=c++98"}, strict), true},
        // A project that asks for an older POSIX for all its sources, the table's among them.
        disk_compiler{"gcc_c99_posix_2001",
                      with({"gcc", "-std=c99", "-D_POSIX_C_SOURCE=200112L"}, strict), false},
        disk_compiler{"clang_c99_xopen_600",
                      with({"clang", "-std=c99", "-D_XOPEN_SOURCE=600"}, strict), false},
        disk_compiler{"tcc", {"tcc"}, false},
        disk_compiler{"gcc_asan_ubsan",
                      {"gcc", "-g", "-fsanitize=address,undefined", "-fno-sanitize-recover=all"},
                      false},
        disk_compiler{"clang_tsan", {"clang", "-g", "-O1", "-fsanitize=thread"}, false}),
    case_label());

struct lookup_check {
    std::string label;
    const char *check; // the client's argv[3]
    const char *rounds;
};

void PrintTo(const lookup_check &c, std::ostream *stream) {
    *stream << c.label;
}

class TableFromDiskLookups : public TableFromDisk,
                             public ::testing::WithParamInterface<lookup_check> {};

// One check of tests/from_disk_client.c alone, on a tree whose outside folder has a c.txt of
// its own bytes and a folder 100% whose file comes first: a folder swapped for a link out of the
// tree while four threads look up below it gives no byte from outside; folders moved aside and made
// again are read anew; two lists asked for in turn are each the same list, in the same memory,
// until an edit.
TEST_P(TableFromDiskLookups, CheckHolds) {
    const lookup_check &c = GetParam();
    write_tree(false);
    write_file(path("outside/c.txt"), "outside bytes");
    std::filesystem::create_directories(path("site/100%"));
    write_file(path("site/100%/d.txt"), "d");
    embed();
    child_result compiled = run_child(
        "/usr/bin/gcc",
        with({"gcc", "-std=c89"},
             with(strict, {"-I" + path("out/carray"), source_dir + "/tests/from_disk_client.c",
                           path("out/carray/site.c"), "-o", path("client"), "-pthread"})));
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    child_result ran =
        run_child(path("client"), {"client", path("site"), path("outside"), c.check, c.rounds});
    EXPECT_EQ(ran.status, 0) << ran.standard_output << ran.standard_error;
    EXPECT_EQ(ran.standard_output, "0 failures\n");
}

INSTANTIATE_TEST_SUITE_P(Checks, TableFromDiskLookups,
                         ::testing::Values(lookup_check{"swapped_folder", "race", "100000"},
                                           lookup_check{"folders_made_again", "rebuilt", "1"},
                                           lookup_check{"lists_in_turn", "lists", "20000"}),
                         case_label());

// C++17's access reads the disk too: a range over every file, found by a string_view; each
// version's bytes placed as --align asks.
TEST_F(TableFromDisk, CxxRangesAndStringViewsSeeAnEdit) {
    write_tree(false);
    embed({"--cxx", "--align", "64"});
    write_file(path("main.cpp"), R"(#include "site.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
int main(int, char **argv) {
    auto all = [] {
        std::string text;
        for (const carray_file &file : site_list()) {
            text += std::string(carray::path(file)) + "=" + std::string(carray::text(file)) + ";";
        }
        return text;
    };
    const std::string before = all();
    std::FILE *edited = std::fopen((std::string(argv[1]) + "/a.txt").c_str(), "wb");
    std::fputs("edited", edited);
    std::fclose(edited);
    const carray_file *file = site_find(std::string_view("a.txt"));
    const auto files = site_list();
    const int misaligned = int(std::count_if(files.begin(), files.end(), [](const carray_file &f) {
        return reinterpret_cast<std::uintptr_t>(carray_file_data(&f)) % 64 != 0;
    }));
    std::printf("%d %s %d\n%s\n%s\n", site_from_disk,
                file != nullptr ? std::string(carray::text(*file)).c_str() : "none",
                misaligned,
                before.c_str(), all().c_str());
    return 0;
}
)");
    child_result compiled = run_child(
        "/usr/bin/g++", with({"g++", "-std=c++17"},
                             with(strict, {"-I" + path("out/carray"), path("main.cpp"),
                                           path("out/carray/site.cpp"), "-o", path("main")})));
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    child_result ran = run_child(path("main"), {"main", path("site")});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.standard_output, "1 edited 0\n"
                                   "a.txt=one;b.txt=b;gone.txt=g;inside.txt=b;sub/c.txt=c;\n"
                                   "a.txt=edited;b.txt=b;gone.txt=g;inside.txt=b;sub/c.txt=c;\n");
    EXPECT_EQ(ran.standard_error, announcement);
}

// A stored table says it is not read from disk, and its lookups print nothing.
TEST_F(TableFromDisk, StoredTableSaysItIsNotAndPrintsNothing) {
    write_tree(false);
    child_result embedded = run_carray_embed(
        {"--files", "--parts", "2", "site", path("out/carray"), path("site"), path("site")});
    ASSERT_EQ(embedded.status, 0) << embedded.standard_error;
    write_file(path("main.c"), R"(#include "site.h"
#include <stdio.h>
int main(void) {
    const struct carray_file *file = site_find("a.txt");
    printf("%d %s\n", site_from_disk,
           file != NULL ? (const char *)carray_file_data(file) : "none");
    return 0;
}
)");
    child_result compiled = run_child(
        "/usr/bin/gcc",
        with({"gcc", "-std=c89"},
             with(strict, {"-I" + path("out/carray"), path("main.c"), path("out/carray/site.c"),
                           path("out/carray/site.lookups.c"), path("out/carray/site.part0.c"),
                           path("out/carray/site.part1.c"), "-o", path("main")})));
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    child_result ran = run_child(path("main"), {"main"});
    EXPECT_EQ(ran.standard_output, "0 one\n");
    EXPECT_EQ(ran.standard_error, "");
}

// The build reads no file's bytes, so it keeps no digests, and its depfile names the folders
// alone: an edit needs no build, only a file that comes or goes does.
TEST_F(TableFromDisk, BuildReadsNoBytesAndDependsOnTheFoldersAlone) {
    write_tree(false);
    embed({"--depfile", path("out/site.d")});
    const std::string depfile = read_file(path("out/site.d"));
    EXPECT_FALSE(contains(depfile, "a.txt")) << depfile;
    EXPECT_TRUE(contains(depfile, path("site/sub"))) << depfile;
    EXPECT_FALSE(file_exists(path("out/carray/.site.carray-embed-cache/digests")));
    child_result stored = run_carray_embed({"--files", "--depfile", path("out/stored.d"), "site",
                                            path("out/carray"), path("site"), path("site")});
    ASSERT_EQ(stored.status, 0) << stored.standard_error;
    EXPECT_TRUE(contains(read_file(path("out/stored.d")), "a.txt"));
}

// Built by MinGW-w64 and run under wine: the same checks but the links', with threads of
// Windows' own and its lock.
using TableFromDiskUnderWine = TableFromDisk;

TEST_F(TableFromDiskUnderWine, SeesEveryEditAndKeepsWhatItGave) {
    const std::string missing = missing_tool({"x86_64-w64-mingw32-gcc", "wine"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    write_tree(false);
    embed();
    child_result compiled = run_child(
        "/usr/bin/x86_64-w64-mingw32-gcc",
        with({"x86_64-w64-mingw32-gcc", "-std=c89"},
             with(strict, {"-I" + path("out/carray"), source_dir + "/tests/from_disk_client.c",
                           path("out/carray/site.c"), "-o", path("client.exe")})));
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    child_options wine;
    wine.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all"};
    child_result ran = run_child(
        "/usr/bin/wine",
        {"wine", path("client.exe"), path("site"), path("outside"), "threads", "50"}, wine);
    EXPECT_EQ(ran.status, 0) << ran.standard_output << ran.standard_error;
    // Windows' text streams end a line with a carriage return too.
    EXPECT_EQ(ran.standard_output, "0 failures\r\n");
    std::string line = announcement;
    line.insert(line.size() - 1, "\r");
    EXPECT_TRUE(contains(ran.standard_error, line)) << ran.standard_error;
}

// CMake: CARRAY_EMBED_FROM_DISK as $<CONFIG:Debug> reads the table from disk in a Debug build,
// where an edit reaches the program with no build and a build then does nothing, and stores
// it in a Release build; FROM_DISK reads its table from disk in both. Tables in parts too.
class FromDiskTableBuild : public ConsumerBuildTest,
                           public ::testing::WithParamInterface<const char *> {};

TEST_P(FromDiskTableBuild, ConditionPicksTheModeByConfiguration) {
    const std::string generator = GetParam();
    if (make_program_for(generator).empty()) {
        GTEST_SKIP() << generator << "'s make program not found";
    }
    // The tests' own carray-embed runs the steps, so that no build compiles one of its own.
    edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.20)\n"
                                               "project(consumer LANGUAGES C)\n"
                                               "add_subdirectory(\"" +
                                                   source_dir +
                                                   "\" carray EXCLUDE_FROM_ALL)\n"
                                                   "set(CARRAY_EMBED_FROM_DISK $<CONFIG:Debug>)\n"
                                                   "add_executable(app main.c)\n"
                                                   "carray_embed_files(app web DIRECTORY site "
                                                   "PARTS 3)\n"
                                                   "carray_embed_files(app docs FILES doc.txt "
                                                   "FROM_DISK)\n");
    edit_file(path("consumer/main.c"), R"(#include "carray/docs.h"
#include "carray/web.h"
#include <stdio.h>
int main(void) {
    const struct carray_file *page = web_find("index.html"), *doc = docs_find("doc.txt");
    printf("%d %s %d %s\n", web_from_disk,
           page != NULL ? (const char *)carray_file_data(page) : "none", docs_from_disk,
           doc != NULL ? (const char *)carray_file_data(doc) : "none");
    return 0;
}
)");
    edit_file(path("consumer/site/index.html"), "old");
    edit_file(path("consumer/site/css/site.css"), "body");
    edit_file(path("consumer/doc.txt"), "doc");
    for (const char *configuration : {"Debug", "Release"}) {
        const std::string build_dir = path(std::string("build-") + configuration);
        child_result configured =
            run_cmake({"-S", path("consumer"), "-B", build_dir, "-G", generator,
                       "-DCMAKE_MAKE_PROGRAM=" + make_program_for(generator),
                       "-DCARRAY_EMBED_EXECUTABLE=" CARRAY_EMBED_BINARY,
                       std::string("-DCMAKE_BUILD_TYPE=") + configuration});
        ASSERT_EQ(configured.status, 0) << configured.standard_error;
        build(build_dir);
    }
    auto run = [this](const char *configuration) {
        return run_child(path(std::string("build-") + configuration + "/app"), {"app"})
            .standard_output;
    };
    EXPECT_EQ(run("Debug"), "1 old 1 doc\n");
    EXPECT_EQ(run("Release"), "0 old 1 doc\n");

    edit_file(path("consumer/site/index.html"), "new!");
    EXPECT_EQ(run("Debug"), "1 new! 1 doc\n");
    EXPECT_EQ(run("Release"), "0 old 1 doc\n");
    child_result again;
    build(path("build-Debug"), &again);
    EXPECT_FALSE(contains(again.standard_output, "Building")) << again.standard_output;
    EXPECT_FALSE(contains(again.standard_output, "Linking")) << again.standard_output;
    build(path("build-Release"));
    EXPECT_EQ(run("Release"), "0 new! 1 doc\n");
}

INSTANTIATE_TEST_SUITE_P(Generators, FromDiskTableBuild,
                         ::testing::Values("Ninja", "Unix Makefiles"));

} // namespace
