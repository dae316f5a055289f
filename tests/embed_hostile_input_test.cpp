// carray-embed given what it didn't write: a lock's record planted by someone else, a killed
// run's leftovers met from another folder, command lines with options in the wrong place, list
// files that are not what a build writes, trees whose links leave them or that hold the output
// folder, data too large for a COFF object and empty data where no empty array compiles.
#include "coff_object.h"
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

child_options in_folder(const std::string &folder) {
    child_options options;
    options.working_directory = folder;
    return options;
}

// A record planted in the lock of the outputs `arr` in out/, naming a file that is not a
// temporary of those outputs in out/ by some spelling: each is refused, and nothing outside
// out/ is touched.
struct planted_record_case {
    const char *label;
    const char *entry; // `@` the test's folder
};

void PrintTo(const planted_record_case &c, std::ostream *stream) {
    *stream << c.label;
}

class PlantedRecord : public TemporaryDirectoryTest,
                      public ::testing::WithParamInterface<planted_record_case> {};

TEST_P(PlantedRecord, IsRefusedAndRemovesNothing) {
    std::filesystem::create_directories(path("secret"));
    std::filesystem::create_directories(path("out/x"));
    write_file(path("secret/victim.txt"), "precious");
    write_file(path("victim.txt"), "precious");
    write_file(path("out/.arr.c.carray-embed-new"), "a temporary");
    ASSERT_EQ(symlink(path("secret").c_str(), path("evil.carray-embed-new").c_str()), 0);
    ASSERT_EQ(symlink(path("secret").c_str(), path("out/.arr.c.carray-embed-new-2").c_str()), 0);
    write_file(path("d"), "abc");
    const std::string entry = filled(GetParam().entry);
    write_file(path("out/.arr.carray-embed-lock"), entry + std::string(1, '\0'));
    child_result result = run_carray_embed({path("d"), "arr", path("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: can't lock " +
                                         path("out/.arr.carray-embed-lock") +
                                         ": it is not carray-embed's lock\n");
    EXPECT_EQ(read_file(path("secret/victim.txt")), "precious");
    EXPECT_EQ(read_file(path("victim.txt")), "precious");
    EXPECT_EQ(read_file(path("out/.arr.c.carray-embed-new")), "a temporary");
    EXPECT_EQ(read_file(path("out/.arr.carray-embed-lock")), entry + std::string(1, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, PlantedRecord,
    ::testing::Values(
        planted_record_case{"through_a_link_to_a_folder", "@/evil.carray-embed-new/victim.txt"},
        planted_record_case{"up_from_a_temporary", "@/out/x/.carray-embed-new/../../victim.txt"},
        planted_record_case{"relative_up", ".arr.c.carray-embed-new/../../victim.txt"},
        planted_record_case{"a_temporary_in_another_folder", "@/secret/.arr.c.carray-embed-new"},
        planted_record_case{"a_temporary_through_a_link", ".arr.c.carray-embed-new-2/victim.txt"},
        planted_record_case{"an_attempt_past_the_last", ".arr.c.carray-embed-new-101"},
        planted_record_case{"an_attempt_that_is_no_number", ".arr.c.carray-embed-new-x"},
        planted_record_case{"a_plain_name", "victim.txt"},
        planted_record_case{"the_lock_itself", ".arr.carray-embed-lock"},
        planted_record_case{"an_empty_name", ""}),
    case_label());

using KilledRunLeftovers = TemporaryDirectoryTest;

// The record names a temporary and a link at a temporary's name: the temporary goes, the link
// stays and what it names is untouched, since only a regular file is removed; the run then
// takes another name.
TEST_F(KilledRunLeftovers, LinkAtATemporarysNameIsNotFollowed) {
    std::filesystem::create_directories(path("out"));
    write_file(path("victim"), "precious");
    write_file(path("out/.arr.h.carray-embed-new"), "left by a killed run");
    ASSERT_EQ(symlink("../victim", path("out/.arr.c.carray-embed-new").c_str()), 0);
    write_file(path("out/.arr.carray-embed-lock"),
               std::string(".arr.c.carray-embed-new\0.arr.h.carray-embed-new\0", 48));
    write_file(path("d"), "abc");
    child_result result = run_carray_embed({path("d"), "arr", path("out")});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(read_file(path("victim")), "precious");
    EXPECT_EQ(entries("out"),
              (std::vector<std::string>{".arr.c.carray-embed-new", "arr.c", "arr.h"}));
}

// A run killed outright leaves its temporary and its record; a run for the same outputs from
// another working folder removes both.
TEST_F(KilledRunLeftovers, AreRemovedByARunFromAnotherFolder) {
    // Sparse: the text route writes six bytes for each, long enough to be killed midway.
    write_file(path("d"), "");
    ASSERT_EQ(truncate(path("d").c_str(), 512 * 1024 * 1024), 0);
    std::filesystem::create_directories(path("out"));
    child_process child = start_child(CARRAY_EMBED_BINARY, {"carray-embed", "../d", "arr", "."},
                                      in_folder(path("out")));
    const std::string temporary = path("out/.arr.c.carray-embed-new");
    for (int wait = 0; wait < 1000 && !file_exists(temporary); ++wait) {
        usleep(10 * 1000);
    }
    ASSERT_TRUE(file_exists(temporary));
    ASSERT_EQ(kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(wait_for_child(child).signal, SIGKILL);
    ASSERT_TRUE(file_exists(temporary));
    write_file(path("d"), "abc");
    child_result result = run_carray_embed({path("d"), "arr", path("out")});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"arr.c", "arr.h"}));
}

// The depfile's temporary lies beside the depfile: the header's run, which writes no depfile,
// keeps its name in the record, and the source's run, which does, removes it.
TEST_F(KilledRunLeftovers, DepfilesTemporaryWaitsForTheRunThatWritesIt) {
    std::filesystem::create_directories(path("out"));
    std::filesystem::create_directories(path("deps"));
    std::filesystem::create_directories(path("tree"));
    write_file(path("tree/a"), "a");
    write_file(path("deps/.t.d.carray-embed-new"), "left by a killed run");
    const std::string record(".t.d.carray-embed-new\0", 22);
    write_file(path("out/.t.carray-embed-lock"), record);
    child_result header = run_carray_embed(
        {"--files", "--only", "header", "t", path("out"), path("tree"), path("tree")});
    EXPECT_EQ(header.status, 0) << header.standard_error;
    EXPECT_EQ(read_file(path("out/.t.carray-embed-lock")), record);
    EXPECT_TRUE(file_exists(path("deps/.t.d.carray-embed-new")));
    child_result source =
        run_carray_embed({"--files", "--only", "source", "--depfile", path("deps/t.d"), "t",
                          path("out"), path("tree"), path("tree")});
    EXPECT_EQ(source.status, 0) << source.standard_error;
    EXPECT_EQ(entries("deps"), (std::vector<std::string>{"t.d"}));
    EXPECT_EQ(entries("out"), (std::vector<std::string>{".t.carray-embed-cache", "t.c", "t.h"}));
}

// A lock and a temporary of another user's: the lock is refused, the temporary is never
// removed. Only root can give a file away.
TEST_F(KilledRunLeftovers, AnotherUsersFilesAreLeftAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can make a file another user's";
    }
    std::filesystem::create_directories(path("out"));
    write_file(path("d"), "abc");
    write_file(path("out/.arr.c.carray-embed-new"), "someone else's");
    ASSERT_EQ(chown(path("out/.arr.c.carray-embed-new").c_str(), 65534, 65534), 0);
    write_file(path("out/.arr.carray-embed-lock"), std::string(".arr.c.carray-embed-new\0", 24));
    child_result taken = run_carray_embed({path("d"), "arr", path("out")});
    EXPECT_EQ(taken.status, 0) << taken.standard_error;
    EXPECT_EQ(read_file(path("out/.arr.c.carray-embed-new")), "someone else's");

    write_file(path("out/.b.carray-embed-lock"), "");
    ASSERT_EQ(chown(path("out/.b.carray-embed-lock").c_str(), 65534, 65534), 0);
    child_result refused = run_carray_embed({path("d"), "b", path("out")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standard_error, "carray-embed: can't lock " +
                                          path("out/.b.carray-embed-lock") +
                                          ": it belongs to another user\n");
    EXPECT_FALSE(file_exists(path("out/b.h")));
}

// Command lines that once did something else than they said, with status 0.
struct command_line_case {
    const char *label;
    std::vector<std::string> arguments; // `@` the test's folder
    const char *message;                // after "carray-embed: ", before " (see ...)"
};

void PrintTo(const command_line_case &c, std::ostream *stream) {
    *stream << c.label;
}

class RefusedCommandLine : public TemporaryDirectoryTest,
                           public ::testing::WithParamInterface<command_line_case> {};

TEST_P(RefusedCommandLine, NamesTheArgumentAndWritesNothing) {
    write_file(path("small"), "abc");
    std::filesystem::create_directories(path("tree"));
    write_file(path("tree/a"), "a");
    std::vector<std::string> arguments;
    for (const std::string &argument : GetParam().arguments) {
        arguments.push_back(filled(argument));
    }
    child_result result = run_carray_embed(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              std::string("carray-embed: ") + GetParam().message + " (see carray-embed --help)\n");
    EXPECT_FALSE(file_exists(path("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    ::testing::Values(
        command_line_case{"option_after_the_arguments",
                          {"@/small", "arr", "@/out", "--const"},
                          "option '--const' comes after the positional arguments: put it before "
                          "them"},
        command_line_case{"option_after_the_old_fourth",
                          {"@/small", "arr", "@/out", "carray", "--nul"},
                          "option '--nul' comes after the positional arguments: put it before "
                          "them"},
        command_line_case{"one_argument_past_the_old_fourth",
                          {"@/small", "arr", "@/out", "a", "b", "c", "d"},
                          "unexpected argument 'b'"},
        command_line_case{"option_after_a_tables_files",
                          {"--files", "t", "@/out", "@/tree", "@/tree", "--cxx"},
                          "option '--cxx' comes after the positional arguments: put it before "
                          "them"},
        command_line_case{"depfile_for_an_array",
                          {"--depfile", "@/x.d", "@/small", "arr", "@/out"},
                          "option --depfile is for a table: it needs --files"},
        command_line_case{"prefix_for_an_array",
                          {"--prefix", "p", "@/small", "arr", "@/out"},
                          "option --prefix is for a table: it needs --files"},
        command_line_case{"exclude_for_an_array",
                          {"--exclude", "*", "@/small", "arr", "@/out"},
                          "option --exclude is for a table: it needs --files"},
        command_line_case{"follow_links_for_an_array",
                          {"--follow-links", "@/small", "arr", "@/out"},
                          "option --follow-links is for a table: it needs --files"},
        command_line_case{"const_for_a_table",
                          {"--files", "--const", "t", "@/out", "@/tree", "@/tree"},
                          "option --const is for one array, not for --files"},
        command_line_case{"nul_for_a_table",
                          {"--nul", "--files", "t", "@/out", "@/tree", "@/tree"},
                          "option --nul is for one array, not for --files"},
        command_line_case{"visibility_for_a_table",
                          {"--files", "--visibility", "hidden", "t", "@/out", "@/tree", "@/tree"},
                          "option --visibility is for one array, not for --files"},
        command_line_case{"depfile_target_alone",
                          {"--files", "--depfile-target", "x", "t", "@/out", "@/tree", "@/tree"},
                          "option --depfile-target needs --depfile"}),
    case_label());

using AcceptedCommandLine = TemporaryDirectoryTest;

// After `--` every argument is positional, a data file or a table's file named like an option
// too.
TEST_F(AcceptedCommandLine, DoubleDashEndsTheOptions) {
    write_file(path("-data"), "abc");
    child_result array = run_carray_embed({"--", "-data", "arr", "out"}, in_folder(directory));
    EXPECT_EQ(array.status, 0) << array.standard_error;
    EXPECT_TRUE(contains(read_file(path("out/arr.h")), "arr[3]"));
    child_result table =
        run_carray_embed({"--files", "--", "t", "out", ".", "-data"}, in_folder(directory));
    EXPECT_EQ(table.status, 0) << table.standard_error;
    const std::vector<table_entry> files = table_entries(path("out"), "t");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "-data");
    EXPECT_EQ(files[0].bytes, "abc");
}

// The inputs of a table that name nothing: a base that isn't there or is no folder, and a
// table of no item, each an error; a folder that is empty or whose files are all excluded is
// still an empty table.
struct table_input_case {
    const char *label;
    std::vector<std::string> arguments; // after --files; `@` the test's folder
    const char *message;                // "" where the run succeeds with an empty table
};

void PrintTo(const table_input_case &c, std::ostream *stream) {
    *stream << c.label;
}

class TableInput : public TemporaryDirectoryTest,
                   public ::testing::WithParamInterface<table_input_case> {};

TEST_P(TableInput, IsAnErrorOrAnEmptyTable) {
    std::filesystem::create_directories(path("empty"));
    std::filesystem::create_directories(path("tree"));
    write_file(path("tree/a.txt"), "a");
    write_file(path("file"), "f");
    write_file(path("file.list"), "");
    std::vector<std::string> arguments = {"--files"};
    for (const std::string &argument : GetParam().arguments) {
        arguments.push_back(filled(argument));
    }
    child_result result = run_carray_embed(arguments);
    const std::string message = GetParam().message;
    if (message.empty()) {
        EXPECT_EQ(result.status, 0) << result.standard_error;
        EXPECT_TRUE(contains(read_file(path("out/web.c")), "const size_t web_count = 0;"));
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standard_error, "carray-embed: " + filled(message) + "\n");
        EXPECT_FALSE(file_exists(path("out")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableInput,
    ::testing::Values(
        table_input_case{"missing_base",
                         {"web", "@/out", "@/nosuchdir"},
                         "base directory @/nosuchdir does not exist"},
        table_input_case{"base_that_is_a_file",
                         {"web", "@/out", "@/file", "@/file"},
                         "base directory @/file is not a directory"},
        table_input_case{"list_of_nothing",
                         {"--list", "@/file.list", "web", "@/out", "@/tree"},
                         "table web has no file or directory to embed: its list file names none"},
        table_input_case{"missing_folder",
                         {"web", "@/out", "@", "@/nosuchdir"},
                         "can't read data file @/nosuchdir: No such file or directory"},
        table_input_case{"empty_folder", {"web", "@/out", "@/empty", "@/empty"}, ""},
        table_input_case{
            "all_excluded", {"--exclude", "*.txt", "web", "@/out", "@/tree", "@/tree"}, ""}),
    case_label());

class TableInputDefault : public TemporaryDirectoryTest {};

// Given no file and no list, the base is the one folder: the table is that of the base given as
// its own item, as a newcomer who gives the folder once means.
TEST_F(TableInputDefault, TheBaseIsTheItemWhereNoneIsGiven) {
    std::filesystem::create_directories(path("tree/css"));
    write_file(path("tree/index.html"), "page");
    write_file(path("tree/css/a.css"), "css");
    const child_result once = run_carray_embed({"--files", "web", path("once"), path("tree")});
    ASSERT_EQ(once.status, 0) << once.standard_error;
    const child_result twice =
        run_carray_embed({"--files", "web", path("twice"), path("tree"), path("tree")});
    ASSERT_EQ(twice.status, 0) << twice.standard_error;
    EXPECT_EQ(read_file(path("once/web.c")), read_file(path("twice/web.c")));
    EXPECT_TRUE(contains(read_file(path("once/web.c")), "const size_t web_count = 2;"));
}

// List files that no build writes: each refused, naming the file and the item.
struct list_case {
    const char *label;
    std::string text;
    const char *message; // after "list file <path>: "
};

void PrintTo(const list_case &c, std::ostream *stream) {
    *stream << c.label;
}

class StrictListFile : public TemporaryDirectoryTest,
                       public ::testing::WithParamInterface<list_case> {};

TEST_P(StrictListFile, NamesTheItemAtFault) {
    write_file(path("a"), "a");
    write_file(path("list"), filled(GetParam().text));
    child_result result =
        run_carray_embed({"--files", "--list", path("list"), "t", path("out"), directory});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              "carray-embed: list file " + path("list") + ": " + GetParam().message + "\n");
    EXPECT_FALSE(file_exists(path("out/t.c")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictListFile,
    ::testing::Values(list_case{"path_without_its_name", std::string("@/a\0", 4),
                                "item 1 has a path but no name"},
                      list_case{"second_path_without_its_name", std::string("@/a\0a\0@/a\0", 10),
                                "item 2 has a path but no name"},
                      list_case{"line_without_its_name", "@/a\n", "item 1 has a path but no name"},
                      list_case{"no_path", std::string("\0a\0", 3), "item 1 has no path"},
                      list_case{"field_without_its_end", std::string("@/a\0a", 5),
                                "item 1 is not ended by a NUL byte"},
                      list_case{"line_without_its_end", "@/a\na\n@/a",
                                "item 2 is not ended by a line feed"}),
    case_label());

using TableOfItsOwnFolder = TemporaryDirectoryTest;

// A table walked from its output folder's parent never takes what carray-embed writes: the
// same bytes from every run, the depfile's folder inside the tree too.
TEST_F(TableOfItsOwnFolder, IsTheSameFromRunToRun) {
    write_file(path("a.txt"), "a");
    std::string first;
    for (int run = 0; run < 3; ++run) {
        child_result result = run_carray_embed(
            {"--files", "--depfile", "t.d", "t", "out", ".", "."}, in_folder(directory));
        ASSERT_EQ(result.status, 0) << result.standard_error;
        const std::string source = read_file(path("out/t.c"));
        if (run == 0) {
            first = source;
        }
        EXPECT_EQ(source, first) << "run " << run;
    }
    EXPECT_TRUE(contains(first, "const size_t t_count = 1;")) << first;
}

// The depfile names every folder the walk read in sorted order, whatever order the file system
// lists them in.
TEST_F(TableOfItsOwnFolder, DepfileListsFoldersSorted) {
    for (const char *folder : {"m", "b", "z", "a", "q/b", "q/a", "c"}) {
        std::filesystem::create_directories(path(std::string("tree/") + folder));
        write_file(path(std::string("tree/") + folder + "/f"), "f");
    }
    child_result result = run_carray_embed(
        {"--files", "--depfile", path("t.d"), "t", path("out"), path("tree"), path("tree")});
    ASSERT_EQ(result.status, 0) << result.standard_error;
    std::vector<std::string> folders;
    const std::string depfile = read_file(path("t.d"));
    for (size_t start = 0; (start = depfile.find("\n  ", start)) != std::string::npos;) {
        start += 3;
        const std::string entry =
            depfile.substr(start, depfile.find_first_of(" \n", start) - start);
        if (entry.size() < 2 || entry.compare(entry.size() - 2, 2, "/f") != 0) {
            folders.push_back(entry);
        }
    }
    EXPECT_EQ(folders.size(), 9u) << depfile;
    EXPECT_TRUE(std::is_sorted(folders.begin(), folders.end())) << depfile;
}

// Data of 4 GiB less 61 bytes up to 4 GiB: the object, with its headers and symbols, would pass
// the 32 bits of COFF's offsets; each is refused before a byte is written. The files are sparse.
class CoffLimit : public TemporaryDirectoryTest,
                  public ::testing::WithParamInterface<unsigned long long> {};

TEST_P(CoffLimit, RefusesDataPastItsOffsets) {
    write_file(path("big.bin"), "");
    ASSERT_EQ(truncate(path("big.bin").c_str(), static_cast<off_t>(GetParam())), 0);
    child_result result = run_carray_embed({"--coff", "x64", path("big.bin"), "big", path("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: data file " + path("big.bin") +
                                         " is larger than a COFF object holds (4 GiB with its "
                                         "headers and symbols)\n");
    EXPECT_EQ(entries("out"), std::vector<std::string>{});
}

const unsigned long long four_gib = 4ULL * 1024 * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(Sizes, CoffLimit,
                         ::testing::Values(four_gib - 61, four_gib - 60, four_gib - 1, four_gib));

// The largest object ends at the last byte that a 32-bit offset reaches: its headers (60
// bytes), symbols (3 or 4 of 18 bytes) and string table (4 bytes and the long names).
TEST(CoffLimitArithmetic, EndsWhereThirtyTwoBitsDo) {
    const coff_array x64 = {coff_x64, "big", false, false, 16};
    EXPECT_TRUE(coff_object_fits(x64, 0xffffffffULL - 60 - 3 * 18 - 4));
    EXPECT_FALSE(coff_object_fits(x64, 0xffffffffULL - 60 - 3 * 18 - 4 + 1));
    const coff_array x86 = {coff_x86, "a_long_array_name", false, false, 16};
    const unsigned long long strings = 4 + sizeof "_a_long_array_name";
    EXPECT_TRUE(coff_object_fits(x86, 0xffffffffULL - 60 - 4 * 18 - strings));
    EXPECT_FALSE(coff_object_fits(x86, 0xffffffffULL - 60 - 4 * 18 - strings + 1));
}

using EmptyArray = TemporaryDirectoryTest;

// On the assembly route an empty file's header compiles under -pedantic-errors in C and C++
// with GCC and Clang, and sizeof is 0.
TEST_F(EmptyArray, AssemblyRouteHeaderCompilesStrictly) {
    write_file(path("empty"), "");
    ASSERT_EQ(run_carray_embed({"--asm", "--const", path("empty"), "z", path("out")}).status, 0);
    write_file(path("main.c"), "#include \"out/z.h\"\n"
                               "int main(void) { return (int)sizeof z; }\n");
    for (const char *compiler : {"gcc", "clang"}) {
        if (!missing_tool({compiler}).empty()) {
            continue;
        }
        for (const char *language : {"c", "c++"}) {
            child_result compiled =
                run_child(std::string("/usr/bin/") + compiler,
                          {compiler, "-x", language, "-pedantic-errors", "-Wall", "-Wextra",
                           "-Werror", "-I" + directory, path("main.c"), "-x", language,
                           path("out/z.c"), "-o", path("app")});
            ASSERT_EQ(compiled.status, 0) << compiler << " " << language << "\n"
                                          << compiled.standard_error;
            EXPECT_EQ(run_child(path("app"), {"app"}).status, 0) << compiler << " " << language;
        }
    }
}

// clang-cl, MSVC's interface to Clang, takes the header at /W4 /WX in C and C++.
TEST_F(EmptyArray, AssemblyRouteHeaderCompilesUnderClangCl) {
    const std::string clang_cl = "/usr/bin/clang-cl-14";
    if (!file_exists(clang_cl)) {
        GTEST_SKIP() << "clang-cl not found";
    }
    write_file(path("empty"), "");
    ASSERT_EQ(run_carray_embed({"--asm", path("empty"), "z", path("out")}).status, 0);
    write_file(path("main.c"), "#include \"out/z.h\"\n"
                               "int main(void) { return (int)sizeof z; }\n");
    for (const char *language : {"/TC", "/TP"}) {
        child_result compiled =
            run_child(clang_cl, {"clang-cl", language, "/W4", "/WX", "-I" + directory, "-c",
                                 path("main.c"), "-o", path("main.obj")});
        EXPECT_EQ(compiled.status, 0) << language << "\n" << compiled.standard_output;
    }
}

// Where no declaration of an empty array compiles (standard C's text, MSVC's objects), an empty
// file is refused at build time, naming NUL_TERMINATED; with it, the array holds the zero byte.
TEST_F(EmptyArray, IsRefusedWhereNoDeclarationCompiles) {
    write_file(path("empty"), "");
    for (const std::vector<std::string> &route :
         {std::vector<std::string>{}, std::vector<std::string>{"--coff", "x64"}}) {
        std::vector<std::string> arguments = route;
        arguments.insert(arguments.end(), {path("empty"), "z", path("out")});
        child_result refused = run_carray_embed(arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.standard_error,
                  "carray-embed: data file " + path("empty") +
                      " is empty, and standard C and MSVC have no empty array: give "
                      "NUL_TERMINATED (--nul), or take the assembly route\n");
        arguments.insert(arguments.begin(), "--nul");
        child_result taken = run_carray_embed(arguments);
        EXPECT_EQ(taken.status, 0) << taken.standard_error;
        EXPECT_TRUE(contains(read_file(path("out/z.h")), "extern unsigned char z[1];"));
    }
}

} // namespace
