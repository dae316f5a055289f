// carray-embed run by hand, as the plain rule in the README does.
#include "consumer_support.h"
#include "test_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Both refusal tests compare whole output with this text, so it must match the program's wording
// byte for byte. It starts with "is" because the program puts the quoted name in front.
#define IDENTIFIER_RULE                                                                            \
    "is not a C identifier (an ASCII letter or underscore, then letters, digits and underscores)"

// Takes the arguments after the program's name and puts "carray-embed" in front as argv[0], since
// the binary to run is passed to run_child apart from argv.
child_result run_embed(const std::vector<std::string> &arguments,
                       const child_options &options = child_options()) {
    std::vector<std::string> argv = {"carray-embed"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(CARRAY_EMBED_BINARY, argv, options);
}

// Walks the folder once without descending. The iterator skips "." and ".." but not other dot
// names, so a forgotten ".blob.c.carray-embed-new" is counted like any output. It throws if the
// folder does not exist.
size_t entry_count(const std::string &directory) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                             std::filesystem::directory_iterator()));
}

using EmbedProgram = TemporaryDirectoryTest;

// A trailing carray, which the text route once ran, is still taken and not needed.
TEST_F(EmbedProgram, WritesTheHeaderAndTheSource) {
    write_file(path("data"), "abc");
    // The second round runs over the outputs of the first, so it also shows that existing files in
    // the folder are no obstacle.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{path("data"), "abc", path("out/carray")},
          std::vector<std::string>{path("data"), "abc", path("out/carray"), "no-such-carray"}}) {
        child_result result = run_embed(arguments);
        EXPECT_EQ(result.status, 0) << result.standard_error;
        EXPECT_EQ(read_file(path("out/carray/abc.c")),
                  "#include \"abc.h\"\n" + reference_declaration("abc", "abc"));
        EXPECT_TRUE(contains(read_file(path("out/carray/abc.h")), "extern unsigned char abc[3];"));
        EXPECT_EQ(entry_count(path("out/carray")), 2u); // nothing else is left in the folder
    }
}

// The text route writes carray's own declaration, byte for byte, after the header's include.
class TextRoute : public TemporaryDirectoryTest, public ::testing::WithParamInterface<size_t> {};

// Both programs read the same file and are given the same array name, so the two declarations can
// differ in nothing but the include line that carray-embed puts first.
TEST_P(TextRoute, IsCarraysDeclaration) {
    write_file(path("data"), random_bytes(GetParam(), 81));
    ASSERT_EQ(run_embed({path("data"), "blob", path("out")}).status, 0);
    ASSERT_EQ(run_carray({path("data"), path("carray.c"), "blob"}).status, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print both texts: at about six
    // characters a byte, the largest case gives some 390,000 characters on each side.
    EXPECT_TRUE(read_file(path("out/blob.c")) ==
                "#include \"blob.h\"\n" + read_file(path("carray.c")));
}

// The sizes 7, 8 and 9 lie on both sides of a multiple of eight, and the last is 65539 bytes,
// three past 64 KiB.
INSTANTIATE_TEST_SUITE_P(DataSizes, TextRoute, ::testing::Values(1u, 7u, 8u, 9u, 64u * 1024 + 3),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs each to be unique, hence a plain number after a
                             // prefix, as in bytes_65539.
                             return "bytes_" + std::to_string(info.param);
                         });

// A const array ended by a zero byte: the text is carray's declaration of the bytes and the
// zero byte, made const, and the header counts the zero byte.
TEST_F(EmbedProgram, ConstNulTextDeclaresTheBytesAndAZero) {
    write_file(path("data"), "abc");
    child_result result = run_embed({"--const", "--nul", path("data"), "abc", path("out")});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    // The length 4 must be given: built from the literal alone, the string would stop at the first
    // zero byte and hold three bytes, not the four that the array has.
    EXPECT_EQ(read_file(path("out/abc.c")),
              "#include \"abc.h\"\nconst " + reference_declaration(std::string("abc\0", 4), "abc"));
    EXPECT_TRUE(contains(read_file(path("out/abc.h")), "extern const unsigned char abc[4];"));
}

// The assembly route names the data file by its absolute path, escaped for the assembler and
// then for C, and changes exactly when the bytes do.
TEST_F(EmbedProgram, AssemblySourceFollowsTheBytes) {
    // On disk the name is da"ta\?.bin: a quote, a backslash and a question mark, each of which is
    // escaped in its own way below.
    const std::string odd_name = "da\"ta\\?.bin";
    write_file(path(odd_name), random_bytes(1000, 42));
    const std::vector<std::string> arguments = {"--asm",        "--align", "16",
                                                path(odd_name), "blob",    path("out")};
    ASSERT_EQ(run_embed(arguments).status, 0);
    const std::string source = read_file(path("out/blob.c"));
    const std::string incbin = R"(\t.incbin \")" + directory + R"(/da\\\"ta\\\\\?.bin\", 0, 1000)";
    EXPECT_TRUE(contains(source, incbin)) << source;
    EXPECT_TRUE(contains(source, R"(\t.balign 16\n)")) << source;
    // CARRAY_EMBED_SYMBOL is inside the raw string, so it is looked for as literal text: the
    // generated source must leave that macro for its own compiler to expand.
    EXPECT_TRUE(contains(source, R"("\t.type " CARRAY_EMBED_SYMBOL ", STT_OBJECT\n")")) << source;
    EXPECT_TRUE(contains(source, R"("\t.size " CARRAY_EMBED_SYMBOL ", 1000\n")")) << source;

    // Both times are taken after the first run and stay the reference for the two later runs; an
    // unchanged time means that the run left the file alone.
    struct timespec source_time = modification_time(path("out/blob.c"));
    struct timespec header_time = modification_time(path("out/blob.h"));
    edit_file(path(odd_name), read_file(path(odd_name))); // the same bytes
    ASSERT_EQ(run_embed(arguments).status, 0);
    EXPECT_TRUE(same_time(modification_time(path("out/blob.c")), source_time));
    // The path and the length stay the same, so the .incbin line would too. The source must still
    // be replaced, which shows that the run looks at the contents and not just at the size, while
    // the header, which gives the length, must keep its time.
    edit_file(path(odd_name), random_bytes(1000, 43)); // other bytes, the same length
    ASSERT_EQ(run_embed(arguments).status, 0);
    EXPECT_FALSE(same_time(modification_time(path("out/blob.c")), source_time));
    EXPECT_TRUE(same_time(modification_time(path("out/blob.h")), header_time));
    EXPECT_EQ(entry_count(path("out")), 2u);
}

// A relative data file is found from the working directory whatever CDPATH says, which no
// shell reads here.
TEST_F(EmbedProgram, TakesARelativeDataFileWhateverCdpath) {
    std::filesystem::create_directories(path("assets"));
    // This folder is the decoy: with CDPATH set as below, a shell's "cd assets" would land here,
    // where there is no logo.bin.
    std::filesystem::create_directories(path("elsewhere/assets"));
    write_file(path("assets/logo.bin"), random_bytes(100, 44));
    child_options options;
    // The output folder "out" is relative too, so it is this setting that puts the outputs where
    // path("out/logo.c") finds them.
    options.working_directory = directory;
    options.environment = {"CDPATH=" + path("elsewhere")};
    child_result result = run_embed({"--asm", "assets/logo.bin", "logo", "out"}, options);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_TRUE(contains(read_file(path("out/logo.c")), directory + "/assets/logo.bin"));
}

// Data so large that the run is still writing its source when the test stops it: a sparse
// file of 1 GiB, whose text would be 6 GiB.
class StoppedEmbedding : public TemporaryDirectoryTest {
  protected:
    // Returns with the child still running, so the caller must stop it and wait for it. The checks
    // are EXPECT and not ASSERT because ASSERT returns without a value, which a function that
    // returns a child_process can't do.
    child_process start_large_run() {
        int descriptor = open(path("data").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_GE(descriptor, 0);
        EXPECT_EQ(ftruncate(descriptor, 1LL << 30), 0);
        close(descriptor);
        child_process child =
            start_child(CARRAY_EMBED_BINARY, {"carray-embed", path("data"), "blob", path("out")});
        // Waits for the temporary to appear, at most 4000 sleeps of a millisecond, about four
        // seconds. A signal sent sooner could arrive before there is any file to clean up, and the
        // tests would prove nothing.
        for (int tries = 0; tries < 4000 && !file_exists(path("out/.blob.c.carray-embed-new"));
             ++tries) {
            usleep(1000);
        }
        EXPECT_TRUE(file_exists(path("out/.blob.c.carray-embed-new")))
            << "the run never began its source";
        return child;
    }
};

// A run stopped by any signal whose default action ends the process, carray's list, ends by
// it, as a build tool expects, and leaves no file of its own: no temporary and no lock.
class StoppedBySignal : public StoppedEmbedding, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedBySignal, EndsByItsSignalAndLeavesNoFile) {
    child_process child = start_large_run();
    ASSERT_EQ(kill(child.pid, GetParam()), 0);
    // The wait must report death by the signal itself: a run that cleaned up and then exited with
    // an ordinary status would fail here.
    EXPECT_EQ(wait_for_child(child).signal, GetParam());
    // The folder itself stays, and must, for entry_count to read it; the count also covers the
    // header and the source, so no half-made output may remain.
    EXPECT_EQ(entry_count(path("out")), 0u);
}

// The tests are named by number because SIGRTMIN + 3 has no name of its own and may be known only
// at run time.
INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGVTALRM, SIGPROF, SIGIO,
                                           SIGABRT, SIGRTMIN + 3),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "signal_" + std::to_string(info.param);
                         });

// A run killed outright can remove nothing; the next run for the same file takes its temporary
// over, so none is left behind.
TEST_F(StoppedEmbedding, KilledOutrightLeavesNothingAfterTheNextRun) {
    child_process child = start_large_run();
    ASSERT_EQ(kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(wait_for_child(child).signal, SIGKILL);
    // Makes sure that the kill did leave a temporary; without one the next run would have nothing
    // to take over.
    EXPECT_TRUE(file_exists(path("out/.blob.c.carray-embed-new")));
    // Cuts the data from 1 GiB to three bytes so that the next run is short. The array name and
    // folder stay the same, and so does the temporary's name.
    write_file(path("data"), "abc");
    ASSERT_EQ(run_embed({path("data"), "blob", path("out")}).status, 0);
    EXPECT_EQ(read_file(path("out/blob.c")),
              "#include \"blob.h\"\n" + reference_declaration("abc", "blob"));
    EXPECT_EQ(entry_count(path("out")), 2u);
}

// The names carray_embed refuses too, each with its reason; --name-fault says only the reason.
struct name_case {
    const char *label;
    const char *name;
    const char *reason;
};

// GoogleTest finds this by the argument's type, so it must stay in the type's namespace; without
// it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const name_case &c, std::ostream *stream) {
    *stream << c.label;
}

class RefusedName : public TemporaryDirectoryTest,
                    public ::testing::WithParamInterface<name_case> {};

// For the name int the whole error is: carray-embed: array name 'int' is a C or C++ keyword. The
// output folder must not even be created, so the name has to be checked before anything is made.
TEST_P(RefusedName, IsRefusedWithItsReason) {
    write_file(path("data"), "abc");
    child_result result = run_embed({path("data"), GetParam().name, path("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, std::string("carray-embed: array name '") + GetParam().name +
                                         "' " + GetParam().reason + "\n");
    EXPECT_FALSE(file_exists(path("out")));
    // Status 0 here although the name is bad: the fault is told by the text on standard output, so
    // a caller must read that and not the status.
    child_result fault = run_embed({"--name-fault", GetParam().name});
    EXPECT_EQ(fault.status, 0);
    EXPECT_EQ(fault.standard_output, std::string(GetParam().reason) + "\n");
}

#define MACRO_RULE "is a macro that GCC and Clang predefine on common targets"

// The first four names are not identifiers at all; the others are well formed and refused for what
// they already mean. The backslash case holds a backslash and the letter n, not a line feed.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedName,
    ::testing::Values(name_case{"qualified", "ns::blob", IDENTIFIER_RULE},
                      name_case{"starts_with_a_digit", "9lives", IDENTIFIER_RULE},
                      name_case{"backslash", "a\\nb", IDENTIFIER_RULE},
                      name_case{"empty", "", IDENTIFIER_RULE},
                      name_case{"c_keyword", "int", "is a C or C++ keyword"},
                      name_case{"cxx_keyword", "class", "is a C or C++ keyword"},
                      name_case{"alternative_operator", "bitand", "is a C or C++ keyword"},
                      name_case{"pragma_operator", "_Pragma",
                                "is the preprocessor's _Pragma operator"},
                      name_case{"linux", "linux", MACRO_RULE},
                      name_case{"unix", "unix", MACRO_RULE}, name_case{"i386", "i386", MACRO_RULE},
                      name_case{"main", "main", "is the program's entry point"}),
    case_label());

// The name begins with the refused macro name linux, so this also checks that names are compared
// whole and not by their beginning.
TEST_F(EmbedProgram, NameFaultSaysNothingForAGoodName) {
    child_result fault = run_embed({"--name-fault", "linux_logo"});
    EXPECT_EQ(fault.status, 0);
    EXPECT_EQ(fault.standard_output, "");
}

struct failure_case {
    const char *label;
    std::vector<std::string> options;
    const char *data_file; // in the test's directory, which holds a file "data"
    const char *message;   // after "carray-embed: "; "%s" stands for the data file
};

void PrintTo(const failure_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EmbedFailure : public TemporaryDirectoryTest,
                     public ::testing::WithParamInterface<failure_case> {};

// The file "data" and the folder exist in every case, so each run has just the one fault that its
// message names.
TEST_P(EmbedFailure, ReportsAndWritesNothing) {
    write_file(path("data"), "abc");
    std::filesystem::create_directories(path("folder"));
    const std::string data_file = path(GetParam().data_file);
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {data_file, "blob", path("out")});
    child_result result = run_embed(arguments);
    std::string message = GetParam().message;
    size_t placeholder = message.find("%s");
    // Most messages name no file, and replace would throw if given npos. Where there is a
    // placeholder, its two characters give way to the full path, as in: data file
    // <directory>/folder is not a regular file.
    if (placeholder != std::string::npos) {
        message.replace(placeholder, 2, data_file);
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: " + message + "\n");
    EXPECT_FALSE(file_exists(path("out")));
}

// Near misses come with a suggestion, as --alling does with --align, headr with header and hiden
// with hidden, while --fast and public must get none. Since the whole line is compared, an
// unwanted suggestion fails too.
INSTANTIATE_TEST_SUITE_P(
    Failures, EmbedFailure,
    ::testing::Values(
        failure_case{"missing_data_file",
                     {},
                     "absent",
                     "can't read data file %s: No such file or directory"},
        failure_case{
            "directory_as_data_file", {"--asm"}, "folder", "data file %s is not a regular file"},
        failure_case{
            "bad_alignment",
            {"--align", "3"},
            "data",
            "alignment '3' is not a power of two from 1 to 4096 (see carray-embed --help)"},
        failure_case{"unknown_option",
                     {"--fast"},
                     "data",
                     "unknown option '--fast' (see carray-embed --help)"},
        failure_case{"misspelled_option",
                     {"--nul-terminated"},
                     "data",
                     "unknown option '--nul-terminated'; did you mean --nul? (see carray-embed "
                     "--help)"},
        failure_case{"one_letter_off",
                     {"--alling", "4"},
                     "data",
                     "unknown option '--alling'; did you mean --align? (see carray-embed --help)"},
        failure_case{"bad_only_value",
                     {"--only", "headr"},
                     "data",
                     "--only takes header or source, not 'headr'; did you mean header? (see "
                     "carray-embed --help)"},
        failure_case{"bad_visibility",
                     {"--asm", "--visibility", "public"},
                     "data",
                     "visibility 'public' is not default, hidden, protected or internal (see "
                     "carray-embed --help)"},
        failure_case{"misspelled_visibility",
                     {"--asm", "--visibility", "hiden"},
                     "data",
                     "visibility 'hiden' is not default, hidden, protected or internal; did you "
                     "mean hidden? (see carray-embed --help)"}),
    case_label());

TEST_F(EmbedProgram, NamesTheMissingArgumentThenPrintsTheUsage) {
    child_result result = run_embed({"data", "blob"});
    EXPECT_EQ(result.status, 1);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests for a prefix and leaves the rest of the usage text free to change.
    EXPECT_EQ(result.standard_error.rfind("carray-embed: missing argument <output_dir>\n"
                                          "usage: carray-embed [--asm | --coff x64|x86|arm64]",
                                          0),
              0u)
        << result.standard_error;
    // With --files the first plain argument is the array's name, so "web" alone leaves the output
    // folder as the next one missing.
    result = run_embed({"--files", "web"});
    EXPECT_EQ(result.standard_error.rfind("carray-embed: missing argument <output_dir>\n", 0), 0u)
        << result.standard_error;
}

TEST_F(EmbedProgram, AnOptionWithoutItsValueIsNamed) {
    // The array name and the folders are missing as well, but the option without a value must be
    // the fault that is reported.
    child_result result = run_embed({"--files", "--exclude"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              "carray-embed: option --exclude needs a value (see carray-embed --help)\n");
}

// Help and the version go to standard output with status 0, whatever else is given.
TEST_F(EmbedProgram, PrintsHelpAndVersionOnStandardOutput) {
    // The unknown --bad would be an error by itself; here help must win over it, with nothing on
    // standard error.
    child_result help = run_embed({"--const", "--help", "--bad"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.standard_error, "");
    EXPECT_EQ(help.standard_output.rfind("usage: carray-embed [--asm | --coff x64|x86|arm64]", 0),
              0u);
    for (const char *option : {"--asm", "--coff", "--align", "--const", "--nul", "--visibility",
                               "--cxx", "--only", "--files", "--prefix", "--exclude", "--list",
                               "--depfile", "--depfile-target", "--version"}) {
        // The line feed and two spaces tie the match to the start of an indented line, so an
        // option that is merely mentioned in the usage line or in another's description does not
        // count.
        EXPECT_TRUE(contains(help.standard_output, std::string("\n  ") + option)) << option;
    }
    child_result version = run_embed({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.standard_output, std::string("carray-embed ") + CARRAY_VERSION + "\n");
    EXPECT_EQ(version.standard_error, "");
}

} // namespace
