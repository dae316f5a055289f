// The GNU Make and Meson examples, built for real against a staged install of carray whose
// bin is first on PATH, as a user who installed carray would build them.
#include "consumer_support.h"
#include "test_support.h"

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
        carray = install_carray(path("carray-build"), path("prefix"));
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

    std::string run_program() {
        return run_child(path("build/embed_example"), {"embed_example"}).standard_output;
    }

    std::string carray;
    std::string example;
    child_options on_path;
};

TEST_P(BuildSystemExample, BuildsAndFollowsTheDataAndCarray) {
    build_example();
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
    EXPECT_TRUE(contains(build_example(), GetParam().up_to_date));

    const std::string new_data = random_bytes(4321, 41);
    edit_file(example + "/message.txt", new_data);
    EXPECT_TRUE(contains(build_example(), GetParam().embedding));
    EXPECT_EQ(run_program(), example_report(new_data));
    EXPECT_TRUE(contains(build_example(), GetParam().up_to_date));

    edit_file(carray, read_file(carray)); // a new carray, with the same program in it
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

// Asked for, the array is const and ends in a zero byte that sizeof counts.
TEST_P(BuildSystemExample, BuildsAConstArrayEndedByAZeroByte) {
    if (!GetParam().const_nul_configure.empty()) {
        child_result configured = run(GetParam().const_nul_configure);
        ASSERT_EQ(configured.status, 0) << configured.standard_output << configured.standard_error;
    }
    std::vector<std::string> build = GetParam().build;
    build.insert(build.end(), GetParam().const_nul_build.begin(), GetParam().const_nul_build.end());
    child_result built = run(build);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    const std::string data = read_file(example + "/message.txt");
    const std::string header =
        std::string(GetParam().source).replace(std::string(GetParam().source).size() - 1, 1, "h");
    EXPECT_TRUE(contains(read_file(path(header)), "extern const unsigned char message[" +
                                                      std::to_string(data.size() + 1) + "];"));
    EXPECT_EQ(run_program(), example_report(data + std::string(1, '\0')));
}

const build_system_case build_system_cases[] = {
    {"make",
     MAKE_PROGRAM,
     {},
     {"make", "-C", "@EXAMPLE@", "BUILD=@BUILD@"},
     "is up to date",
     "carray-embed",
     " -c -o ",
     "build/embedded/carray/message.c",
     {},
     {"CARRAY_EMBED_CONST=1", "CARRAY_EMBED_NUL=1"}},
    {"meson",
     MESON_PROGRAM,
     {"meson", "setup", "@BUILD@", "@EXAMPLE@"},
     {"meson", "compile", "-C", "@BUILD@"},
     "no work to do",
     "Generating carray/message",
     "Compiling",
     "build/carray/message.c",
     {"meson", "configure", "@BUILD@", "-Dconst=true", "-Dnul=true"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Tools, BuildSystemExample, ::testing::ValuesIn(build_system_cases),
                         case_label());

// A failed embedding step leaves nothing that a later make could take for up to date.
using MakeExample = BuildSystemExample;

TEST_P(MakeExample, FailedStepLeavesNoHalfMadeFile) {
    write_file(path("failing-carray"), "#!/bin/sh\necho 'unsigned char half' >> \"$2\"\nexit 1\n");
    std::filesystem::permissions(path("failing-carray"), std::filesystem::perms::owner_all);
    std::vector<std::string> failing_build = GetParam().build;
    failing_build.push_back("CARRAY=" + path("failing-carray"));
    failing_build.push_back("CARRAY_EMBED=" + path("prefix/bin/carray-embed"));
    failing_build.push_back("CARRAY_EMBED_TEXT=1");
    child_result failed = run(failing_build);
    EXPECT_NE(failed.status, 0);
    EXPECT_FALSE(file_exists(path("build/embedded/carray/message.c")));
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

INSTANTIATE_TEST_SUITE_P(Tools, MakeExample, ::testing::Values(build_system_cases[0]),
                         case_label());

// carray-embed run by hand, as the plain rule in the README does.
using EmbedScript = TemporaryDirectoryTest;

const std::string script = source_dir + "/src/carray-embed";
#define IDENTIFIER_RULE                                                                            \
    "is not a C identifier (an ASCII letter or underscore, then letters, digits and underscores)"

child_result run_script(const std::vector<std::string> &arguments,
                        const child_options &options = child_options()) {
    std::vector<std::string> argv = {"sh", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child("/bin/sh", argv, options);
}

size_t entry_count(const std::string &directory) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                             std::filesystem::directory_iterator()));
}

TEST_F(EmbedScript, WritesTheHeaderAndTheSource) {
    write_file(path("data"), "abc");
    child_result result = run_script({path("data"), "abc", path("out/carray"), CARRAY_BINARY});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(read_file(path("out/carray/abc.c")),
              "#include \"abc.h\"\n" + reference_declaration("abc", "abc"));
    EXPECT_TRUE(contains(read_file(path("out/carray/abc.h")), "extern unsigned char abc[3];"));
    EXPECT_EQ(entry_count(path("out/carray")), 2u); // nothing else is left in the folder
}

// A const array ended by a zero byte: the text is carray's declaration of the bytes and the
// zero byte, made const, and the header counts the zero byte.
TEST_F(EmbedScript, ConstNulTextDeclaresTheBytesAndAZero) {
    write_file(path("data"), "abc");
    child_result result =
        run_script({"--const", "--nul", path("data"), "abc", path("out"), CARRAY_BINARY});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(read_file(path("out/abc.c")),
              "#include \"abc.h\"\nconst " + reference_declaration(std::string("abc\0", 4), "abc"));
    EXPECT_TRUE(contains(read_file(path("out/abc.h")), "extern const unsigned char abc[4];"));
}

// The assembly route names the data file by its absolute path, escaped for the assembler and
// then for C, and changes exactly when the bytes do.
TEST_F(EmbedScript, AssemblySourceFollowsTheBytes) {
    const std::string odd_name = "da\"ta\\?.bin";
    write_file(path(odd_name), random_bytes(1000, 42));
    const std::vector<std::string> arguments = {"--asm",        "--align", "16",
                                                path(odd_name), "blob",    path("out")};
    ASSERT_EQ(run_script(arguments).status, 0);
    const std::string source = read_file(path("out/blob.c"));
    const std::string incbin = R"(\t.incbin \")" + directory + R"(/da\\\"ta\\\\\?.bin\", 0, 1000)";
    EXPECT_TRUE(contains(source, incbin)) << source;
    EXPECT_TRUE(contains(source, R"(\t.balign 16\n)")) << source;
    EXPECT_TRUE(contains(source, R"("\t.type " CARRAY_EMBED_SYMBOL ", STT_OBJECT\n")")) << source;
    EXPECT_TRUE(contains(source, R"("\t.size " CARRAY_EMBED_SYMBOL ", 1000\n")")) << source;

    struct timespec source_time = modification_time(path("out/blob.c"));
    struct timespec header_time = modification_time(path("out/blob.h"));
    edit_file(path(odd_name), read_file(path(odd_name))); // the same bytes
    ASSERT_EQ(run_script(arguments).status, 0);
    EXPECT_TRUE(same_time(modification_time(path("out/blob.c")), source_time));
    edit_file(path(odd_name), random_bytes(1000, 43)); // other bytes, the same length
    ASSERT_EQ(run_script(arguments).status, 0);
    EXPECT_FALSE(same_time(modification_time(path("out/blob.c")), source_time));
    EXPECT_TRUE(same_time(modification_time(path("out/blob.h")), header_time));
    EXPECT_EQ(entry_count(path("out")), 2u);
}

// A stopped run ends by its signal, as a build tool expects, and leaves no file of its own.
TEST_F(EmbedScript, StoppedRunEndsByItsSignalAndLeavesNoFile) {
    write_file(path("data"), "abc");
    // A carray that writes part of the source, says its process number and then waits.
    write_file(path("slow-carray"), "#!/bin/sh\necho 'unsigned char half' >> \"$2\"\n"
                                    "echo $$ > \"" +
                                        path("carray.pid") + "\"\nexec sleep 30\n");
    std::filesystem::permissions(path("slow-carray"), std::filesystem::perms::owner_all);
    child_process child = start_child(
        "/bin/sh", {"sh", script, path("data"), "abc", path("out"), path("slow-carray")});
    for (int tries = 0; tries < 2000 && read_file(path("carray.pid")).empty(); ++tries) {
        usleep(5000);
    }
    pid_t carray = static_cast<pid_t>(atoi(read_file(path("carray.pid")).c_str()));
    ASSERT_GT(carray, 0);
    // Ctrl-C reaches the whole foreground job: the script and its carray.
    ASSERT_EQ(kill(child.pid, SIGINT), 0);
    ASSERT_EQ(kill(carray, SIGINT), 0);
    child_result result = wait_for_child(child);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(entry_count(path("out")), 0u);
}

struct script_failure_case {
    const char *label;
    std::vector<std::string> options;
    const char *array_name;
    const char *data_file; // in the test's directory, which holds a file "data"
    const char *message;   // after "carray-embed: "; "%s" stands for the file named last
    const char *carray = CARRAY_BINARY; // in the test's directory when relative
};

void PrintTo(const script_failure_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EmbedScriptFailure : public TemporaryDirectoryTest,
                           public ::testing::WithParamInterface<script_failure_case> {};

TEST_P(EmbedScriptFailure, ReportsAndWritesNothing) {
    write_file(path("data"), "abc");
    const std::string data_file = path(GetParam().data_file);
    const std::string carray =
        GetParam().carray[0] == '/' ? GetParam().carray : path(GetParam().carray);
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {data_file, GetParam().array_name, path("out"), carray});
    child_result result = run_script(arguments);
    std::string message = GetParam().message;
    size_t placeholder = message.find("%s");
    if (placeholder != std::string::npos) {
        message.replace(placeholder, 2, contains(message, "carray %s") ? carray : data_file);
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: " + message + "\n");
    EXPECT_FALSE(file_exists(path("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EmbedScriptFailure,
    ::testing::Values(
        script_failure_case{
            "not_an_identifier", {}, "ns::blob", "data", "array name 'ns::blob' " IDENTIFIER_RULE},
        script_failure_case{
            "starts_with_a_digit", {}, "9lives", "data", "array name '9lives' " IDENTIFIER_RULE},
        script_failure_case{
            "backslash_in_the_name", {}, "a\\nb", "data", "array name 'a\\nb' " IDENTIFIER_RULE},
        script_failure_case{
            "c_keyword", {}, "int", "data", "array name 'int' is a C or C++ keyword"},
        script_failure_case{
            "cxx_keyword", {"--asm"}, "class", "data", "array name 'class' is a C or C++ keyword"},
        script_failure_case{"missing_data_file", {}, "blob", "absent", "can't read data file %s"},
        script_failure_case{"bad_alignment",
                            {"--align", "3"},
                            "blob",
                            "data",
                            "alignment '3' is not a power of two from 1 to 4096"},
        script_failure_case{
            "unknown_option", {"--fast"}, "blob", "data", "unknown option '--fast'"},
        script_failure_case{"bad_visibility",
                            {"--asm", "--visibility", "public"},
                            "blob",
                            "data",
                            "visibility 'public' is not default, hidden, protected or internal"},
        script_failure_case{
            "carray_missing", {}, "blob", "data", "can't run carray %s", "no-such-carray"},
        script_failure_case{
            "carray_not_executable", {}, "blob", "data", "can't run carray %s", "data"}),
    case_label());

} // namespace
