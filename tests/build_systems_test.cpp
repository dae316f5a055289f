// The GNU Make and Meson examples, built for real against a staged install of carray whose
// bin is first on PATH, as a user who installed carray would build them.
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct build_system_case {
    const char *label;
    const char *program;            // empty: not installed here, the case is skipped
    std::vector<std::string> setup; // run first, if not empty; "BUILD" and "EXAMPLE" stand
    std::vector<std::string> build; // for the build directory and the example's folder
    const char *up_to_date;         // what a build that has nothing to do prints
    const char *embedding;          // what a build that embeds again prints
    const char *compiling;          // what a build that compiles prints
    const char *source;             // the array's source, in the build directory
    // How to ask for a const array ended by a zero byte: a configure command to run, if not
    // empty, and arguments for the build command.
    std::vector<std::string> const_nul_configure;
    std::vector<std::string> const_nul_build;
    // The same for a table with both codings and a media type of its own, and its folder.
    std::vector<std::string> web_configure;
    std::vector<std::string> web_build;
    const char *table_dir;
    // The same for a table read from disk, after the build of the table that holds its bytes.
    std::vector<std::string> from_disk_configure;
    std::vector<std::string> from_disk_build;
};

void PrintTo(const build_system_case &c, std::ostream *stream) {
    *stream << c.label;
}

class BuildSystemExample : public TemporaryDirectoryTest,
                           public ::testing::WithParamInterface<build_system_case> {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        if (std::string(GetParam().program).empty()) {
            GTEST_SKIP() << GetParam().label << " not found";
        }
        carray_embed = install_carray(path("carray-build"), path("prefix"));
        std::filesystem::copy(source_dir + "/examples", path("examples"),
                              std::filesystem::copy_options::recursive);
        // The compilers are the machine's gcc and g++, whatever the test process was given.
        on_path.environment = {"PATH=" + path("prefix/bin") + ":" + getenv("PATH"), "CC=gcc",
                               "CXX=g++"};
        example = path("examples/") + GetParam().label;
        if (!GetParam().setup.empty()) {
            child_result set_up = run(GetParam().setup);
            ASSERT_EQ(set_up.status, 0) << set_up.standard_output << set_up.standard_error;
        }
    }

    child_result run(const std::vector<std::string> &command, const child_options &options) {
        std::vector<std::string> argv;
        for (std::string word : command) {
            replace(word, "@BUILD@", path("build"));
            replace(word, "@EXAMPLE@", example);
            argv.push_back(word);
        }
        return run_child(GetParam().program, argv, options);
    }

    child_result run(const std::vector<std::string> &command) {
        return run(command, on_path);
    }

    static void replace(std::string &word, const std::string &placeholder,
                        const std::string &value) {
        size_t position = word.find(placeholder);
        if (position != std::string::npos) {
            word.replace(position, placeholder.size(), value);
        }
    }

    std::string build_example() {
        child_result built = run(GetParam().build);
        EXPECT_EQ(built.status, 0) << built.standard_output << built.standard_error;
        return built.standard_output;
    }

    // Configures the example again with `configure` where it is given, then builds it with the
    // build's own arguments and `build_arguments`.
    void build_with(const std::vector<std::string> &configure,
                    const std::vector<std::string> &build_arguments) {
        if (!configure.empty()) {
            child_result configured = run(configure);
            ASSERT_EQ(configured.status, 0)
                << configured.standard_output << configured.standard_error;
        }
        std::vector<std::string> build = GetParam().build;
        build.insert(build.end(), build_arguments.begin(), build_arguments.end());
        child_result built = run(build);
        ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    }

    std::string run_program() {
        return run_child(path("build/embed_example"), {"embed_example"}).standard_output;
    }

    std::string carray_embed;
    std::string example;
    child_options on_path;
};

TEST_P(BuildSystemExample, BuildsAndFollowsTheDataAndCarrayEmbed) {
    build_example();
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
    EXPECT_TRUE(contains(build_example(), GetParam().up_to_date));

    const std::string new_data = random_bytes(4321, 41);
    edit_file(example + "/message.txt", new_data);
    EXPECT_TRUE(contains(build_example(), GetParam().embedding));
    EXPECT_EQ(run_program(), example_report(new_data));
    EXPECT_TRUE(contains(build_example(), GetParam().up_to_date));

    edit_file(carray_embed, read_file(carray_embed)); // a new one, with the same program in it
    EXPECT_TRUE(contains(build_example(), GetParam().embedding));
    EXPECT_EQ(run_program(), example_report(new_data));
}

// The machine's gcc takes the assembly route; a touch of the data compiles nothing.
TEST_P(BuildSystemExample, AssemblesAndRecompilesNothingAfterATouch) {
    build_example();
    EXPECT_TRUE(contains(read_file(path(GetParam().source)), ".incbin"));
    edit_file(example + "/message.txt", read_file(example + "/message.txt"));
    std::string after_touch = build_example();
    EXPECT_FALSE(contains(after_touch, GetParam().compiling)) << after_touch;
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
}

// The table of the example's site/ folder: files looked up by path, and a file added to the
// folder is in the next build. Asked for, the table is then read from disk: the build's index
// holds no bytes, and an edit reaches the program with no build.
TEST_P(BuildSystemExample, LooksFilesUpByPath) {
    build_example();
    const std::string listed =
        run_child(path("build/site_example"), {"site_example"}).standard_output;
    EXPECT_EQ(listed, "3 files, 1 in css/ (css/style.css)\n"
                      "css/style.css 31\nindex.html 67\njs/app.js 33\n"
                      "index.html starts with <!doctype html>, missing.html is absent\n");
    edit_file(path("examples/embed/site/css/print.css"), "p { }\n");
    build_example();
    EXPECT_TRUE(contains(run_child(path("build/site_example"), {"site_example"}).standard_output,
                         "4 files, 2 in css/ (css/print.css)"));
    const std::string again = build_example();
    EXPECT_TRUE(contains(again, GetParam().up_to_date)) << again;

    ASSERT_NO_FATAL_FAILURE(build_with(GetParam().from_disk_configure, GetParam().from_disk_build));
    child_result from_disk = run_child(path("build/site_example"), {"site_example"});
    EXPECT_EQ(from_disk.standard_output,
              "4 files, 2 in css/ (css/print.css)\n"
              "css/print.css 0\ncss/style.css 0\nindex.html 0\njs/app.js 0\n"
              "index.html starts with <!doctype html>, missing.html is absent\n");
    EXPECT_TRUE(contains(from_disk.standard_error, "table 'site' is read from disk"))
        << from_disk.standard_error;
    const std::string page = read_file(path("examples/embed/site/index.html"));
    write_file(path("examples/embed/site/index.html"), "<!DOCTYPE HTML> " + page);
    EXPECT_TRUE(contains(run_child(path("build/site_example"), {"site_example"}).standard_output,
                         "index.html starts with <!DOCTYPE HTML>, missing.html"));
}

// Asked for, the array is const and ends in a zero byte that sizeof counts.
TEST_P(BuildSystemExample, BuildsAConstArrayEndedByAZeroByte) {
    ASSERT_NO_FATAL_FAILURE(build_with(GetParam().const_nul_configure, GetParam().const_nul_build));
    const std::string data = read_file(example + "/message.txt");
    const std::string header =
        std::string(GetParam().source).replace(std::string(GetParam().source).size() - 1, 1, "h");
    EXPECT_TRUE(contains(read_file(path(header)), "extern const unsigned char message[" +
                                                      std::to_string(data.size() + 1) + "];"));
    EXPECT_EQ(run_program(), example_report(data + std::string(1, '\0')));
}

// Asked for, the table stores each file's codings, kept in its cache, and the types given.
TEST_P(BuildSystemExample, StoresTheCodingsAndTypesAskedFor) {
    ASSERT_NO_FATAL_FAILURE(build_with(GetParam().web_configure, GetParam().web_build));
    const std::string table = path(GetParam().table_dir);
    std::string types;
    for (const table_entry &file : table_entries(table, "site")) {
        types += file.path + " " + file.media_type + "\n";
    }
    EXPECT_EQ(types, "css/style.css text/x-style\nindex.html text/html; charset=utf-8\n"
                     "js/app.js text/x-own\n");
    size_t brotli = 0, gzip = 0;
    for (const std::string &name :
         entries(std::string(GetParam().table_dir) + "/.site.carray-embed-cache")) {
        brotli += name.size() == 35 && name.compare(32, 3, ".br") == 0;
        gzip += name.size() == 35 && name.compare(32, 3, ".gz") == 0;
    }
    EXPECT_EQ(brotli, 3u);
    EXPECT_EQ(gzip, 3u);
    EXPECT_TRUE(contains(run_child(path("build/site_example"), {"site_example"}).standard_output,
                         "3 files, 1 in css/"));
}

const build_system_case build_system_cases[] = {
    {"make",
     MAKE_PROGRAM,
     {},
     {"make", "-C", "@EXAMPLE@", "BUILD=@BUILD@"},
     "Nothing to be done for 'all'",
     "carray-embed",
     " -c -o ",
     "build/embedded/carray/message.c",
     {},
     {"CARRAY_EMBED_CONST=1", "CARRAY_EMBED_NUL=1"},
     {},
     {"CARRAY_EMBED_COMPRESS=br,gzip", "CARRAY_EMBED_MIME_TYPES=js=text/x-own css=text/x-style"},
     "build/embedded/carray",
     {},
     {"CARRAY_EMBED_FROM_DISK=1"}},
    {"meson",
     MESON_PROGRAM,
     {"meson", "setup", "@BUILD@", "@EXAMPLE@"},
     {"meson", "compile", "-C", "@BUILD@"},
     "no work to do",
     "Generating carray/message",
     "Compiling",
     "build/carray/message.c",
     {"meson", "configure", "@BUILD@", "-Dconst=true", "-Dnul=true"},
     {},
     {"meson", "configure", "@BUILD@", "-Dcompress=br,gzip",
      "-Dmime_types=js=text/x-own,css=text/x-style"},
     {},
     "build/carray",
     {"meson", "configure", "@BUILD@", "-Dfrom_disk=true"},
     {}},
};

// The site table's listing target, `make carray-list-site` or Meson's run_target `site_list`: a
// line for each of the site's files, its path and size first, and no table made.
TEST_P(BuildSystemExample, ListsTheSiteTableAndMakesNoTable) {
    const bool make = std::string(GetParam().label) == "make";
    std::vector<std::string> command = GetParam().build;
    if (!make) {
        command = {"meson", "compile", "-C", "@BUILD@"};
    }
    command.push_back(make ? "carray-list-site" : "site_list");
    child_result listed = run(command);
    ASSERT_EQ(listed.status, 0) << listed.standard_output << listed.standard_error;
    const std::string site = example + "/../embed/site";
    std::vector<std::string> expected;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(site)) {
        if (entry.is_regular_file()) {
            expected.push_back(entry.path().lexically_relative(site).generic_string() + "\t" +
                               std::to_string(entry.file_size()) + "\t");
        }
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> lines;
    const std::string &printed = listed.standard_output;
    for (size_t start = 0; start < printed.size();) {
        const size_t end = printed.find('\n', start);
        const std::string line = printed.substr(start, end - start);
        if (line.find('\t') != std::string::npos) {
            lines.push_back(line);
        }
        start = end == std::string::npos ? printed.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), expected.size()) << printed;
    ASSERT_GT(lines.size(), 0u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].compare(0, expected[i].size(), expected[i]), 0)
            << lines[i] << " is not " << expected[i];
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 3) << lines[i];
    }
    EXPECT_FALSE(file_exists(path(GetParam().table_dir) + "/site.c"));
    // Make's listing writes nothing at all, not even the options' files of the build folder.
    if (make) {
        EXPECT_FALSE(std::filesystem::exists(path("build"))) << "make carray-list-site wrote it";
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, BuildSystemExample, ::testing::ValuesIn(build_system_cases),
                         case_label());

// A failed embedding step leaves nothing that a later make could take for up to date: the
// stamp is not made, so the next build embeds again.
using MakeExample = BuildSystemExample;

TEST_P(MakeExample, FailedStepLeavesNoHalfMadeFile) {
    write_file(path("failing-carray-embed"),
               "#!/bin/sh\nfor last; do :; done\necho 'unsigned char half' >> \"$last/message.c\"\n"
               "exit 1\n");
    std::filesystem::permissions(path("failing-carray-embed"), std::filesystem::perms::owner_all);
    std::vector<std::string> failing_build = GetParam().build;
    failing_build.push_back("CARRAY_EMBED=" + path("failing-carray-embed"));
    child_result failed = run(failing_build);
    EXPECT_NE(failed.status, 0);
    EXPECT_FALSE(file_exists(path("build/embedded/message.mk")));
    build_example();
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
}

// The route follows $(CC): TinyCC's assembler has no .incbin, so it gets carray's text, with
// the alignment asked for.
TEST_P(MakeExample, TinyCcGetsTheTextRoute) {
    if (!file_exists("/usr/bin/tcc")) {
        GTEST_SKIP() << "tcc not found";
    }
    std::vector<std::string> tcc_build = GetParam().build;
    tcc_build.push_back("CC=tcc");
    tcc_build.push_back("CARRAY_EMBED_ALIGN=64");
    child_result built = run(tcc_build);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    const std::string source = read_file(path("build/embedded/carray/message.c"));
    EXPECT_TRUE(contains(source, "unsigned char message[] = {")) << source;
    EXPECT_TRUE(contains(source, "aligned(64)")) << source;
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
}

// Each generated file has a rule of its own: a deleted one is made again.
TEST_P(MakeExample, DeletedFilesAreMadeAgain) {
    build_example();
    for (const char *file :
         {"build/embedded/carray/message.h", "build/embedded/carray/message.c"}) {
        ASSERT_EQ(unlink(path(file).c_str()), 0) << file;
        build_example();
        EXPECT_TRUE(file_exists(path(file))) << file;
        EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
    }
}

// After a touch, a same-length edit and a length change the build does what it must, and the
// build after it nothing at all.
TEST_P(MakeExample, RebuildsWhatItMustThenNothing) {
    build_example();
    struct step {
        const char *label;
        std::string data;
        bool main_compiled;
        bool array_compiled;
    };
    const std::string data = read_file(example + "/message.txt");
    const step steps[] = {{"touch", data, false, false},
                          {"same_length", random_bytes(data.size(), 45), false, true},
                          {"new_length", random_bytes(data.size() + 9, 46), true, true}};
    for (const step &s : steps) {
        SCOPED_TRACE(s.label);
        edit_file(example + "/message.txt", s.data);
        std::string built = build_example();
        EXPECT_TRUE(contains(built, "carray-embed")) << built;
        EXPECT_EQ(contains(built, "-o " + path("build/main.o")), s.main_compiled) << built;
        EXPECT_EQ(contains(built, "-o " + path("build/embedded/carray/message.o")),
                  s.array_compiled)
            << built;
        EXPECT_EQ(run_program(), example_report(s.data));
        EXPECT_TRUE(contains(build_example(), "Nothing to be done for 'all'"));
    }
}

// With CC a launcher that compiles elsewhere, here one that fails on any source with an
// .incbin as a distributed compiler's remote side would, ARRAY_CC keeps the assembled sources
// on this machine.
TEST_P(MakeExample, ArrayCcKeepsTheAssembledCompileLocal) {
    write_file(path("remote"), "#!/bin/sh\n"
                               "for argument in \"$@\"; do\n"
                               "    if [ -f \"$argument\" ] && grep -q incbin \"$argument\"; then\n"
                               "        exit 1\n"
                               "    fi\n"
                               "done\n"
                               "exec \"$@\"\n");
    std::filesystem::permissions(path("remote"), std::filesystem::perms::owner_all);
    std::vector<std::string> launched = GetParam().build;
    launched.push_back("CC=" + path("remote") + " gcc");
    EXPECT_NE(run(launched).status, 0); // the launcher can't compile the assembled array
    launched.push_back("ARRAY_CC=gcc");
    child_result built = run(launched);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_TRUE(contains(read_file(path("build/embedded/carray/message.c")), ".incbin"));
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
}

// carray.mk's rules under -j8, and its clean, which runs no carray-embed and leaves nothing.
TEST_P(MakeExample, BuildsInParallelAndCleansWithoutEmbedding) {
    std::vector<std::string> parallel = GetParam().build;
    parallel.push_back("-j8");
    child_result built = run(parallel);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
    std::vector<std::string> clean = GetParam().build;
    clean.push_back("clean");
    child_result cleaned = run(clean);
    EXPECT_EQ(cleaned.status, 0) << cleaned.standard_error;
    EXPECT_FALSE(contains(cleaned.standard_output, "carray-embed")) << cleaned.standard_output;
    EXPECT_FALSE(file_exists(path("build/embedded")));
    EXPECT_FALSE(file_exists(path("build/embed_example")));
    built = run(parallel);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
}

// Without carray-embed the build stops, saying so: the example, which finds the rules through
// it, and the rules themselves, given by their path.
TEST_P(MakeExample, MissingCarrayEmbedStopsTheBuildSayingSo) {
    child_options without = on_path;
    without.environment = {"PATH=/usr/bin:/bin", "CC=gcc", "CXX=g++"};
    child_result found_nothing = run(GetParam().build, without);
    EXPECT_NE(found_nothing.status, 0);
    EXPECT_TRUE(contains(found_nothing.standard_error,
                         "carray-embed is not on PATH; install carray, or set "
                         "CARRAY_MK=/path/to/carray.mk"))
        << found_nothing.standard_error;
    std::vector<std::string> given = GetParam().build;
    given.push_back("CARRAY_MK=" + path("prefix/share/carray/carray.mk"));
    child_result stopped = run(given, without);
    EXPECT_NE(stopped.status, 0);
    EXPECT_TRUE(contains(stopped.standard_error, "carray-embed is not on PATH; install carray or "
                                                 "set CARRAY_EMBED=/path/to/carray-embed"))
        << stopped.standard_error;
    EXPECT_FALSE(file_exists(path("build/embed_example")));
    EXPECT_EQ(run_child(carray_embed, {"carray-embed", "--print-mk"}).standard_output,
              path("prefix/share/carray/carray.mk") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, MakeExample, ::testing::Values(build_system_cases[0]),
                         case_label());

} // namespace

namespace {

// The Meson example's routes: -Droute=coff, cross-built for Windows with MinGW-w64, links the
// objects that carray-embed wrote and prints under wine what the native build prints; -Dtext
// and -Droute at odds stop the setup.
using MesonExample = BuildSystemExample;

TEST_P(MesonExample, CoffRouteForWindowsRunsUnderWine) {
    for (const char *tool : {"x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-g++", "wine"}) {
        if (!file_exists(std::string("/usr/bin/") + tool)) {
            GTEST_SKIP() << tool << " not found";
        }
    }
    build_example();
    const std::string native = run_program();
    write_file(path("mingw.txt"), "[binaries]\n"
                                  "c = 'x86_64-w64-mingw32-gcc'\n"
                                  "cpp = 'x86_64-w64-mingw32-g++'\n"
                                  "ar = 'x86_64-w64-mingw32-ar'\n"
                                  "strip = 'x86_64-w64-mingw32-strip'\n"
                                  "[built-in options]\n"
                                  "cpp_link_args = ['-static']\n"
                                  "[host_machine]\n"
                                  "system = 'windows'\n"
                                  "cpu_family = 'x86_64'\n"
                                  "cpu = 'x86_64'\n"
                                  "endian = 'little'\n");
    child_result set_up = run({"meson", "setup", "--cross-file", path("mingw.txt"), "-Droute=coff",
                               path("windows"), "@EXAMPLE@"});
    ASSERT_EQ(set_up.status, 0) << set_up.standard_output << set_up.standard_error;
    child_result built = run({"meson", "compile", "-C", path("windows")});
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_TRUE(file_exists(path("windows/carray/message.obj")));
    EXPECT_FALSE(file_exists(path("windows/carray/message.c")));
    EXPECT_TRUE(file_exists(path("windows/carray/site.obj")));
    child_options wine;
    wine.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all"};
    std::string printed =
        run_child("/usr/bin/wine", {"wine", path("windows/embed_example.exe")}, wine)
            .standard_output;
    printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
    EXPECT_EQ(printed, native);
    EXPECT_TRUE(contains(run({"meson", "compile", "-C", path("windows")}).standard_output,
                         "no work to do"));
}

TEST_P(MesonExample, TextAndRouteAtOddsStopTheSetup) {
    child_result set_up =
        run({"meson", "setup", "-Dtext=true", "-Droute=asm", path("odd"), "@EXAMPLE@"});
    EXPECT_NE(set_up.status, 0);
    EXPECT_TRUE(contains(set_up.standard_output + set_up.standard_error,
                         "-Dtext=true and -Droute=asm are at odds: give one"))
        << set_up.standard_output << set_up.standard_error;
}

INSTANTIATE_TEST_SUITE_P(Tools, MesonExample, ::testing::Values(build_system_cases[1]),
                         case_label());

} // namespace
