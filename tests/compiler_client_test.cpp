/*
 * Embeds random bytes with carray, builds a client program around the result with real C and C++
 * compilers, and lets that program compare its array with the data file. The generated embedded.c
 * reaches the build through the include path, which is the test's directory. A failed embedding or
 * build ends the test, since the next step needs its product.
 */
#include "test_support.h"

#include <string>
#include <vector>

namespace {

struct compiler_case {
    const char *label;
    const char *compiler;
    std::vector<std::string> language_flags;
};

void PrintTo(const compiler_case &c, std::ostream *stream) {
    *stream << c.label;
}

class CompilerClient : public TemporaryDirectoryTest,
                       public ::testing::WithParamInterface<compiler_case> {};

// A real compiler accepts the output, and the program it builds sees every byte of the data.
TEST_P(CompilerClient, CompiledArrayHoldsTheDataFile) {
    const compiler_case &c = GetParam();
    // 5003 is 625 lines of eight bytes and three over, so a short last line is compiled too.
    const std::string data = random_bytes(5003, 7);
    write_file(path("data.bin"), data);
    ASSERT_EQ(run_carray({path("data.bin"), path("embedded.c"), "embedded"}).status, 0);

    std::vector<std::string> command = {c.compiler};
    command.insert(command.end(), c.language_flags.begin(), c.language_flags.end());
    // With -Werror, a mere warning about the generated array fails the build.
    command.insert(command.end(), {"-Wall", "-Wextra", "-Werror", "-I", directory,
                                   CLIENT_CHECK_SOURCE, "-o", path("client")});
    child_result build = run_child(c.compiler, command);
    ASSERT_EQ(build.status, 0) << build.standard_error;

    child_result check = run_child(path("client"), {"client", path("data.bin")});
    EXPECT_EQ(check.status, 0) << check.standard_error;
    EXPECT_EQ(check.standard_output, "5003 bytes match\n");
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, CompilerClient,
    ::testing::Values(compiler_case{"c", C_COMPILER, {"-x", "c", "-std=c99", "-pedantic"}},
                      compiler_case{"cxx", CXX_COMPILER, {"-x", "c++", "-std=c++17", "-pedantic"}}),
    case_label());

} // namespace
