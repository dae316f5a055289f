// carray_embed as a consumer project uses it, built for real with CMake: against this source
// tree (add_subdirectory) and against an install (find_package).
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// These two strings work as tags. Tests compare them with `c.consumer` through std::string, so by
// content and not by address, and neither is pasted into a CMakeLists.txt. Their text can change
// freely as long as rows and comparisons go on using the constants.
const char built_along[] = "add_subdirectory";
const char installed[] = "find_package";

// One row of a two by two table: how the consumer reaches carray, crossed with whether carray's
// text is asked for. The two fields are independent, so a new way of consuming needs a row for
// each value of `text`.
struct example_case {
    const char *label;
    const char *consumer; // built_along or installed
    bool text;            // CARRAY_EMBED_TEXT
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as its type. Without it a failing case would be shown as the raw bytes of the struct, pointers
// included.
void PrintTo(const example_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EmbedExample : public TemporaryDirectoryTest,
                     public ::testing::WithParamInterface<example_case> {};

// One build folder goes through four stages: a first build, a build with nothing changed, a build
// after new data and a build after a newer carray-embed. Each stage compares with the state the
// previous one left, so their order can't be changed on its own.
TEST_P(EmbedExample, BuildsAndFollowsTheDataFile) {
    const example_case &c = GetParam();
    // The example is copied because the test later overwrites message.txt; built in place, that
    // would change the source tree and disturb other tests that read it.
    std::filesystem::copy(source_dir + "/examples/embed", path("example"),
                          std::filesystem::copy_options::recursive);
    std::vector<std::string> configure = {"-S", path("example"), "-B", path("build")};
    if (c.text) {
        configure.push_back("-DCARRAY_EMBED_TEXT=ON");
    }
    // The carray-embed that this consumer's build runs. It is kept because the last stage touches
    // it, and touching any other copy would not make the generated files out of date.
    std::string embed_program;
    // Built along, carray's targets land in build/carray, so carray-embed is found there once the
    // build has made it. For the other consumer it must be installed before the configure, as
    // find_package looks into the prefix at that moment.
    if (c.consumer == std::string(built_along)) {
        configure.push_back("-DCARRAY_SOURCE_DIR=" + source_dir);
        embed_program = path("build/carray/carray-embed");
    } else {
        embed_program = install_carray(path("carray-build"), path("prefix"));
        configure.push_back("-DCMAKE_PREFIX_PATH=" + path("prefix"));
    }
    child_result configured = run_cmake(configure);
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    const std::string program = path("build/embed_example");
    EXPECT_EQ(run_child(program, {program}).standard_output,
              example_report(read_file(path("example/message.txt"))));
    // GCC and Clang take the assembly route unless the text is asked for. The project has no
    // C, so the source is C++, and named so.
    const std::string generated = path("build/carray_embed/embed_example/carray/message.cpp");
    // Comparing with `c.text` checks both directions in every row. With text asked for, the brace
    // initializer must be there and .incbin must not; otherwise it is the other way round. A
    // source holding both, or neither, fails one of the two lines.
    EXPECT_EQ(contains(read_file(generated), "unsigned char message[] = {"), c.text);
    EXPECT_EQ(contains(read_file(generated), ".incbin"), !c.text);
    EXPECT_TRUE(contains(run_child(path("build/site_example"), {"site_example"}).standard_output,
                         "3 files, 1 in css/ (css/style.css)"));
    // Built along, only what the embedding needs is built: carray-embed, not carray.
    if (c.consumer == std::string(built_along)) {
        EXPECT_FALSE(file_exists(path("build/carray/carray")));
    }

    // A second build with nothing changed regenerates nothing.
    struct timespec generated_at = modification_time(generated);
    child_result again;
    // The output shows whether the embedding step ran, and the timestamp below shows whether the
    // source was written. Both are needed: a step could rewrite the file without printing, or run
    // and leave it alone.
    build(path("build"), &again);
    EXPECT_EQ(again.standard_output.find("Embedding"), std::string::npos) << again.standard_output;
    EXPECT_TRUE(same_time(modification_time(generated), generated_at));

    // New contents arrive with the next build, length included.
    const std::string new_data = random_bytes(3001, 5);
    // 3001 bytes is a length the example's header did not have to begin with, so the new
    // declaration has to reach the program as well as the new bytes. A program compiled against
    // the old header would report the wrong size.
    write_file(path("example/message.txt"), new_data);
    build(path("build"));
    EXPECT_EQ(run_child(program, {program}).standard_output, example_report(new_data));
    // The bound is written out in the declaration, which is what lets a consumer take sizeof of an
    // array defined in another source. The semicolon in the searched text ties the match to a
    // declaration without an initializer.
    EXPECT_NE(
        read_file(path("build/carray_embed/embed_example/carray/message.h")).find("message[3001];"),
        std::string::npos);

    // A changed carray-embed makes the files again.
    ASSERT_EQ(utimensat(AT_FDCWD, embed_program.c_str(), nullptr, 0), 0) << embed_program;
    child_result after_new_program;
    // utimensat with null times sets the program's timestamps to now and leaves its contents as
    // they are. message.txt has not changed since the build before, so the "Embedding" line can
    // come from nothing but the dependency on carray-embed.
    build(path("build"), &after_new_program);
    EXPECT_TRUE(contains(after_new_program.standard_output, "Embedding message.txt as message"))
        << after_new_program.standard_output;
}

INSTANTIATE_TEST_SUITE_P(Consumers, EmbedExample,
                         ::testing::Values(example_case{"add_subdirectory", built_along, false},
                                           example_case{"find_package", installed, false},
                                           example_case{"add_subdirectory_text", built_along, true},
                                           example_case{"find_package_text", installed, true}),
                         case_label());

// A consumer project written by the test, with the cases the example doesn't show.
class EmbedConsumer : public TemporaryDirectoryTest {
  protected:
    // `languages` goes into project() and `embeds` is appended last, after both executables,
    // because carray_embed refuses a target that doesn't exist yet. A test that goes on to build
    // must give `first` the arrays alpha and empty, and `second` the array alpha, since the
    // sources written here include those headers.
    void write_project(const std::string &languages, const std::string &embeds) {
        std::filesystem::create_directories(path("consumer/data"));
        write_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.18)\n"
                                                    "project(consumer LANGUAGES " +
                                                        languages +
                                                        ")\n"
                                                        "add_subdirectory(\"" +
                                                        source_dir +
                                                        "\" carray)\n"
                                                        "add_executable(first first.cpp)\n"
                                                        "add_executable(second second.cpp)\n" +
                                                        embeds);
        // `sizeof empty` becomes the last number the program prints. An empty data file must give
        // an array of size 0, so the expected line ends in 0, as it does for `second`, which
        // prints a literal 0 there.
        write_file(path("consumer/first.cpp"),
                   summary_program("#include \"carray/empty.h\"\n", "sizeof empty"));
        write_file(path("consumer/second.cpp"), summary_program("", "0"));
        // The two files differ in length as well as in contents (1000 and 77 bytes), so a target
        // that was handed the other's alpha already shows it in the first number printed.
        write_file(path("consumer/data/alpha.bin"), random_bytes(1000, 21));
        write_file(path("consumer/data/other.bin"), random_bytes(77, 22));
        write_file(path("consumer/data/empty.bin"), "");
    }

    // Prints the size and byte sum of `alpha`, then `last`.
    static std::string summary_program(const std::string &include, const std::string &last) {
        // The printed line has the form that summary() gives: size, byte sum, one more number. The
        // range-for compiles only where the header declares the array with its bound, so a
        // declaration such as `alpha[]` would break the build here.
        return "#include \"carray/alpha.h\"\n" + include +
               "#include <cstdio>\n"
               "int main() {\n"
               "    unsigned sum = 0;\n"
               "    for (unsigned char byte : alpha) sum += byte;\n"
               "    std::printf(\"%zu %u %zu\\n\", sizeof alpha, sum, (size_t)(" +
               last +
               "));\n"
               "}\n";
    }

    // The status is handed back unchecked, because the misuse tests expect this very step to fail;
    // a test that needs a configured project has to assert on it.
    child_result configure() {
        return run_cmake({"-S", path("consumer"), "-B", path("build")});
    }
};

// `languages` is pasted as it stands into project(consumer LANGUAGES ...), so it must be a list of
// CMake language names separated by blanks.
struct language_case {
    const char *label;
    const char *languages;
};

void PrintTo(const language_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EmbedLanguages : public EmbedConsumer, public ::testing::WithParamInterface<language_case> {};

// Several arrays in one target, the same name in two targets, and an empty data file; the
// generated sources are compiled as C where the project has C, as C++ where it hasn't.
TEST_P(EmbedLanguages, EmbedsSeveralArraysAndTargets) {
    // `first` gets two arrays, and both targets get one named alpha from different data. That
    // works only if headers and sources are kept apart by target. The third call gives its data
    // file by absolute path, the others relative to the calling directory, so both forms are
    // covered.
    write_project(GetParam().languages,
                  "carray_embed(first alpha data/alpha.bin)\n"
                  "carray_embed(first empty data/empty.bin)\n"
                  "carray_embed(second alpha \"${CMAKE_CURRENT_SOURCE_DIR}/data/other.bin\")\n");
    child_result configured = configure();
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    // Each program's output is compared with its own data file: 1000 bytes for `first`, 77 for
    // `second`. If the two targets shared one alpha.h or one object, at least one of the lines
    // would not match.
    EXPECT_EQ(run_child(path("build/first"), {"first"}).standard_output,
              summary(read_file(path("consumer/data/alpha.bin")), 0));
    EXPECT_EQ(run_child(path("build/second"), {"second"}).standard_output,
              summary(read_file(path("consumer/data/other.bin")), 0));
}

INSTANTIATE_TEST_SUITE_P(Projects, EmbedLanguages,
                         ::testing::Values(language_case{"cxx_only", "CXX"},
                                           language_case{"c_enabled", "C CXX"}),
                         case_label());

// A call that must stop the configure. `call` may hold several CMake commands separated by
// newlines, for cases that need a variable, a target or a directory set up first.
struct misuse_case {
    const char *label;
    const char *call;
    // A message is split into parts where it holds something that differs from run to run, such as
    // the temporary folder. For a name used twice, the parts end at "for '" and go on at
    // "data/alpha.bin' and for '", leaving out the folder between them. Their order is not
    // checked.
    std::vector<std::string> message_parts; // each must be in the message
};

void PrintTo(const misuse_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EmbedMisuse : public EmbedConsumer, public ::testing::WithParamInterface<misuse_case> {};

TEST_P(EmbedMisuse, StopsTheConfigureWithAClearMessage) {
    // The call comes after the declarations of `first` and `second`, so a case that names `first`
    // gets past the check for the target and reaches the one it is about.
    write_project("CXX", std::string(GetParam().call) + "\n");
    child_result configured = configure();
    EXPECT_NE(configured.status, 0);
    // CMake wraps long messages and indents the continued lines, so a part may be cut anywhere at
    // a blank. The output goes through single_spaced before the search, and the parts are
    // therefore written with single blanks; the failure text shows the output as it came.
    for (const std::string &part : GetParam().message_parts) {
        EXPECT_NE(single_spaced(configured.standard_error).find(part), std::string::npos)
            << part << " not in " << configured.standard_error;
    }
}

// Each row breaks one rule and leaves the rest of its call valid, so that no other check answers
// first. Backslashes are read twice: in `made_in_another_directory`, `\\${CMAKE_COMMAND}` is
// `\${CMAKE_COMMAND}` to CMake's file(WRITE), which writes `${CMAKE_COMMAND}` into the inner
// CMakeLists.txt, where it is expanded at last. Unescaped variables in the same row are expanded
// by the outer project.
const misuse_case misuse_cases[] = {
    {"missing_target",
     "carray_embed(third alpha data/alpha.bin)",
     {"carray_embed: there is no target named 'third'"}},
    {"missing_data_file",
     "carray_embed(first alpha data/absent.bin)",
     {"data/absent.bin' for array 'alpha' of target 'first' does not exist"}},
    {"empty_array_name",
     "carray_embed(first \"\" data/alpha.bin)",
     {"carray_embed: array name '' of target 'first' is not a C identifier"}},
    {"qualified_array_name",
     "carray_embed(first ns::blob data/alpha.bin)",
     {"carray_embed: array name 'ns::blob' of target 'first' is not a C identifier"}},
    {"array_name_starting_with_a_digit",
     "carray_embed(first 9lives data/alpha.bin)",
     {"carray_embed: array name '9lives' of target 'first' is not a C identifier"}},
    {"array_name_with_a_blank",
     "carray_embed(first \"const blob\" data/alpha.bin)",
     {"carray_embed: array name 'const blob' of target 'first' is not a C identifier"}},
    {"keyword",
     "carray_embed(first int data/alpha.bin)",
     {"carray_embed: array name 'int' of target 'first' is a C or C++ keyword"}},
    {"cxx_keyword",
     "carray_embed(first class data/alpha.bin)",
     {"carray_embed: array name 'class' of target 'first' is a C or C++ keyword"}},
    {"c_keyword_with_an_underscore",
     "carray_embed(first _Bool data/alpha.bin)",
     {"carray_embed: array name '_Bool' of target 'first' is a C or C++ keyword"}},
    {"unknown_argument",
     "carray_embed(first alpha data/alpha.bin FAST)",
     {"carray_embed: unknown argument 'FAST' for array 'alpha' of target 'first'"}},
    {"misspelled_keyword",
     "carray_embed(first alpha data/alpha.bin NUL_TERMINTED)",
     {"unknown keyword 'NUL_TERMINTED' of carray_embed; did you mean NUL_TERMINATED?"}},
    {"keyword_in_lower_case",
     "carray_embed(first alpha data/alpha.bin const)",
     {"unknown keyword 'const' of carray_embed; did you mean CONST?"}},
    {"too_few_arguments",
     "carray_embed(first alpha)",
     {"carray_embed: too few arguments; usage: carray_embed(<target> <array_name> <data_file> "
      "[TEXT] [CONST] [NUL_TERMINATED] [ALIGN <n>] [PUBLIC])"}},
    {"alignment_not_a_power_of_two",
     "carray_embed(first alpha data/alpha.bin ALIGN 24)",
     {"carray_embed: ALIGN '24' for array 'alpha' of target 'first' is not a power of two from "
      "1 to 4096"}},
    {"alignment_too_large",
     "carray_embed(first alpha data/alpha.bin ALIGN 8192)",
     {"carray_embed: ALIGN '8192' for array 'alpha' of target 'first' is not a power of two"}},
    {"alignment_missing",
     "carray_embed(first alpha data/alpha.bin ALIGN)",
     {"carray_embed: ALIGN '' for array 'alpha' of target 'first' is not a power of two"}},
    {"linux_macro",
     "carray_embed(first linux data/alpha.bin)",
     {"carray_embed: array name 'linux' of target 'first' is a macro that GCC and Clang "
      "predefine on common targets"}},
    {"main",
     "carray_embed(first main data/alpha.bin)",
     {"carray_embed: array name 'main' of target 'first' is the program's entry point"}},
    {"pragma_operator",
     "carray_embed(first _Pragma data/alpha.bin)",
     {"carray_embed: array name '_Pragma' of target 'first' is the preprocessor's _Pragma "
      "operator"}},
    // The coff route makes objects for Windows on x64, x86 and arm64 only.
    {"coff_route_for_linux",
     "set(CARRAY_EMBED_ROUTE coff)\ncarray_embed(first alpha data/alpha.bin)",
     {"carray_embed: the coff route for array 'alpha' of target 'first' makes objects for "
      "Windows, not for Linux: give it TEXT, or set CARRAY_EMBED_ROUTE=auto"}},
    {"unknown_route",
     "set(CARRAY_EMBED_ROUTE fast)\ncarray_embed(first alpha data/alpha.bin)",
     {"carray_embed: CARRAY_EMBED_ROUTE 'fast' is not auto, asm, coff or text"}},
    {"interface_library",
     "add_library(headers INTERFACE)\ncarray_embed(headers alpha data/alpha.bin)",
     {"carray_embed: target 'headers' is an INTERFACE library, which compiles no sources of its "
      "own to hold an array"}},
    {"imported_library",
     "add_library(outside STATIC IMPORTED)\ncarray_embed(outside alpha data/alpha.bin)",
     {"carray_embed: target 'outside' is an IMPORTED target"}},
    {"custom_target",
     "add_custom_target(step)\ncarray_embed(step alpha data/alpha.bin)",
     {"carray_embed: target 'step' is a custom target"}},
    {"directory_as_data_file",
     "carray_embed(first alpha data)",
     {"carray_embed: data file 'data' for array 'alpha' of target 'first' is a directory"}},
    {"made_in_another_directory",
     "file(WRITE ${CMAKE_BINARY_DIR}/maker/CMakeLists.txt\n"
     "  \"add_custom_command(OUTPUT made.bin COMMAND \\${CMAKE_COMMAND} -E touch made.bin)\")\n"
     "add_subdirectory(${CMAKE_BINARY_DIR}/maker maker)\n"
     "carray_embed(first made ${CMAKE_BINARY_DIR}/maker/made.bin)",
     {"/maker/made.bin' for array 'made' of target 'first' is made by a custom command in "
      "directory '",
      "which the build of this directory can't run: make it in this directory, or call "
      "carray_embed from '"}},
    {"same_name_twice_in_a_target",
     "carray_embed(first alpha data/alpha.bin)\ncarray_embed(first alpha data/other.bin)",
     {"carray_embed: array name 'alpha' is used twice in target 'first', for '",
      "data/alpha.bin' and for '", "data/other.bin'"}},
};

INSTANTIATE_TEST_SUITE_P(Calls, EmbedMisuse, ::testing::ValuesIn(misuse_cases), case_label());

// A library that embeds with PUBLIC hands its header to what links it, also through an ALIAS.
using EmbedPublic = EmbedConsumer;

TEST_F(EmbedPublic, HeaderReachesTheTargetsThatLink) {
    // `assets` is declared without sources, which CMake accepts as long as some are added before
    // it generates, so the array's source is what the library consists of. Neither executable
    // embeds alpha itself, yet both include carray/alpha.h: the include folder and the symbol must
    // both come through the link to the alias.
    write_project("C CXX", "add_library(assets STATIC)\n"
                           "add_library(project::assets ALIAS assets)\n"
                           "carray_embed(project::assets alpha data/alpha.bin PUBLIC)\n"
                           "target_link_libraries(first PRIVATE project::assets)\n"
                           "target_link_libraries(second PRIVATE project::assets)\n"
                           "carray_embed(first empty data/empty.bin)\n");
    child_result configured = configure();
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    // Running `first` shows that the array arrived with its bytes. For `second` the build is the
    // check: it could not have compiled without the header.
    EXPECT_EQ(run_child(path("build/first"), {"first"}).standard_output,
              summary(read_file(path("consumer/data/alpha.bin")), 0));
}

// Without PUBLIC the header stays the target's own.
TEST_F(EmbedPublic, PrivateHeaderDoesNot) {
    // The same project without PUBLIC. The configure must still succeed, since linking to a
    // library with a private array is no misuse; the failure belongs to the compiler, when it
    // looks for the header.
    write_project("C CXX", "add_library(assets STATIC)\n"
                           "carray_embed(assets alpha data/alpha.bin)\n"
                           "target_link_libraries(first PRIVATE assets)\n"
                           "target_link_libraries(second PRIVATE assets)\n"
                           "carray_embed(first empty data/empty.bin)\n");
    child_result configured = configure();
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    // The build is started through run_cmake so that its failing status can be examined as the
    // expected result. The header's name is then looked for in both streams together, because
    // which of them carries the compiler's message depends on the build tool; without that check
    // any broken build would pass.
    child_result built = run_cmake({"--build", path("build")});
    EXPECT_NE(built.status, 0);
    EXPECT_TRUE(contains(built.standard_output + built.standard_error, "carray/alpha.h"));
}

// A consumer built with a given compiler and options, where the array's route, bytes,
// alignment, symbol and stack are checked in the linked program, again after an edit that
// keeps the data's length, which link-time optimization caches and compiler caches must see.
struct toolchain_case {
    // Names the case in the output. The fields after it are either inputs to the configure or
    // expectations for the linked program, and the test works out further expectations from the
    // inputs, so a row has to be consistent in itself.
    const char *label;
    const char *languages;
    // This also settles the language of the generated source: blob.c when a C compiler is given,
    // blob.cpp when the string is empty. It has to agree with `languages`, which is what CMake
    // goes by.
    const char *c_compiler; // empty: none, as in a C++-only project
    const char *cxx_compiler;
    // Written without the leading -D, which the test adds. The first @DIR@ in a setting is
    // replaced and no later one, so a setting that needs the folder twice would need that loop
    // changed too. Settings are also searched for "lld" and "sccache" to decide on skipping and on
    // starting the server.
    std::vector<std::string> cache; // -D settings for the configure; @DIR@ is the test's folder
    // Besides being pasted into the call, this text is searched: NUL_TERMINATED makes the expected
    // size one byte larger, and CONST makes the store test expect a fault.
    const char *embed_options;      // after carray_embed's data file
    bool assembles;                 // the assembly route is expected, else carray's text
    // The program prints the array's address modulo this number, and 0 is expected. It is the
    // alignment promised, not the one asked for: with ALIGN 1 the row still says 16, since asking
    // for less must not take away what compilers rely on for large arrays.
    unsigned alignment;
    bool stack_note = true; // TinyCC's objects carry none, so the linker makes the stack executable
};

void PrintTo(const toolchain_case &c, std::ostream *stream) {
    *stream << c.label;
}

// Looks in /usr/bin alone and not along PATH, so a compiler installed elsewhere counts as missing
// and its cases are skipped. The compilers are still passed to CMake by plain name.
bool program_exists(const std::string &name) {
    return file_exists("/usr/bin/" + name);
}

// A port of its own for the sccache server of the test, away from any server of the machine's.
const char sccache_port[] = "4391";

// The consumer's program: one byte of writable data placed just before the array (so an array
// without alignment of its own lands at an odd address), a summing loop that clang -O3
// vectorises with aligned loads, and, given an argument, a store into the array.
const char toolchain_program[] = R"(#include "carray/blob.h"
#include <cstdint>
#include <cstdio>
unsigned char pad[1] = {1};
int main(int argc, char **) {
    if (argc > 1) {
        ((unsigned char *)blob)[0] ^= 1;
        return 0;
    }
    unsigned sum = pad[0] - 1u;
    for (unsigned char byte : blob) sum += byte;
    std::printf("%zu %u %zu\n", sizeof blob, sum,
                (size_t)((std::uintptr_t)blob % ALIGNMENT));
}
)";

// Everything a case makes lies in the test's own folder, sccache's store and the thin LTO cache
// included, so no run sees the cached objects of an earlier one. The sccache server is the
// exception: it is a process of its own, which the test body starts before the first build and
// stops after the second.
class EmbedToolchain : public TemporaryDirectoryTest,
                       public ::testing::WithParamInterface<toolchain_case> {
  protected:
    // What the program prints for `data`: with NUL_TERMINATED the array holds a zero byte more.
    static std::string expected_summary(std::string data) {
        // For 3001 data bytes the array has 3002 with the terminator. The added byte is zero, so
        // the size in the printed line changes and the sum does not. The last number is the
        // address modulo ALIGNMENT, hence 0.
        if (contains(GetParam().embed_options, "NUL_TERMINATED")) {
            data.push_back('\0');
        }
        return summary(data, 0);
    }

    // Worked out from the settings rather than stored in the row, so starting, stopping and
    // configuring can't disagree about whether the launcher is in use.
    static bool uses_sccache() {
        for (const std::string &setting : GetParam().cache) {
            if (contains(setting, "sccache")) {
                return true;
            }
        }
        return false;
    }

    // The launcher's server, started before the build: a compile that has to start it gives
    // up after a few seconds on a loaded machine, failing the build. True once it runs.
    bool start_sccache() {
        // Folder, port and timeout must be the same as in `sccache_launcher`. The compiles find
        // the server by its port, and one started with another port would be left idle while the
        // build started its own.
        child_options server;
        server.environment = {"SCCACHE_DIR=" + path("sccache"),
                              "SCCACHE_SERVER_PORT=" + std::string(sccache_port),
                              "SCCACHE_IDLE_TIMEOUT=60"};
        // Up to three attempts, as one start can fail on a busy machine. The idle timeout of 60
        // seconds ends the server by itself, which also covers a test that returns early at a
        // failed ASSERT and never gets to stop_sccache.
        for (int tries = 0; tries < 3; ++tries) {
            if (run_child("/usr/bin/sccache", {"sccache", "--start-server"}, server).status == 0) {
                return true;
            }
        }
        return false;
    }

    // The server outlives the build; ends it where one was.
    static void stop_sccache() {
        // The port alone identifies the server to stop. The result is ignored: the server may have
        // ended already through its idle timeout, and that is no failure of the test.
        if (uses_sccache()) {
            child_options port;
            port.environment = {"SCCACHE_SERVER_PORT=" + std::string(sccache_port)};
            run_child("/usr/bin/sccache", {"sccache", "--stop-server"}, port);
        }
    }

    // Run without a further argument, the program takes the summing path, so size, bytes and
    // alignment are checked in one comparison. It needs a finished build in the build folder.
    void check_program(const std::string &data) {
        EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output, expected_summary(data));
    }
};

TEST_P(EmbedToolchain, LinksEveryByteByTheExpectedRoute) {
    const toolchain_case &c = GetParam();
    // An empty name stands for "no C compiler" and must not be looked up, or each C++-only case
    // would be skipped.
    for (const std::string &tool : {std::string(c.c_compiler), std::string(c.cxx_compiler)}) {
        if (!tool.empty() && !program_exists(tool)) {
            GTEST_SKIP() << tool << " not found";
        }
    }
    // Tools that are named inside a setting rather than as a compiler are checked here, before
    // anything is written. The setting says "-fuse-ld=lld", while the program that the compiler
    // driver runs for it is ld.lld.
    for (const std::string &setting : c.cache) {
        if (contains(setting, "lld") && !program_exists("ld.lld")) {
            GTEST_SKIP() << "lld not found";
        }
        if (contains(setting, "sccache") && !program_exists("sccache")) {
            GTEST_SKIP() << "sccache not found";
        }
    }
    const std::string data = random_bytes(3001, 51);
    edit_file(path("consumer/data.bin"), data);
    // ALIGNMENT reaches main.cpp as a macro, so the program's source text can stay the same for
    // every row while the expected alignment varies.
    edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.18)\n"
                                               "project(consumer LANGUAGES " +
                                                   std::string(c.languages) + ")\n" +
                                                   "add_subdirectory(\"" + source_dir +
                                                   "\" carray)\n"
                                                   "add_executable(app main.cpp)\n"
                                                   "target_compile_definitions(app PRIVATE "
                                                   "ALIGNMENT=" +
                                                   std::to_string(c.alignment) +
                                                   ")\n"
                                                   "carray_embed(app blob data.bin " +
                                                   c.embed_options + ")\n");
    edit_file(path("consumer/main.cpp"), toolchain_program);
    std::vector<std::string> configure = {"-S", path("consumer"), "-B", path("build"),
                                          std::string("-DCMAKE_CXX_COMPILER=") + c.cxx_compiler};
    if (*c.c_compiler) {
        configure.push_back(std::string("-DCMAKE_C_COMPILER=") + c.c_compiler);
    }
    // The loop takes a copy of each setting because it edits it. The 5 passed to replace() is the
    // length of "@DIR@" and has to follow if the placeholder is renamed.
    for (std::string setting : c.cache) {
        size_t placeholder = setting.find("@DIR@");
        if (placeholder != std::string::npos) {
            setting.replace(placeholder, 5, directory);
        }
        configure.push_back("-D" + setting);
    }
    child_result configured = run_cmake(configure);
    ASSERT_EQ(configured.status, 0) << configured.standard_output << configured.standard_error;
    // This has to come before build(), whose first C compile would otherwise have to start the
    // server itself.
    if (uses_sccache()) {
        ASSERT_TRUE(start_sccache()) << "sccache's server did not start";
    }
    build(path("build"));
    check_program(data);

    // The extension follows the row's C compiler, as the generated source is C where the project
    // has C and C++ where it hasn't. Reading the wrong one of the two would find no source to
    // check.
    const std::string source_file =
        path(std::string("build/carray_embed/app/carray/blob.") + (*c.c_compiler ? "c" : "cpp"));
    const std::string source = read_file(source_file);
    EXPECT_EQ(contains(source, ".incbin"), c.assembles) << source;
    EXPECT_EQ(contains(source, "unsigned char blob[] = {"), !c.assembles) << source;
    // Debuggers and nm see the assembled array as a global object of the array's size (link-time
    // optimization may make carray's text local); the stack stays non-executable.
    if (c.assembles) {
        // -W keeps each symbol on one line, and single_spaced removes the padding of the columns,
        // so size, type, binding and visibility can be searched for as one piece of text. The size
        // picks out the array: 3001, or 3002 with the terminator.
        child_result symbols = run_child("/usr/bin/readelf", {"readelf", "-sW", path("build/app")});
        const char *size = contains(c.embed_options, "NUL_TERMINATED") ? " 3002" : " 3001";
        EXPECT_TRUE(contains(single_spaced(symbols.standard_output),
                             std::string(size) + " OBJECT GLOBAL DEFAULT "))
            << symbols.standard_output;
    }
    child_result segments = run_child("/usr/bin/readelf", {"readelf", "-lW", path("build/app")});
    // The GNU_STACK row of the program headers is cut out from its name to the end of the line.
    // The flags must then read " RW "; an executable stack would show as "RWE", which the blank
    // after RW keeps from matching. Searching the whole output would not do, because the data
    // segment is RW as well.
    size_t stack = segments.standard_output.find("GNU_STACK");
    ASSERT_NE(stack, std::string::npos) << segments.standard_output;
    std::string stack_line =
        segments.standard_output.substr(stack, segments.standard_output.find('\n', stack) - stack);
    if (c.stack_note) {
        EXPECT_TRUE(contains(stack_line, " RW ")) << stack_line;
    }
    // A const array is in read-only memory: a store through it faults.
    child_result store = run_child(path("build/app"), {"app", "store"});
    // With an argument the program flips a bit in the array's first byte and returns 0. In
    // read-only memory that store ends the child with SIGSEGV; a writable array lets it exit with
    // no signal. The change is made in the child's memory, so the program on disk is as before for
    // the checks that follow.
    EXPECT_EQ(store.signal, contains(c.embed_options, "CONST") ? SIGSEGV : 0);

    // Other bytes of the same length reach the program, past every cache.
    const std::string same_length = random_bytes(3001, 53);
    // On the assembly route the source names the data file and doesn't hold its bytes. With the
    // length unchanged too, a cache that saw nothing different would hand back the old object. The
    // program would then print the old sum, which is what the check after this build would catch.
    edit_file(path("consumer/data.bin"), same_length);
    build(path("build"));
    check_program(same_length);
    // Stopped after the second build, since that one goes through the launcher too.
    stop_sccache();
}

// Thin LTO with lld's cache and sccache as the launcher keep what they have seen, keyed on what
// the compiler sees.
const std::string thin_lto_cache = "-Wl,--thinlto-cache-dir=@DIR@/thinlto-cache";
// CMake splits a launcher at the semicolons, so a compile runs as /usr/bin/env with three
// variables set, then sccache, then the compiler. The variables travel in the command because the
// build is not started with them in its environment. This string and `thin_lto_cache` must stay
// above `toolchain_cases`, which copies them while the globals are initialized in order of
// definition.
const std::string sccache_launcher =
    "/usr/bin/env;SCCACHE_DIR=@DIR@/sccache;SCCACHE_SERVER_PORT=" + std::string(sccache_port) +
    ";SCCACHE_IDLE_TIMEOUT=60;sccache";

// Rows without ALIGN expect 16. Rows with -Werror turn any warning about the generated source into
// a failed build, and the ones with -std= do so for text in older and newer dialects, where
// alignment has to be spelled differently. `gcc_sccache` sets the launcher for C alone, which is
// the language of the array's source there. The tcc row expects text although it doesn't ask for
// it, and its last value leaves out the check of the stack.
const toolchain_case toolchain_cases[] = {
    {"gcc", "C CXX", "gcc", "g++", {}, "", true, 16},
    {"clang_o3", "C CXX", "clang", "clang++", {"CMAKE_CXX_FLAGS=-O3"}, "", true, 16},
    {"clang_o3_align_1", "C CXX", "clang", "clang++", {"CMAKE_CXX_FLAGS=-O3"}, "ALIGN 1", true, 16},
    {"gcc_lto", "C CXX", "gcc", "g++", {"CMAKE_INTERPROCEDURAL_OPTIMIZATION=ON"}, "", true, 16},
    {"clang_thin_lto_lld_cache",
     "C CXX",
     "clang",
     "clang++",
     {"CMAKE_C_FLAGS=-flto=thin", "CMAKE_CXX_FLAGS=-flto=thin -O3",
      "CMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -flto=thin " + thin_lto_cache},
     "",
     true,
     16},
    {"gcc_sccache",
     "C CXX",
     "gcc",
     "g++",
     {"CMAKE_C_COMPILER_LAUNCHER=" + sccache_launcher},
     "",
     true,
     16},
    {"gcc_aligned", "C CXX", "gcc", "g++", {}, "ALIGN 4096", true, 4096},
    {"clang_cxx_only_aligned_warnings_as_errors",
     "CXX",
     "",
     "clang++",
     {"CMAKE_CXX_FLAGS=-Werror"},
     "ALIGN 64",
     true,
     64},
    {"gcc_const_nul", "C CXX", "gcc", "g++", {}, "CONST NUL_TERMINATED ALIGN 32", true, 32},
    {"clang_cxx_only_const", "CXX", "", "clang++", {"CMAKE_CXX_FLAGS=-Werror"}, "CONST", true, 16},
    {"gcc_text_call", "C CXX", "gcc", "g++", {}, "TEXT", false, 16},
    {"clang_text_option", "C CXX", "clang", "clang++", {"CARRAY_EMBED_TEXT=ON"}, "", false, 16},
    {"clang_o3_text_align_1",
     "C CXX",
     "clang",
     "clang++",
     {"CMAKE_CXX_FLAGS=-O3", "CMAKE_C_FLAGS=-O3"},
     "TEXT ALIGN 1",
     false,
     16},
    {"gcc_text_aligned_gnu89",
     "C CXX",
     "gcc",
     "g++",
     {"CMAKE_C_FLAGS=-std=gnu89 -Werror"},
     "TEXT ALIGN 256",
     false,
     256},
    {"clang_text_aligned_c11",
     "C CXX",
     "clang",
     "clang++",
     {"CMAKE_C_FLAGS=-std=c11 -Werror"},
     "TEXT ALIGN 128",
     false,
     128},
    {"gcc_text_aligned_cxx11",
     "CXX",
     "",
     "g++",
     {"CMAKE_CXX_FLAGS=-std=c++11 -Werror"},
     "TEXT ALIGN 32",
     false,
     32},
    {"gcc_text_const_nul", "C CXX", "gcc", "g++", {}, "TEXT CONST NUL_TERMINATED", false, 16},
    {"clang_cxx_only_text_const_nul",
     "CXX",
     "",
     "clang++",
     {"CMAKE_CXX_FLAGS=-Werror"},
     "TEXT CONST NUL_TERMINATED",
     false,
     16},
    {"tcc_gets_the_text_aligned", "C CXX", "tcc", "g++", {}, "ALIGN 64", false, 64, false},
    {"gcc_text_lto",
     "C CXX",
     "gcc",
     "g++",
     {"CMAKE_INTERPROCEDURAL_OPTIMIZATION=ON"},
     "TEXT",
     false,
     16},
};

INSTANTIATE_TEST_SUITE_P(Compilers, EmbedToolchain, ::testing::ValuesIn(toolchain_cases),
                         case_label());

// Arrays in libraries: two shared libraries that each embed an array named `logo`, built with
// hidden visibility, each see their own; an array in a static library links under GCC's
// link-time optimization, which leaves symbols of top-level assembly out of an archive's index.
struct library_case {
    // Like the other label fields it names the case in the output. The remaining fields describe
    // the libraries, while the expected output is put together by the test itself.
    const char *label;
    // Pasted into add_library(), and also what decides the shape of the project: SHARED makes two
    // libraries and a program that calls both, STATIC makes one library and one call.
    const char *library_type;       // SHARED or STATIC
    std::vector<std::string> cache; // -D settings for the configure
    const char *embed_options;
};

void PrintTo(const library_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EmbedLibraries : public TemporaryDirectoryTest,
                       public ::testing::WithParamInterface<library_case> {};

TEST_P(EmbedLibraries, EachLibrarySeesItsOwnArray) {
    const library_case &c = GetParam();
    // The project text and the expected output grow side by side in the loop below, one library
    // per round, so the two lists can't get out of step.
    std::string project = "cmake_minimum_required(VERSION 3.18)\n"
                          "project(consumer LANGUAGES C)\n"
                          "add_subdirectory(\"" +
                          source_dir + "\" carray)\n";
    std::string expected;
    for (const std::string library : {"first", "second"}) {
        // The data differ in length (12 and 16 bytes) and in seed, which is the length of the
        // name: 5 for "first", 6 for "second". If the dynamic linker bound both libraries to one
        // `logo`, the sums, and with them the printed lines, would no longer match what is
        // expected of each.
        const std::string data = random_bytes(library == "first" ? 12 : 16, library.size());
        edit_file(path("consumer/" + library + ".bin"), data);
        // The library is compiled with hidden visibility, so its sum function needs the attribute
        // to be reachable from the program. `logo` gets no such attribute in this source. sizeof
        // and the loop both use the array from inside the library, which is where a wrong binding
        // would show.
        edit_file(path("consumer/" + library + ".c"),
                  "#include \"carray/logo.h\"\n"
                  "#include <stddef.h>\n"
                  "__attribute__((visibility(\"default\"))) size_t " +
                      library +
                      "_sum(size_t *size) {\n"
                      "    size_t sum = 0, i;\n"
                      "    for (i = 0; i < sizeof logo; ++i) sum += logo[i];\n"
                      "    *size = sizeof logo;\n"
                      "    return sum;\n"
                      "}\n");
        // carray_embed comes after the library and its visibility preset are declared, as it needs
        // an existing target. The preset applies to every C source of the library, the array's
        // generated one among them.
        project += "add_library(" + library + " " + c.library_type + " " + library +
                   ".c)\n"
                   "set_target_properties(" +
                   library +
                   " PROPERTIES C_VISIBILITY_PRESET hidden)\n"
                   "carray_embed(" +
                   library + " logo " + library + ".bin " + c.embed_options + ")\n";
        expected += summary(data, 0);
        if (c.library_type == std::string("STATIC")) {
            break; // one library is enough to be left out of the link
        }
    }
    // `first` is linked in every case and `second` only where the loop made it; naming a library
    // that doesn't exist would end as a linker error unrelated to the array.
    project += "add_executable(app main.c)\n"
               "target_link_libraries(app PRIVATE first" +
               std::string(c.library_type == std::string("SHARED") ? " second" : "") + ")\n";
    edit_file(path("consumer/CMakeLists.txt"), project);
    // main.c declares both functions in every case, but calls second_sum for SHARED alone; a
    // declaration that is never used asks nothing of the linker. In report(), `size` is
    // initialized before `total` calls the function that fills it in, and the fixed 0 at the end
    // of the line matches the third number of summary().
    edit_file(path("consumer/main.c"),
              "#include <stdio.h>\n"
              "#include <stddef.h>\n"
              "size_t first_sum(size_t *size);\n"
              "size_t second_sum(size_t *size);\n"
              "static void report(size_t (*sum)(size_t *)) {\n"
              "    size_t size = 0, total = sum(&size);\n"
              "    printf(\"%zu %zu 0\\n\", size, total);\n"
              "}\n"
              "int main(void) {\n"
              "    report(first_sum);\n" +
                  std::string(c.library_type == std::string("SHARED") ? "    report(second_sum);\n"
                                                                      : "") +
                  "    return 0;\n"
                  "}\n");
    std::vector<std::string> configure = {"-S", path("consumer"), "-B", path("build")};
    for (const std::string &setting : c.cache) {
        configure.push_back("-D" + setting);
    }
    child_result configured = run_cmake(configure);
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    // The lines are compared in order, first's and then second's, just as the loop appended them
    // to `expected`.
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, EmbedLibraries,
    ::testing::Values(
        library_case{"shared_hidden", "SHARED", {}, ""},
        library_case{"shared_hidden_text", "SHARED", {}, "TEXT"},
        library_case{"shared_hidden_clang", "SHARED", {"CMAKE_C_COMPILER=clang"}, "CONST"},
        library_case{"static_gcc_lto",
                     "STATIC",
                     {"CMAKE_C_COMPILER=gcc", "CMAKE_INTERPROCEDURAL_OPTIMIZATION=ON"},
                     ""},
        library_case{"static_clang_thin_lto",
                     "STATIC",
                     {"CMAKE_C_COMPILER=clang", "CMAKE_C_FLAGS=-flto=thin",
                      "CMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -flto=thin"},
                     ""}),
    case_label());

// The installed module works for a project that declares an old CMake: the module brings the
// policies it needs.
using OldConsumer = TemporaryDirectoryTest;

TEST_F(OldConsumer, UsesTheInstalledModule) {
    // The install has to be complete before the consumer is configured, because find_package reads
    // the package from the prefix at that point.
    install_carray(path("carray-build"), path("prefix"));
    edit_file(path("consumer/data.bin"), random_bytes(300, 52));
    // 3.1 stands against the 3.18 of the other consumers here: policies introduced after it are
    // not set to NEW by the project. Raising the number would leave the test passing without
    // testing anything.
    edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.1)\n"
                                               "project(consumer LANGUAGES C CXX)\n"
                                               "find_package(carray 1 REQUIRED)\n"
                                               "add_executable(app main.cpp)\n"
                                               "carray_embed(app blob data.bin ALIGN 8)\n");
    // The third number is a constant here, so the test is about the module working at all and says
    // nothing on alignment. The casts to unsigned keep the format free of %zu.
    edit_file(path("consumer/main.cpp"),
              "#include \"carray/blob.h\"\n"
              "#include <cstdio>\n"
              "int main() {\n"
              "    unsigned sum = 0;\n"
              "    for (unsigned i = 0; i < sizeof blob; ++i) sum += blob[i];\n"
              "    std::printf(\"%u %u %u\\n\", (unsigned)sizeof blob, sum, 0u);\n"
              "}\n");
    child_result configured = run_cmake(
        {"-S", path("consumer"), "-B", path("build"), "-DCMAKE_PREFIX_PATH=" + path("prefix")});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output,
              summary(read_file(path("consumer/data.bin")), 0));
}

// The uninstall target removes what the install put into its prefix, also after cpack, whose
// staged install rewrites install_manifest.txt with the package's own paths.
using Uninstall = TemporaryDirectoryTest;

TEST_F(Uninstall, RemovesThePrefixInstallAfterCpack) {
    // cpack is taken from the folder of the CMake that the tests run with, so the two belong to
    // the same CMake and read the same configuration.
    const std::string cpack = std::filesystem::path(CMAKE_COMMAND).parent_path() / "cpack";
    if (!file_exists(cpack)) {
        GTEST_SKIP() << "cpack not found";
    }
    // The order is the point of the test: install into the prefix first, pack from the same build
    // folder second, uninstall last. Packing before the install would leave the prefix's own paths
    // in the manifest and hide what is tested.
    install_carray(path("carray-build"), path("prefix"));
    // cpack reads CPackConfig.cmake from its working directory, so it has to run inside the build
    // folder.
    child_options in_build;
    in_build.working_directory = path("carray-build");
    child_result packed = run_child(cpack, {"cpack", "-G", "DEB"}, in_build);
    ASSERT_EQ(packed.status, 0) << packed.standard_output << packed.standard_error;
    child_result removed = run_cmake({"--build", path("carray-build"), "--target", "uninstall"});
    ASSERT_EQ(removed.status, 0) << removed.standard_output << removed.standard_error;
    // A Debian package places its files below /usr, so a path with /usr/ in the output would mean
    // that the target followed the package's list instead of the prefix's. The loop after it then
    // makes sure that the prefix's files are really gone, which a silent target that did nothing
    // would not pass.
    EXPECT_FALSE(contains(removed.standard_output, "/usr/")) << removed.standard_output;
    for (const char *file :
         {"bin/carray", "bin/carray-embed", "share/man/man1/carray.1.gz",
          "lib/cmake/carray/carrayConfig.cmake", "lib/cmake/carray/carray_embed_tables.cmake"}) {
        EXPECT_FALSE(file_exists(path("prefix/") + file)) << file;
    }
}

// A consumer that embeds from a subdirectory, for a target of the parent: the data of `made` is
// made by a custom command there, and `time` is a name that would shadow <time.h>.
struct build_case {
    const char *label;
    // Passed to -G as it stands, and to make_program_for to choose the matching build program, so
    // it must be the exact name of a CMake generator.
    const char *generator;
    bool text; // CARRAY_EMBED_TEXT
};

void PrintTo(const build_case &c, std::ostream *stream) {
    *stream << c.label;
}

// Each test starts from a project that is configured but not yet built, and so begins with
// build_consumer(). The usual course is to build, change one input, build again, check what ran,
// and end with expect_no_work() to show that the build has settled.
class EmbedBuild : public ConsumerBuildTest, public ::testing::WithParamInterface<build_case> {
  protected:
    void SetUp() override {
        ConsumerBuildTest::SetUp();
        // NINJA_PROGRAM is set when the tests are compiled and is empty where no ninja was found.
        // Skipping inside SetUp also keeps the test's body from running.
        if (GetParam().generator == std::string("Ninja") && std::string(NINJA_PROGRAM).empty()) {
            GTEST_SKIP() << "ninja not found";
        }
        // `app` is declared before the subdirectory is entered, because the carray_embed calls in
        // there name it as their target.
        edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.18)\n"
                                                   "project(consumer LANGUAGES C CXX)\n"
                                                   "add_subdirectory(\"" +
                                                       source_dir +
                                                       "\" carray)\n"
                                                       "add_executable(app main.cpp)\n"
                                                       "add_subdirectory(assets)\n");
        // The command that makes made.bin is in the same directory as the carray_embed call that
        // uses it; CMake's custom commands can't be depended on from another directory. made.bin
        // doesn't exist yet at configure time, so carray_embed has to accept a file that is known
        // only as some command's output.
        edit_file(path("consumer/assets/CMakeLists.txt"),
                  "add_custom_command(OUTPUT made.bin\n"
                  "    COMMAND \"${CMAKE_COMMAND}\" -E copy\n"
                  "            \"${CMAKE_CURRENT_SOURCE_DIR}/recipe.txt\" made.bin\n"
                  "    DEPENDS recipe.txt COMMENT \"Making made.bin\")\n"
                  "carray_embed(app made made.bin)\n"
                  "carray_embed(app time time.bin)\n");
        // `time` gives a header carray/time.h. If its own folder were on the include path, <ctime>
        // would pick it up in place of the system's <time.h>, and std::time_t would not be
        // declared. `start` is there to use that type, and it prints the 0 that summary() has in
        // third place.
        edit_file(path("consumer/main.cpp"),
                  "#include \"carray/made.h\"\n"
                  "#include <cstdio>\n"
                  "#include <ctime>\n"
                  "int main() {\n"
                  "    std::time_t start = 0;\n"
                  "    unsigned sum = 0;\n"
                  "    for (unsigned char byte : made) sum += byte;\n"
                  "    std::printf(\"%zu %u %ld\\n\", sizeof made, sum,\n"
                  "                static_cast<long>(start));\n"
                  "}\n");
        edit_file(path("consumer/assets/recipe.txt"), random_bytes(500, 31));
        edit_file(path("consumer/assets/time.bin"), "tick");
        child_result configured =
            run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", GetParam().generator,
                       "-DCMAKE_MAKE_PROGRAM=" + make_program_for(GetParam().generator),
                       std::string("-DCARRAY_EMBED_TEXT=") + (GetParam().text ? "ON" : "OFF")});
        ASSERT_EQ(configured.status, 0) << configured.standard_error;
    }

    // A build with nothing changed runs no step and compiles nothing.
    void expect_no_work() {
        // Two kinds of work are ruled out: the embedding step, and compiling or linking. It relies
        // on a completed build before it, and it builds once itself, so a test must not count on
        // anything still being out of date afterwards.
        std::string again = build_consumer();
        EXPECT_FALSE(contains(again, "Embedding")) << again;
        expect_nothing_compiled(again);
    }

    // "Building" and "Linking" are the words of CMake's own progress lines, for Makefiles and
    // Ninja alike, and "Making" comes from the COMMENT of the custom command in assets. Changing
    // that COMMENT would make the first check pass without testing anything.
    static void expect_nothing_compiled(const std::string &output) {
        EXPECT_FALSE(contains(output, "Making")) << output;
        EXPECT_FALSE(contains(output, "Building")) << output;
        EXPECT_FALSE(contains(output, "Linking")) << output;
    }

    // Relative to the test's folder, so they need path() around them. They lie below build/assets,
    // the binary folder of the directory that calls carray_embed, and not in that of `app`, which
    // belongs to the parent. The source ends in .c because this project has C enabled.
    const std::string header = "build/assets/carray_embed/app/carray/made.h";
    const std::string source = "build/assets/carray_embed/app/carray/made.c";
};

TEST_P(EmbedBuild, FollowsDataMadeByTheBuild) {
    std::string first = build_consumer();
    EXPECT_EQ(run_app(), summary(read_file(path("consumer/assets/recipe.txt")), 0));
    expect_no_work();

    // The data grow from 500 to 2345 bytes, so the header's bound changes, and main.cpp has to be
    // compiled again along with the array. The program would otherwise go on summing 500 bytes.
    const std::string longer = random_bytes(2345, 32);
    edit_file(path("consumer/assets/recipe.txt"), longer);
    std::string after_edit = build_consumer();
    EXPECT_TRUE(contains(after_edit, "Making made.bin")) << after_edit;
    // The step runs once, though both the step's target and the app's know the source.
    size_t step = after_edit.find("Embedding made.bin as made");
    // The second search starts one character after the first hit, so it finds a further run of the
    // step if there is one. A parallel build in which two targets each ran the step could write
    // the same files at the same time.
    EXPECT_NE(step, std::string::npos) << after_edit;
    EXPECT_EQ(after_edit.find("Embedding made.bin as made", step + 1), std::string::npos)
        << after_edit;
    EXPECT_EQ(run_app(), summary(longer, 0));
    expect_no_work();
}

TEST_P(EmbedBuild, SameLengthEditRecompilesOnlyTheArray) {
    build_consumer();
    struct timespec header_time = modification_time(path(header));
    // 500 is the length that SetUp gave the recipe. Equal length is what keeps the header as it
    // is; with any other number the header would rightly change and main.cpp would be compiled
    // again.
    const std::string same_length = random_bytes(500, 33);
    edit_file(path("consumer/assets/recipe.txt"), same_length);
    std::string after_edit = build_consumer();
    // The three checks belong together: the array's object is made again, the program's is not,
    // and the header keeps its timestamp, which is the reason that main.cpp stays up to date. The
    // sum below then shows that the new object was linked in.
    EXPECT_TRUE(contains(after_edit, "made.c.o")) << after_edit;
    EXPECT_FALSE(contains(after_edit, "main.cpp.o")) << after_edit;
    EXPECT_TRUE(same_time(modification_time(path(header)), header_time));
    EXPECT_EQ(run_app(), summary(same_length, 0));
    expect_no_work();
}

// A touch, or a checkout that keeps the bytes, changes neither file: nothing is compiled.
TEST_P(EmbedBuild, TouchRecompilesNothing) {
    build_consumer();
    struct timespec source_time = modification_time(path(source));
    struct timespec header_time = modification_time(path(header));
    // Each file is written back with the bytes it already has, one being the input of a custom
    // command and the other plain data. Steps may run again after this, so "Making" and
    // "Embedding" are not ruled out for this build; what counts is that they leave their outputs
    // untouched.
    edit_file(path("consumer/assets/recipe.txt"), read_file(path("consumer/assets/recipe.txt")));
    edit_file(path("consumer/assets/time.bin"), read_file(path("consumer/assets/time.bin")));
    std::string after_touch = build_consumer();
    EXPECT_FALSE(contains(after_touch, "Building")) << after_touch;
    EXPECT_FALSE(contains(after_touch, "Linking")) << after_touch;
    // Unchanged timestamps on both files are what stops the build from going any further.
    // expect_no_work() at the end also makes sure that the steps don't run again in every later
    // build merely because their outputs are older than the touched data.
    EXPECT_TRUE(same_time(modification_time(path(source)), source_time));
    EXPECT_TRUE(same_time(modification_time(path(header)), header_time));
    EXPECT_EQ(run_app(), summary(read_file(path("consumer/assets/recipe.txt")), 0));
    expect_no_work();
}

// A generated file deleted from the build folder is made again by the next build.
TEST_P(EmbedBuild, DeletedFilesAreMadeAgain) {
    build_consumer();
    // One file is deleted per round, header first. The round must restore it before the next
    // begins, so each is missing alone and neither can be brought back as a mere side effect of
    // the other's absence. The last check shows that a remade file doesn't leave the build
    // permanently out of date.
    for (const std::string &file : {header, source}) {
        ASSERT_EQ(unlink(path(file).c_str()), 0) << file;
        build_consumer();
        EXPECT_TRUE(file_exists(path(file))) << file;
        EXPECT_EQ(run_app(), summary(read_file(path("consumer/assets/recipe.txt")), 0));
        expect_no_work();
    }
}

INSTANTIATE_TEST_SUITE_P(Generators, EmbedBuild,
                         ::testing::Values(build_case{"makefiles", "Unix Makefiles", false},
                                           build_case{"ninja", "Ninja", false},
                                           build_case{"makefiles_text", "Unix Makefiles", true},
                                           build_case{"ninja_text", "Ninja", true}),
                         case_label());

// Built along with a project, carray is compiled as its own Release build is (-O3 with
// GCC and Clang), whatever that project's build type.
class BuiltAlongCarray : public TemporaryDirectoryTest,
                         public ::testing::WithParamInterface<const char *> {};

TEST_P(BuiltAlongCarray, IsOptimized) {
    write_file(path("CMakeLists.txt"), "cmake_minimum_required(VERSION 3.18)\n"
                                       "project(parent LANGUAGES CXX)\n"
                                       "add_subdirectory(\"" +
                                           source_dir + "\" carray)\n");
    // Nothing is compiled here: the compile commands that CMake exports while configuring are
    // enough to read the flags from, which keeps the test quick.
    child_result configured =
        run_cmake({"-S", directory, "-B", path("build"), "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                   std::string("-DCMAKE_BUILD_TYPE=") + GetParam()});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    const std::string commands = read_file(path("build/compile_commands.json"));
    // The closing quote in each name makes it match at the end of a JSON string, so a longer file
    // name that merely starts alike is not taken. One unit belongs to the program itself and one
    // to the shared code.
    for (const char *unit : {"/src/carray/main.cpp\"", "/src/shared/array_declaration.cpp\""}) {
        size_t file = commands.find(unit);
        ASSERT_NE(file, std::string::npos) << unit << " not compiled";
        // Cuts the text from the opening brace of the entry up to the unit's name. The command's
        // flags stand before the name whether it was matched at the end of the command or in the
        // "file" field, so they are inside the cut either way.
        size_t entry = commands.rfind('{', file);
        std::string command = commands.substr(entry, file - entry);
        // GCC and Clang obey the last -O they are given, so the last is the one that counts. For
        // MinSizeRel the parent's -Os may come first, provided that -O3 follows it. The search is
        // for a capital O and doesn't stop at the -o of the output.
        size_t last_level = command.rfind(" -O");
        ASSERT_NE(last_level, std::string::npos) << command;
        EXPECT_EQ(command.substr(last_level, 4), " -O3") << command;
        EXPECT_NE(command.find("-DNDEBUG"), std::string::npos) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(ParentBuildTypes, BuiltAlongCarray,
                         ::testing::Values("", "Debug", "MinSizeRel"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // GoogleTest needs a name that is not empty for each case, and the
                             // empty build type would give none.
                             return *info.param ? std::string(info.param) : std::string("none");
                         });

// xxHash's header: from xxHash's CMake package where one is installed, as vcpkg installs it,
// over the folder a search finds; with neither, the configure says how to get it.
using XxhashHeader = TemporaryDirectoryTest;

TEST_F(XxhashHeader, ComesFromXxhashsPackage) {
    std::filesystem::create_directories(path("prefix/include"));
    // The package gets a header in a folder of its own, which no default search would look into.
    // Finding that folder in the compile commands is thus proof that the package was used.
    std::filesystem::copy_file("/usr/include/xxhash.h", path("prefix/include/xxhash.h"));
    // A minimal stand-alone package: one imported target that has nothing but an include folder.
    // The file name follows the pattern <name>Config.cmake, by which find_package recognizes it in
    // the folder given as xxHash_DIR.
    edit_file(path("prefix/share/xxHash/xxHashConfig.cmake"),
              "add_library(xxHash::xxhash INTERFACE IMPORTED)\n"
              "set_target_properties(xxHash::xxhash PROPERTIES INTERFACE_INCLUDE_DIRECTORIES\n"
              "    \"" +
                  path("prefix/include") + "\")\n");
    // CARRAY_XXHASH_INCLUDE_DIR names a folder that was never made. If it were preferred to the
    // package, the build below would find no header there. Tests, benchmark and install are
    // switched off to leave just what this check needs.
    child_result configured = run_cmake(
        {"-S", source_dir, "-B", path("build"), "-DCARRAY_BUILD_TESTS=OFF",
         "-DCARRAY_BUILD_BENCHMARK=OFF", "-DCARRAY_INSTALL=OFF",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DxxHash_DIR=" + path("prefix/share/xxHash"),
         "-DCARRAY_XXHASH_INCLUDE_DIR=" + path("nowhere")});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    EXPECT_TRUE(
        contains(read_file(path("build/compile_commands.json")), "-I" + path("prefix/include")));
    // The include folder in the commands shows the choice; compiling carray-embed shows that the
    // header in it is really usable.
    child_result built = run_cmake({"--build", path("build"), "--target", "carray-embed"});
    EXPECT_EQ(built.status, 0) << built.standard_output;
}

TEST_F(XxhashHeader, MissingSaysHowToGetIt) {
    // Both ways to the header are closed: the first setting makes find_package(xxHash) report
    // nothing even where the package is installed, and the second replaces the searched folder by
    // one that doesn't exist. With either left open the result would depend on the machine.
    child_result configured =
        run_cmake({"-S", source_dir, "-B", path("build"), "-DCARRAY_BUILD_TESTS=OFF",
                   "-DCMAKE_DISABLE_FIND_PACKAGE_xxHash=ON",
                   "-DCARRAY_XXHASH_INCLUDE_DIR=" + path("nowhere")});
    EXPECT_NE(configured.status, 0);
    EXPECT_TRUE(contains(single_spaced(configured.standard_error),
                         "carray-embed needs xxhash.h, xxHash's header: on Debian, apt-get "
                         "install libxxhash-dev; with vcpkg, vcpkg install xxhash; with "
                         "Homebrew, brew install xxhash; on MSYS2, pacman -S "
                         "mingw-w64-x86_64-xxhash; or set CARRAY_XXHASH_INCLUDE_DIR to its "
                         "folder"))
        << configured.standard_error;
}

// Cross-compiling, a carray-embed built for the target can't run: the build runs one for the
// build machine, named by CARRAY_EMBED_EXECUTABLE, made by a nested build of carray built
// along, or found on PATH beside an installed package.
struct cross_case {
    // The other test source has a struct of this name as well. Both are in unnamed namespaces, so
    // they are separate types; moving either into a shared header would make them clash.
    const char *label;
    // When false, carray is installed into a prefix first and found with find_package.
    bool built_along;
    bool given;                // CARRAY_EMBED_EXECUTABLE names the marking carray-embed
    bool on_path;              // the marking carray-embed is on PATH
    bool old_variable = false; // the project still sets CARRAY_EXECUTABLE
};

void PrintTo(const cross_case &c, std::ostream *stream) {
    *stream << c.label;
}

class CrossCompiling : public TemporaryDirectoryTest,
                       public ::testing::WithParamInterface<cross_case> {};

TEST_P(CrossCompiling, RunsACarrayEmbedForTheBuildMachine) {
    const cross_case &c = GetParam();
    // The compilers need the system's directories on PATH, which must not hold a carray-embed.
    const std::string system_path = "/usr/bin:/bin";
    // Each case has the system's directories on PATH, so a carray-embed in one of them would be
    // found even where the case says that there is none, and the outcome for `installed_missing`
    // would be reversed.
    if (file_exists("/usr/bin/carray-embed") || file_exists("/bin/carray-embed")) {
        GTEST_SKIP() << "a carray-embed is installed in " << system_path;
    }
    // A carray-embed for the build machine that leaves a mark when it runs.
    std::filesystem::create_directories(path("host-bin"));
    // The script adds a line to the file `used` and then replaces itself by the real carray-embed,
    // passing the arguments on unchanged, so the build gets the real output and exit status. The
    // file's existence is what the test later looks at.
    write_file(path("host-bin/carray-embed"), "#!/bin/sh\necho used >> \"" + path("used") +
                                                  "\"\nexec \"" CARRAY_EMBED_BINARY "\" \"$@\"\n");
    std::filesystem::permissions(path("host-bin/carray-embed"), std::filesystem::perms::owner_all);
    // The make program is given by its path, as the configure runs with a PATH cut down to a few
    // directories.
    std::vector<std::string> configure = {"-S",
                                          path("consumer"),
                                          "-B",
                                          path("build"),
                                          "-DCMAKE_TOOLCHAIN_FILE=" + path("toolchain.cmake"),
                                          std::string("-DCMAKE_MAKE_PROGRAM=") + MAKE_PROGRAM};
    std::string find_carray;
    if (c.built_along) {
        find_carray = "add_subdirectory(\"" + source_dir + "\" carray)\n";
    } else {
        // The prefix holds a carray-embed too, but that one counts as built for the target. The
        // case `installed_missing` expects the configure to stop rather than to fall back on it.
        install_carray(path("carray-build"), path("prefix"));
        find_carray = "find_package(carray 1 REQUIRED)\n";
        configure.push_back("-DCMAKE_PREFIX_PATH=" + path("prefix"));
    }
    // Setting CMAKE_SYSTEM_NAME in a toolchain file is what makes CMake treat the build as a cross
    // build, even if the name is that of this machine. The compilers are the machine's own, so the
    // finished program can still be run here and its output checked.
    write_file(path("toolchain.cmake"), "set(CMAKE_SYSTEM_NAME Linux)\n"
                                        "set(CMAKE_C_COMPILER \"" C_COMPILER "\")\n"
                                        "set(CMAKE_CXX_COMPILER \"" CXX_COMPILER "\")\n");
    edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.18)\n"
                                               "project(consumer LANGUAGES CXX)\n" +
                                                   find_carray +
                                                   "add_executable(app main.cpp)\n"
                                                   "carray_embed(app blob blob.bin TEXT)\n");
    write_file(path("consumer/main.cpp"), "#include \"carray/blob.h\"\n"
                                          "#include <cstdio>\n"
                                          "int main() { std::printf(\"%zu\\n\", sizeof blob); }\n");
    write_file(path("consumer/blob.bin"), random_bytes(1234, 34));
    if (c.given) {
        configure.push_back("-DCARRAY_EMBED_EXECUTABLE=" + path("host-bin/carray-embed"));
    }
    if (c.old_variable) {
        configure.push_back("-DCARRAY_EXECUTABLE=/usr/local/bin/carray");
    }
    // The marking program's folder comes first on PATH, or is left out altogether. The same
    // environment is used for the configure and the build, so a program that is found in the one
    // is still found in the other.
    child_options search_path;
    search_path.environment = {"PATH=" + (c.on_path ? path("host-bin") + ":" : "") + system_path};
    child_result configured = run_cmake(configure, search_path);
    // The one combination with no way to a program for the build machine: nothing built along,
    // none named and none on PATH. The configure must fail with the advice, and the test ends here
    // because there is nothing to build.
    if (!c.built_along && !c.given && !c.on_path) {
        EXPECT_NE(configured.status, 0);
        EXPECT_TRUE(contains(single_spaced(configured.standard_error),
                             "carray_embed: when cross-compiling, carray-embed must run on the "
                             "build machine: set CARRAY_EMBED_EXECUTABLE to such a carray-embed, "
                             "put one on PATH, or build carray along with add_subdirectory"))
            << configured.standard_error;
        return;
    }
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    // Compared with the flag rather than merely expected, so the message must appear when the
    // project sets the old variable and must stay away when it doesn't. The configure succeeds in
    // both cases.
    EXPECT_EQ(contains(single_spaced(configured.standard_error),
                       "CARRAY_EXECUTABLE is no longer used, since carray-embed writes carray's "
                       "text itself; to name a program for the build machine, set "
                       "CARRAY_EMBED_EXECUTABLE to a carray-embed"),
              c.old_variable)
        << configured.standard_error;
    child_result built = run_cmake({"--build", path("build")}, search_path);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output, "1234\n");
    // A program that is named wins over the nested build. `built_along_given` therefore leaves the
    // mark and makes no build-machine folder, `built_along_nested_build` does the reverse, and the
    // installed cases that get this far leave the mark. Exactly one of the two files exists in
    // each case.
    const bool nested = c.built_along && !c.given;
    EXPECT_EQ(file_exists(path("used")), !nested) << "the marking carray-embed";
    EXPECT_EQ(file_exists(path("build/carray/build-machine/carray-embed")), nested);
    // Neither program is built for the target.
    EXPECT_FALSE(file_exists(path("build/carray/carray")));
    EXPECT_FALSE(file_exists(path("build/carray/carray-embed")));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CrossCompiling,
    ::testing::Values(cross_case{"built_along_given", true, true, false},
                      cross_case{"built_along_nested_build", true, false, false},
                      cross_case{"built_along_old_variable", true, false, false, true},
                      cross_case{"installed_given", false, true, false},
                      cross_case{"installed_on_path", false, false, true},
                      cross_case{"installed_missing", false, false, false}),
    case_label());

class ManualPage : public ::testing::TestWithParam<const char *> {};

TEST_P(ManualPage, GroffReportsNothing) {
    // GROFF is a path set when the tests are compiled, empty where groff was not found.
    if (std::string(GROFF).empty()) {
        GTEST_SKIP() << "groff not found: the manual page is not checked";
    }
    // -ww turns on all of groff's warnings and -z suppresses the formatted page, so whatever is
    // printed is a complaint. That is why both streams must be empty: groff can warn and still
    // exit with 0.
    child_result checked =
        run_child(GROFF, {"groff", "-man", "-ww", "-z", source_dir + "/docs/" + GetParam() + ".1"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.standard_error, "");
    EXPECT_EQ(checked.standard_output, "");
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPage, ::testing::Values("carray", "carray-embed"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // GoogleTest allows letters, digits and underscores in the name of a
                             // case, so "carray-embed" is turned into "carray_embed". The
                             // parameter itself keeps the hyphen, which the page's file name
                             // needs.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
