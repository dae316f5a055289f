// carray_embed as a consumer project uses it, built for real with CMake: against this source
// tree (add_subdirectory) and against an install (find_package).
#include "test_support.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string source_dir = CARRAY_SOURCE_DIR;

child_result run_cmake(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"cmake"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(CMAKE_COMMAND, argv);
}

void build(const std::string &build_dir, child_result *result = nullptr) {
    child_result built = run_cmake({"--build", build_dir, "--parallel", "4"});
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    if (result != nullptr) {
        *result = built;
    }
}

// What the example prints: the size and the 32-bit FNV-1a checksum of the data.
std::string example_report(const std::string &data) {
    std::uint32_t checksum = 2166136261u;
    for (char byte : data) {
        checksum = (checksum ^ static_cast<unsigned char>(byte)) * 16777619u;
    }
    char report[64];
    snprintf(report, sizeof report, "size %zu checksum %08x\n", data.size(),
             static_cast<unsigned>(checksum));
    return report;
}

struct timespec modification_time(const std::string &path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return status.st_mtim;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

const char built_along[] = "add_subdirectory";
const char installed[] = "find_package";

class EmbedExample : public TemporaryDirectoryTest,
                     public ::testing::WithParamInterface<const char *> {
  protected:
    // Builds and installs carray into a prefix; returns the path of the installed carray.
    std::string install_carray() {
        child_result configured =
            run_cmake({"-S", source_dir, "-B", path("carray-build"), "-DCARRAY_BUILD_TESTS=OFF",
                       "-DCARRAY_BUILD_BENCHMARK=OFF"});
        EXPECT_EQ(configured.status, 0) << configured.standard_error;
        build(path("carray-build"));
        child_result install =
            run_cmake({"--install", path("carray-build"), "--prefix", path("prefix")});
        EXPECT_EQ(install.status, 0) << install.standard_error;
        for (const char *file :
             {"bin/carray", "share/man/man1/carray.1", "lib/cmake/carray/carrayConfig.cmake",
              "lib/cmake/carray/carrayConfigVersion.cmake"}) {
            EXPECT_TRUE(file_exists(path("prefix/") + file)) << file << " not installed";
        }
        return path("prefix/bin/carray");
    }
};

TEST_P(EmbedExample, BuildsAndFollowsTheDataFile) {
    std::filesystem::copy(source_dir + "/examples/embed", path("example"),
                          std::filesystem::copy_options::recursive);
    std::vector<std::string> configure = {"-S", path("example"), "-B", path("build")};
    std::string carray_used;
    if (GetParam() == std::string(built_along)) {
        configure.push_back("-DCARRAY_SOURCE_DIR=" + source_dir);
        carray_used = path("build/carray/carray");
    } else {
        carray_used = install_carray();
        configure.push_back("-DCMAKE_PREFIX_PATH=" + path("prefix"));
    }
    child_result configured = run_cmake(configure);
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    const std::string program = path("build/embed_example");
    EXPECT_EQ(run_child(program, {program}).standard_output,
              example_report(read_file(path("example/message.txt"))));

    // A second build with nothing changed regenerates nothing.
    const std::string generated = path("build/carray/embed_example/message.c");
    struct timespec generated_at = modification_time(generated);
    child_result again;
    build(path("build"), &again);
    EXPECT_EQ(again.standard_output.find("Embedding"), std::string::npos) << again.standard_output;
    EXPECT_TRUE(same_time(modification_time(generated), generated_at));

    // New contents arrive with the next build, length included.
    const std::string new_data = random_bytes(3001, 5);
    write_file(path("example/message.txt"), new_data);
    build(path("build"));
    EXPECT_EQ(run_child(program, {program}).standard_output, example_report(new_data));
    EXPECT_NE(read_file(path("build/carray/embed_example/message.h")).find("message[3001];"),
              std::string::npos);

    // A changed carray regenerates too.
    ASSERT_EQ(utimensat(AT_FDCWD, carray_used.c_str(), nullptr, 0), 0) << carray_used;
    child_result after_new_carray;
    build(path("build"), &after_new_carray);
    EXPECT_NE(after_new_carray.standard_output.find("Embedding"), std::string::npos)
        << after_new_carray.standard_output;
}

INSTANTIATE_TEST_SUITE_P(Consumers, EmbedExample, ::testing::Values(built_along, installed),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// A consumer project written by the test, with the cases the example doesn't show.
class EmbedConsumer : public TemporaryDirectoryTest {
  protected:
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
        write_file(path("consumer/first.cpp"),
                   summary_program("#include \"empty.h\"\n", "sizeof empty"));
        write_file(path("consumer/second.cpp"), summary_program("", "0"));
        write_file(path("consumer/data/alpha.bin"), random_bytes(1000, 21));
        write_file(path("consumer/data/other.bin"), random_bytes(77, 22));
        write_file(path("consumer/data/empty.bin"), "");
    }

    // Prints the size and byte sum of `alpha`, then `last`.
    static std::string summary_program(const std::string &include, const std::string &last) {
        return "#include \"alpha.h\"\n" + include +
               "#include <cstdio>\n"
               "int main() {\n"
               "    unsigned sum = 0;\n"
               "    for (unsigned char byte : alpha) sum += byte;\n"
               "    std::printf(\"%zu %u %zu\\n\", sizeof alpha, sum, (size_t)(" +
               last +
               "));\n"
               "}\n";
    }

    static std::string summary(const std::string &data, size_t last) {
        unsigned sum = 0;
        for (char byte : data) {
            sum += static_cast<unsigned char>(byte);
        }
        return std::to_string(data.size()) + " " + std::to_string(sum) + " " +
               std::to_string(last) + "\n";
    }

    child_result configure() {
        return run_cmake({"-S", path("consumer"), "-B", path("build")});
    }
};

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
    write_project(GetParam().languages,
                  "carray_embed(first alpha data/alpha.bin)\n"
                  "carray_embed(first empty data/empty.bin)\n"
                  "carray_embed(second alpha \"${CMAKE_CURRENT_SOURCE_DIR}/data/other.bin\")\n");
    child_result configured = configure();
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    EXPECT_EQ(run_child(path("build/first"), {"first"}).standard_output,
              summary(read_file(path("consumer/data/alpha.bin")), 0));
    EXPECT_EQ(run_child(path("build/second"), {"second"}).standard_output,
              summary(read_file(path("consumer/data/other.bin")), 0));
}

INSTANTIATE_TEST_SUITE_P(Projects, EmbedLanguages,
                         ::testing::Values(language_case{"cxx_only", "CXX"},
                                           language_case{"c_enabled", "C CXX"}),
                         case_label());

struct misuse_case {
    const char *label;
    const char *call;
    const char *message;
};

void PrintTo(const misuse_case &c, std::ostream *stream) {
    *stream << c.label;
}

// CMake wraps long messages; compare them with all runs of blanks and line feeds as one blank.
std::string single_spaced(const std::string &text) {
    std::string spaced;
    for (char character : text) {
        bool blank = character == ' ' || character == '\n';
        if (!blank || (!spaced.empty() && spaced.back() != ' ')) {
            spaced.push_back(blank ? ' ' : character);
        }
    }
    return spaced;
}

class EmbedMisuse : public EmbedConsumer, public ::testing::WithParamInterface<misuse_case> {};

TEST_P(EmbedMisuse, StopsTheConfigureWithAClearMessage) {
    write_project("CXX", std::string(GetParam().call) + "\n");
    child_result configured = configure();
    EXPECT_NE(configured.status, 0);
    EXPECT_NE(single_spaced(configured.standard_error).find(GetParam().message), std::string::npos)
        << configured.standard_error;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EmbedMisuse,
    ::testing::Values(misuse_case{"missing_target", "carray_embed(third alpha data/alpha.bin)",
                                  "carray_embed: there is no target named 'third'"},
                      misuse_case{
                          "missing_data_file", "carray_embed(first alpha data/absent.bin)",
                          "data/absent.bin' for array 'alpha' of target 'first' does not exist"},
                      misuse_case{"empty_array_name", "carray_embed(first \"\" data/alpha.bin)",
                                  "carray_embed: the array name for target 'first' is empty"}),
    case_label());

TEST(ManualPage, GroffReportsNothing) {
    if (std::string(GROFF).empty()) {
        GTEST_SKIP() << "groff not found: the manual page is not checked";
    }
    child_result checked =
        run_child(GROFF, {"groff", "-man", "-ww", "-z", source_dir + "/doc/carray.1"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.standard_error, "");
    EXPECT_EQ(checked.standard_output, "");
}

} // namespace
