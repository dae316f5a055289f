// How far a table's run has come, on standard error: nothing for a quick run or with
// --no-progress, plain lines to a pipe, one line written over in place on a terminal, and the
// same outputs whichever. The slow runs are real: brotli's densest coding of a few megabytes of
// text, on one core, so that they last a few seconds on any machine.
#include "consumer_support.h"
#include "content_codings.h"
#include "test_support.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <random>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t slow_files = 240;
const size_t slow_file_bytes = 16000;

// The `k`th of the cores that this process may run on, counted round: each slow run gets one of
// its own where there are enough.
std::string core(size_t k) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cores.push_back(cpu);
            }
        }
    }
    return cores.empty() ? "0" : std::to_string(cores[k % cores.size()]);
}

// A line of progress before the last: files and bytes done of all, and maybe the time left.
const std::regex running_line("carray-embed: table site: [0-9]+ of 240 files, [0-9]+\\.[0-9] of "
                              "[0-9]+\\.[0-9] MB(, ([0-9]+ min )?[0-9]+ s left)?");

class TableProgress : public TemporaryDirectoryTest {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        if (!missing_tool({"taskset"}).empty()) {
            GTEST_SKIP() << "taskset not found";
        }
        if (!contains("," + available_codings() + ",", ",br,")) {
            GTEST_SKIP() << "this carray-embed was built without brotli";
        }
    }

    // Text in words, which brotli's densest coding takes its time over: `files` files of
    // `bytes` bytes each below site/.
    void write_site(size_t files, size_t bytes) {
        std::mt19937 random(7);
        std::vector<std::string> words;
        for (size_t w = 0; w < 4000; ++w) {
            std::string word;
            for (size_t length = 2 + random() % 8; word.size() < length;) {
                word += static_cast<char>('a' + random() % 26);
            }
            words.push_back(word);
        }
        std::filesystem::create_directories(path("site"));
        for (size_t i = 0; i < files; ++i) {
            std::string text;
            while (text.size() < bytes) {
                text += words[random() % words.size()] + ' ';
            }
            text.resize(bytes);
            write_file(path("site/page" + std::to_string(i) + ".txt"), text);
        }
    }

    // The table's command line, run on core `k` alone, into the folder `output`.
    std::vector<std::string> table_run(size_t k, const std::string &output,
                                       const std::vector<std::string> &options) {
        std::vector<std::string> arguments = {
            "taskset", "-c", core(k), CARRAY_EMBED_BINARY, "--files", "--compress", "br,gzip"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"site", path(output), path("site"), path("site")});
        return arguments;
    }
};

// A table that takes a second or less says nothing: the first report comes only after one.
TEST_F(TableProgress, QuickTableSaysNothing) {
    write_site(20, 2000);
    const child_result run = run_carray_embed(
        {"--files", "--compress", "br,gzip", "site", path("out"), path("site"), path("site")});
    EXPECT_EQ(run.status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_TRUE(file_exists(path("out/site.c")));
}

// To a pipe, as under Make or Ninja, a slow table gives a few plain lines, each ended, the last
// with every file and byte done, and nothing after it; with --no-progress it gives none, and
// both write the same bytes.
TEST_F(TableProgress, PlainLinesToAPipeAndNoneWithNoProgress) {
    write_site(slow_files, slow_file_bytes);
    child_options options;
    options.working_directory = directory;
    const child_process shown = start_child("/usr/bin/taskset", table_run(0, "shown", {}), options);
    const child_process quiet =
        start_child("/usr/bin/taskset", table_run(1, "quiet", {"--no-progress"}), options);
    const child_result with_progress = wait_for_child(shown);
    const child_result without = wait_for_child(quiet);
    ASSERT_EQ(with_progress.status, 0) << with_progress.standard_error;
    ASSERT_EQ(without.status, 0) << without.standard_error;

    EXPECT_EQ(without.standard_error, "");
    const std::string &text = with_progress.standard_error;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    const std::vector<std::string> lines = lines_of(text);
    // The first after a second, one at each quarter at most, then the last.
    EXPECT_GE(lines.size(), 2u) << text;
    EXPECT_LE(lines.size(), 6u) << text;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], running_line)) << lines[i];
    }
    const std::string megabytes = "3.8";
    EXPECT_EQ(lines.back().substr(0, lines.back().rfind(',')),
              "carray-embed: table site: 240 of 240 files, " + megabytes + " of " + megabytes +
                  " MB")
        << text;
    EXPECT_TRUE(std::regex_match(lines.back().substr(lines.back().rfind(',')),
                                 std::regex(", in ([0-9]+ min )?[0-9]+ s")))
        << lines.back();

    for (const char *output : {"site.h", "site.c"}) {
        EXPECT_TRUE(read_file(path(std::string("shown/") + output)) ==
                    read_file(path(std::string("quiet/") + output)))
            << output;
    }
}

// On a terminal the progress is one line, written over with carriage returns and ended with the
// run's one line feed, the last state of it with every file done.
TEST_F(TableProgress, OneLineWrittenOverOnATerminal) {
    write_site(slow_files, slow_file_bytes);
    const std::vector<std::string> arguments = table_run(2, "out", {});
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << "forkpty: " << strerror(errno);
    if (pid == 0) {
        std::vector<char *> pointers;
        for (const std::string &argument : arguments) {
            pointers.push_back(const_cast<char *>(argument.c_str()));
        }
        pointers.push_back(nullptr);
        execv("/usr/bin/taskset", pointers.data());
        _exit(127);
    }
    // Everything the run writes, until it closes the terminal, for a minute at most.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) {
            continue;
        }
        char block[4096];
        const ssize_t count = read(terminal, block, sizeof block);
        if (count <= 0) {
            break; // EIO: the run has ended, and the terminal with it
        }
        text.append(block, static_cast<size_t>(count));
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

    // The terminal makes the run's line feed a carriage return and a line feed.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    // Each state of the line, without the blanks that cover what of the one before is longer.
    std::vector<std::string> states;
    for (size_t at = text.find('\r'); at != std::string::npos && at + 2 < text.size();) {
        const size_t next = text.find('\r', at + 1);
        const std::string state = text.substr(at + 1, next - at - 1);
        states.push_back(state.substr(0, state.find_last_not_of(' ') + 1));
        at = next;
    }
    EXPECT_EQ(text[0], '\r') << text;
    ASSERT_GE(states.size(), 2u) << text;
    for (size_t i = 0; i + 1 < states.size(); ++i) {
        EXPECT_TRUE(std::regex_match(states[i], running_line)) << states[i];
    }
    EXPECT_TRUE(std::regex_match(
        states.back(), std::regex("carray-embed: table site: 240 of 240 files, 3\\.8 of 3\\.8 MB, "
                                  "in ([0-9]+ min )?[0-9]+ s")))
        << states.back();
}

struct build_progress_case {
    const char *label;
    const char *generator;
    const char *progress; // CARRAY_EMBED_PROGRESS
    bool coded;           // the table has COMPRESS
    bool shown;           // the build's output holds carray-embed's progress
};

class TableProgressInBuilds : public TableProgress,
                              public ::testing::WithParamInterface<build_progress_case> {};

// Under Make a step's output shows as it comes, so AUTO shows the progress there; under Ninja
// only a step in its console pool shows it before it ends, so there only CONSOLE does, for a
// coded table, and the others run with --no-progress; OFF shows none anywhere.
TEST_P(TableProgressInBuilds, ShowsItWhereTheOutputIsLive) {
    const build_progress_case &c = GetParam();
    const bool ninja = std::string(c.generator) == "Ninja";
    if (ninja && std::string(NINJA_PROGRAM).empty()) {
        GTEST_SKIP() << "ninja not found";
    }
    write_site(slow_files, slow_file_bytes);
    write_file(path("main.c"), "int main(void) { return 0; }\n");
    write_file(path("CMakeLists.txt"), consumer_project() +
                                           "carray_embed_files(app site DIRECTORY site" +
                                           (c.coded ? " COMPRESS br gzip" : "") + ")\n");
    const child_result configured =
        run_cmake({"-S", directory, "-B", path("build"), "-G", c.generator,
                   "-DCMAKE_MAKE_PROGRAM=" + make_program_for(c.generator),
                   std::string("-DCARRAY_EMBED_PROGRESS=") + c.progress});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    const child_result tool =
        run_cmake({"--build", path("build"), "--target", "carray-embed", "--parallel", "8"});
    ASSERT_EQ(tool.status, 0) << tool.standard_output;
    // On one core, so that the table's step lasts a few seconds wherever it runs.
    const child_result built = run_child(
        "/usr/bin/taskset", {"taskset", "-c", core(0), CMAKE_COMMAND, "--build", path("build")});
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    const std::string output = built.standard_output + built.standard_error;
    EXPECT_EQ(contains(output, "carray-embed: table site: 240 of 240 files"), c.shown) << output;
    if (ninja) {
        const std::string rules = read_file(path("build/build.ninja"));
        const size_t step = rules.find("Embedding the files of table site\n");
        ASSERT_NE(step, std::string::npos);
        const std::string rule = rules.substr(0, rules.find("\n\n", step));
        const std::string edge = rule.substr(rule.rfind("\nbuild "));
        EXPECT_EQ(contains(edge, "pool = console"), c.shown) << edge;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TableProgressInBuilds,
    ::testing::Values(build_progress_case{"make_auto", "Unix Makefiles", "AUTO", true, true},
                      build_progress_case{"make_off", "Unix Makefiles", "OFF", true, false},
                      build_progress_case{"ninja_auto", "Ninja", "AUTO", true, false},
                      build_progress_case{"ninja_console", "Ninja", "CONSOLE", true, true},
                      build_progress_case{"ninja_console_uncoded", "Ninja", "CONSOLE", false,
                                          false}),
    case_label());

} // namespace
