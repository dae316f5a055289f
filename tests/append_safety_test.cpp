#include "declaration_parser.h"
#include "test_support.h"

#include <map>
#include <string>
#include <vector>

namespace {

const std::string original_text = "/* generated */\nint existing = 1;\n";

// A failed run leaves the output file as it was before the run, byte for byte.
struct rollback_case {
    const char *label;
    size_t data_size;
    rlim_t bytes_allowed_past_the_original; // the file-size limit, past the original text
};

void PrintTo(const rollback_case &c, std::ostream *stream) {
    *stream << c.label;
}

class RollbackOnWriteFailure : public TemporaryDirectoryTest,
                               public ::testing::WithParamInterface<rollback_case> {};

TEST_P(RollbackOnWriteFailure, LeavesTheFileAsItWas) {
    const rollback_case &c = GetParam();
    const std::string data = random_bytes(c.data_size, 11);
    write_file(path("data"), data);
    write_file(path("out.c"), original_text);

    child_options limited;
    limited.file_size_limit = original_text.size() + c.bytes_allowed_past_the_original;
    child_result failed = run_carray({path("data"), path("out.c"), "blob"}, limited);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standard_error,
              "carray: can't write output data file " + path("out.c") + "\n");
    EXPECT_EQ(failed.standard_output, "");
    EXPECT_EQ(read_file(path("out.c")), original_text);

    // A later run that succeeds appends right after the original text.
    ASSERT_EQ(run_carray({path("data"), path("out.c"), "blob"}).status, 0);
    std::string text = read_file(path("out.c"));
    ASSERT_EQ(text.compare(0, original_text.size(), original_text), 0);
    size_t position = original_text.size();
    parsed_declaration parsed;
    ASSERT_TRUE(parse_declaration(text, position, parsed));
    EXPECT_EQ(position, text.size());
    EXPECT_EQ(parsed.name, "blob");
    EXPECT_EQ(parsed.bytes, data);
}

INSTANTIATE_TEST_SUITE_P(Limits, RollbackOnWriteFailure,
                         ::testing::Values(rollback_case{"inside_the_header", 1000, 10},
                                           rollback_case{"after_some_lines", 1000, 300},
                                           rollback_case{"far_in", 4000000, 3000000}),
                         case_label());

using Rollback = TemporaryDirectoryTest;

TEST_F(Rollback, ReadFailureLeavesTheFileAsItWas) {
    write_file(path("out.c"), original_text);
    child_result failed = run_carray({"/proc/self/mem", path("out.c"), "mem"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standard_error, "carray: can't read input data file /proc/self/mem\n");
    // The header was still in the stream's buffer when the read failed.
    EXPECT_EQ(read_file(path("out.c")), original_text);
}

TEST_F(Rollback, FileCreatedByAFailedRunIsLeftEmptyOrRemoved) {
    write_file(path("data"), random_bytes(100000, 12));
    child_options limited;
    limited.file_size_limit = 5000;
    EXPECT_EQ(run_carray({path("data"), path("new.c"), "blob"}, limited).status, 1);
    EXPECT_TRUE(!file_exists(path("new.c")) || read_file(path("new.c")).empty());
}

// Many runs at once into one file, as a parallel build does: each declaration lands whole, once.
using ParallelRuns = TemporaryDirectoryTest;

TEST_F(ParallelRuns, NeverInterleave) {
    const int runs = 32;
    std::map<std::string, std::string> expected;
    std::vector<child_process> children;
    for (int i = 0; i < runs; ++i) {
        std::string name = "blob_" + std::to_string(i);
        expected[name] = random_bytes(200000 + 37 * i, 100 + i);
        write_file(path(name), expected[name]);
    }
    for (const auto &entry : expected) {
        children.push_back(
            start_child(CARRAY_BINARY, {"carray", path(entry.first), path("all.c"), entry.first}));
    }
    for (child_process &child : children) {
        child_result result = wait_for_child(child);
        EXPECT_EQ(result.status, 0) << result.standard_error;
        EXPECT_EQ(result.standard_output, "Done\n");
    }

    std::vector<parsed_declaration> parsed;
    ASSERT_TRUE(parse_declarations(read_file(path("all.c")), parsed));
    std::map<std::string, std::string> found;
    for (const parsed_declaration &declaration : parsed) {
        EXPECT_TRUE(found.emplace(declaration.name, declaration.bytes).second)
            << declaration.name << " appears twice";
    }
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_TRUE(found == expected);
}

} // namespace
