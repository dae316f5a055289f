#ifndef CARRAY_TESTS_TEST_SUPPORT_H
#define CARRAY_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents);
bool file_exists(const std::string &path);

// The first of `tools` that /usr/bin lacks, or empty when it has them all: a test that needs it
// is skipped, naming it.
std::string missing_tool(const std::vector<std::string> &tools);

std::string random_bytes(size_t count, unsigned seed);
// The declaration of `data` as the format describes it, one snprintf per entry.
std::string reference_declaration(const std::string &data, const std::string &name);

// The child starts with the default action for every signal the tests send or provoke, none
// blocked and no core dumps, unless these options say otherwise.
struct child_options {
    std::string working_directory;           // empty: the test's own
    rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE
    rlim_t descriptor_limit = RLIM_INFINITY; // RLIMIT_NOFILE
    std::vector<int> ignored_signals;        // ignored when the child starts
    std::vector<std::string> environment;    // NAME=value entries set in the child
    std::string standard_output_file;        // empty: a pipe the test reads
    int standard_output_flags = 0;           // open(2) flags beside O_WRONLY for that file
    std::vector<int> closed_descriptors;     // closed before the program starts
    uid_t user = 0;                          // non-zero: the child runs as this user
    gid_t group = 0;                         // and group, with no supplementary groups
};

struct child_process {
    pid_t pid;
    int standard_output; // read ends of pipes: a file-size limit does not apply to them
    int standard_error;
};

struct child_result {
    int status; // exit status, or -1 when the child did not exit normally
    int signal; // the signal that ended the child, or 0
    std::string standard_output;
    std::string standard_error;
};

// Starts `program` with exactly `arguments` as its argument vector (argv[0] included).
child_process start_child(const std::string &program, const std::vector<std::string> &arguments,
                          const child_options &options = child_options());
child_result wait_for_child(child_process child);
child_result run_child(const std::string &program, const std::vector<std::string> &arguments,
                       const child_options &options = child_options());

// Runs the built carray with `arguments` after the invocation name "carray".
child_result run_carray(const std::vector<std::string> &arguments,
                        const child_options &options = child_options());

// Runs the built carray-embed with `arguments` after the invocation name "carray-embed",
// stopped after a minute should it hang.
child_result run_carray_embed(const std::vector<std::string> &arguments,
                              const child_options &options = child_options());

// Another user than the running one, for the tests of files and folders that someone else made:
// `carray-test-other`, made with useradd when the tests run as root and it is missing. Empty,
// with `*why` set, where there can be none.
struct test_user {
    uid_t uid;
    gid_t gid;
};
bool other_user(test_user *user, std::string *why);

// Waits until the coarsest file system clock's tick (digest_cache.h) and a little more has
// passed, so that what was written before is older than what comes after by more than a tick.
void wait_out_the_clock_tick();

// A port on 127.0.0.1 that was free a moment ago, and whether something listens on one there.
int free_loopback_port();
bool accepts_connections(int port);

// Names the cases of a parameterized test after their `label` field.
struct case_label {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return info.param.label;
    }
};

// A fresh directory for each test, removed afterwards.
class TemporaryDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const;
    // The names in the test's folder, or in its folder `name`, sorted.
    std::vector<std::string> entries(const std::string &name = "") const;
    // `text` with each `@` made the test's folder.
    std::string filled(std::string text) const;

    std::string directory;
};

#endif
