// The GNU Make and Meson examples, built for real against a staged install of carray whose
// bin is first on PATH, as a user who installed carray would build them.
#include "consumer_support.h"
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct build_system_case {
    const char *label;
    const char *program;            // empty: not installed here, the case is skipped
    std::vector<std::string> setup; // run first, if not empty; "BUILD" and "EXAMPLE" stand
    std::vector<std::string> build; // for the build directory and the example's folder
    const char *up_to_date;         // what a build that has nothing to do prints
    const char *embedding;          // what a build that embeds again prints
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
        on_path.environment = {"PATH=" + path("prefix/bin") + ":" + getenv("PATH")};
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

const build_system_case build_system_cases[] = {
    {"make",
     MAKE_PROGRAM,
     {},
     {"make", "-C", "@EXAMPLE@", "BUILD=@BUILD@"},
     "is up to date",
     "carray-embed"},
    {"meson",
     MESON_PROGRAM,
     {"meson", "setup", "@BUILD@", "@EXAMPLE@"},
     {"meson", "compile", "-C", "@BUILD@"},
     "no work to do",
     "Generating carray/message"},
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
    child_result failed = run(failing_build);
    EXPECT_NE(failed.status, 0);
    EXPECT_FALSE(file_exists(path("build/embedded/carray/message.c")));
    build_example();
    EXPECT_EQ(run_program(), example_report(read_file(example + "/message.txt")));
}

INSTANTIATE_TEST_SUITE_P(Tools, MakeExample, ::testing::Values(build_system_cases[0]),
                         case_label());

// carray-embed run by hand, as the plain rule in the README does.
using EmbedScript = TemporaryDirectoryTest;

const std::string script = source_dir + "/src/carray-embed";

TEST_F(EmbedScript, WritesTheHeaderAndTheSource) {
    write_file(path("data"), "abc");
    child_result result = run_child(
        "/bin/sh", {"sh", script, path("data"), "abc", path("out/carray"), CARRAY_BINARY});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(read_file(path("out/carray/abc.c")),
              "#include \"abc.h\"\n" + reference_declaration("abc", "abc"));
    EXPECT_TRUE(contains(read_file(path("out/carray/abc.h")), "extern unsigned char abc[3];"));
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("out/carray")),
                            std::filesystem::directory_iterator()),
              2);
}

struct script_failure_case {
    const char *label;
    const char *array_name;
    const char *data_file; // in the test's directory, which holds a file "data"
    const char *message;   // after "carray-embed: "; "%s" stands for the data file's path
};

void PrintTo(const script_failure_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EmbedScriptFailure : public TemporaryDirectoryTest,
                           public ::testing::WithParamInterface<script_failure_case> {};

TEST_P(EmbedScriptFailure, ReportsAndWritesNothing) {
    write_file(path("data"), "abc");
    const std::string data_file = path(GetParam().data_file);
    child_result result = run_child(
        "/bin/sh", {"sh", script, data_file, GetParam().array_name, path("out"), CARRAY_BINARY});
    std::string message = GetParam().message;
    size_t placeholder = message.find("%s");
    if (placeholder != std::string::npos) {
        message.replace(placeholder, 2, data_file);
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: " + message + "\n");
    EXPECT_FALSE(file_exists(path("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EmbedScriptFailure,
    ::testing::Values(script_failure_case{"not_an_identifier", "ns::blob", "data",
                                          "array name 'ns::blob' is not a C identifier"},
                      script_failure_case{"starts_with_a_digit", "9lives", "data",
                                          "array name '9lives' is not a C identifier"},
                      script_failure_case{"missing_data_file", "blob", "absent",
                                          "can't read data file %s"}),
    case_label());

} // namespace
