#include "declaration_parser.h"
#include "test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string original_text = "/* generated */\nint existing = 1;\n";
const auto patience = std::chrono::seconds(20);

std::string write_failure(const std::string &output) {
    return "carray: can't write output data file " + output + "\n";
}

std::string restore_failure(const std::string &output) {
    return "carray: can't restore output data file " + output + "\n";
}

size_t file_size(const std::string &path) {
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

// The output holds the original text and nothing else; a later run appends right after it.
void expect_restored_and_appendable(const std::string &output, const std::string &data_path) {
    EXPECT_EQ(read_file(output), original_text);
    ASSERT_EQ(run_carray({data_path, output, "blob"}).status, 0);
    std::string text = read_file(output);
    ASSERT_EQ(text.compare(0, original_text.size(), original_text), 0);
    size_t position = original_text.size();
    parsed_declaration parsed;
    ASSERT_TRUE(parse_declaration(text, position, parsed));
    EXPECT_EQ(position, text.size());
    EXPECT_EQ(parsed.name, "blob");
    EXPECT_EQ(parsed.bytes, read_file(data_path));
}

// The environment that preloads `library` into carray; a runtime of the sanitizers linked into
// carray need not come first then.
std::vector<std::string> preload(const char *library) {
    return {std::string("LD_PRELOAD=") + library, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// The original text, with times far in the past, as a file that make took for up to date has.
const struct timespec original_times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};

void write_original(const std::string &output) {
    write_file(output, original_text);
    ASSERT_EQ(utimensat(AT_FDCWD, output.c_str(), original_times, 0), 0);
}

void expect_original_times(const std::string &output, bool with_access_time = true) {
    struct stat status = {};
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    if (with_access_time) {
        EXPECT_EQ(status.st_atim.tv_sec, original_times[0].tv_sec);
        EXPECT_EQ(status.st_atim.tv_nsec, original_times[0].tv_nsec);
    }
    EXPECT_EQ(status.st_mtim.tv_sec, original_times[1].tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, original_times[1].tv_nsec);
}

// True once `pid` waits for a flock(2) lock that another process holds.
bool wait_until_blocked_on_lock(pid_t pid) {
    const std::string waiter = "-> FLOCK";
    const std::string process = " " + std::to_string(pid) + " ";
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            if (line.find(waiter) != std::string::npos && line.find(process) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// A failed run leaves the output file as it was before the run, byte for byte, whatever the
// disposition of SIGXFSZ it inherited.
struct rollback_case {
    const char *label;
    size_t data_size;
    rlim_t bytes_allowed_past_the_original; // the file-size limit, past the original text
    bool file_size_signal_ignored;
};

void PrintTo(const rollback_case &c, std::ostream *stream) {
    *stream << c.label;
}

class RollbackOnWriteFailure : public TemporaryDirectoryTest,
                               public ::testing::WithParamInterface<rollback_case> {};

TEST_P(RollbackOnWriteFailure, LeavesTheFileAsItWas) {
    const rollback_case &c = GetParam();
    write_file(path("data"), random_bytes(c.data_size, 11));
    write_original(path("out.c"));

    child_options limited;
    limited.file_size_limit = original_text.size() + c.bytes_allowed_past_the_original;
    if (c.file_size_signal_ignored) {
        limited.ignored_signals = {SIGXFSZ};
    }
    child_result failed = run_carray({path("data"), path("out.c"), "blob"}, limited);
    EXPECT_EQ(failed.signal, 0);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standard_error, write_failure(path("out.c")));
    EXPECT_EQ(failed.standard_output, "");
    expect_original_times(path("out.c"));
    expect_restored_and_appendable(path("out.c"), path("data"));
}

INSTANTIATE_TEST_SUITE_P(Limits, RollbackOnWriteFailure,
                         ::testing::Values(rollback_case{"inside_the_header", 1000, 10, false},
                                           rollback_case{"after_some_lines", 1000, 300, false},
                                           rollback_case{"far_in", 4000000, 3000000, false},
                                           rollback_case{"far_in_with_the_signal_ignored", 4000000,
                                                         3000000, true}),
                         case_label());

using Rollback = TemporaryDirectoryTest;

TEST_F(Rollback, ReadFailureLeavesTheFileAsItWas) {
    write_original(path("out.c"));
    child_result failed = run_carray({"/proc/self/mem", path("out.c"), "mem"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standard_error, "carray: can't read input data file /proc/self/mem\n");
    expect_original_times(path("out.c")); // before reading it sets the access time
    EXPECT_EQ(read_file(path("out.c")), original_text);
}

// A data file that the test feeds by hand (a FIFO): carray reads it as it arrives, so the test
// knows when a run is mid-append and can stop it there.
class FedRun : public TemporaryDirectoryTest {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        signal(SIGPIPE, SIG_IGN); // feeding a run that has ended is a failed write here
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    }

    void TearDown() override {
        if (fifo >= 0) {
            close(fifo);
        }
        TemporaryDirectoryTest::TearDown();
    }

    // Starts carray on the FIFO and waits until it has opened it.
    child_process start_fed(const std::string &output, const child_options &options = {}) {
        child_process child =
            start_child(CARRAY_BINARY, {"carray", path("fifo"), output, "blob"}, options);
        for (auto deadline = std::chrono::steady_clock::now() + patience;
             fifo < 0 && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            fifo = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
        EXPECT_GE(fifo, 0) << "carray never opened its data";
        return child;
    }

    // Feeds data until `output` is longer than `length`, or with `length` 0 until the run
    // stops reading; false if neither happened in time.
    bool feed_until_longer(const std::string &output, size_t length) {
        const std::string chunk = random_bytes(4096, static_cast<unsigned>(fed.size()));
        for (auto deadline = std::chrono::steady_clock::now() + patience;
             std::chrono::steady_clock::now() < deadline;) {
            if (length > 0 && file_size(output) > length) {
                return true;
            }
            struct pollfd writable = {fifo, POLLOUT, 0};
            if (poll(&writable, 1, 10) <= 0 || (writable.revents & POLLOUT) == 0) {
                if (writable.revents & POLLERR) {
                    return length == 0;
                }
                continue;
            }
            ssize_t written = write(fifo, chunk.data(), chunk.size());
            if (written < 0 && errno == EPIPE) {
                return length == 0;
            }
            if (written > 0) {
                fed.append(chunk, 0, static_cast<size_t>(written));
            }
        }
        return false;
    }

    bool feed_until_the_run_stops_reading() {
        return feed_until_longer("", 0);
    }

    void end_feed() {
        close(fifo);
        fifo = -1;
    }

    int fifo = -1;
    std::string fed;
};

// A run stopped mid-append by any signal whose default ends it cuts the file back, with its
// times, and ends by that same signal.
class InterruptedRun : public FedRun, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedRun, LeavesTheFileAsItWasAndEndsByTheSignal) {
    write_original(path("out.c"));
    write_file(path("data"), random_bytes(5000, 13));
    child_process child = start_fed(path("out.c"));
    ASSERT_TRUE(feed_until_longer(path("out.c"), original_text.size()));
    ASSERT_EQ(kill(child.pid, GetParam()), 0);
    child_result result = wait_for_child(child);
    EXPECT_EQ(result.signal, GetParam());
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    expect_original_times(path("out.c"));
    expect_restored_and_appendable(path("out.c"), path("data"));
}

// The terminal's and kill's, a user's, a timer's, a CPU or profiling limit's, the faults and
// the real-time ones.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGXCPU, SIGPROF, SIGSEGV, SIGBUS,
                                           SIGABRT, SIGPWR, SIGRTMIN, SIGRTMAX),
                         [](const ::testing::TestParamInfo<int> &info) {
                             if (info.param == SIGRTMIN || info.param == SIGRTMAX) {
                                 return std::string(info.param == SIGRTMIN ? "RTMIN" : "RTMAX");
                             }
                             return std::string(sigabbrev_np(info.param));
                         });

using SignalHandling = FedRun;

// nohup and background jobs start carray with signals ignored; they stay ignored.
TEST_F(SignalHandling, SignalIgnoredAtStartLetsTheRunFinish) {
    write_file(path("out.c"), original_text);
    child_options ignoring;
    ignoring.ignored_signals = {SIGINT};
    child_process child = start_fed(path("out.c"), ignoring);
    ASSERT_TRUE(feed_until_longer(path("out.c"), original_text.size()));
    ASSERT_EQ(kill(child.pid, SIGINT), 0);
    ASSERT_TRUE(feed_until_longer(path("out.c"), file_size(path("out.c")) + 100000));
    end_feed();
    child_result result = wait_for_child(child);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, "Done\n");
    EXPECT_EQ(read_file(path("out.c")), original_text + reference_declaration(fed, "blob"));
}

// Until it holds the lock a run has measured nothing, so a signal must not cut the text of the
// process that holds it.
TEST_F(SignalHandling, SignalWhileWaitingForTheLockLeavesTheHoldersText) {
    write_file(path("out.c"), original_text);
    write_file(path("data"), random_bytes(1000, 14));
    int holder = open(path("out.c").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    child_process child = start_child(CARRAY_BINARY, {"carray", path("data"), path("out.c"), "b"});
    EXPECT_TRUE(wait_until_blocked_on_lock(child.pid));
    const std::string holders_text = "int appended_while_locked = 2;\n";
    ASSERT_EQ(write(holder, holders_text.data(), holders_text.size()),
              static_cast<ssize_t>(holders_text.size()));
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(wait_for_child(child).signal, SIGTERM);
    close(holder);
    EXPECT_EQ(read_file(path("out.c")), original_text + holders_text);
}

// A run that created the output and then fails or is stopped removes it, so that make can't
// take an empty file for an up-to-date target.
enum failure_kind { write_fails, read_fails, interrupted };

class NoFileLeftBehind : public FedRun, public ::testing::WithParamInterface<failure_kind> {};

TEST_P(NoFileLeftBehind, WhenTheRunCreatedIt) {
    const std::string output = path("new.c");
    child_result result;
    if (GetParam() == interrupted) {
        child_process child = start_fed(output);
        ASSERT_TRUE(feed_until_longer(output, 1));
        ASSERT_EQ(kill(child.pid, SIGTERM), 0);
        result = wait_for_child(child);
        EXPECT_EQ(result.signal, SIGTERM);
    } else if (GetParam() == write_fails) {
        write_file(path("data"), random_bytes(100000, 12));
        child_options limited;
        limited.file_size_limit = 5000;
        result = run_carray({path("data"), output, "blob"}, limited);
        EXPECT_EQ(result.standard_error, write_failure(output));
    } else {
        result = run_carray({"/proc/self/mem", output, "mem"});
        EXPECT_EQ(result.standard_error, "carray: can't read input data file /proc/self/mem\n");
    }
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(file_exists(output));
}

std::string failure_kind_name(const ::testing::TestParamInfo<failure_kind> &info) {
    const char *names[] = {"write_fails", "read_fails", "interrupted"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Failures, NoFileLeftBehind,
                         ::testing::Values(write_fails, read_fails, interrupted),
                         failure_kind_name);

using CreatedFile = FedRun;

// A file moved over the output path while the run that created the output goes on belongs to
// someone else: the stopped run must not remove it.
TEST_F(CreatedFile, ReplacedPathIsNotRemoved) {
    const std::string output = path("new.c");
    write_file(path("other.c"), original_text);
    child_process child = start_fed(output);
    ASSERT_TRUE(feed_until_longer(output, 1));
    ASSERT_EQ(rename(path("other.c").c_str(), output.c_str()), 0);
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(wait_for_child(child).signal, SIGTERM);
    EXPECT_EQ(read_file(output), original_text);
}

// Another run that appended to the file between its creation and this run's lock owns text in
// it: this run's failure cuts back to that text and removes nothing.
TEST_F(CreatedFile, IsKeptWhenAnotherRunAppendedBeforeTheLock) {
    const std::string output = path("new.c");
    const std::string other = random_bytes(3000, 18);
    write_file(path("other"), other);
    child_options held;
    held.environment = preload(WAIT_BEFORE_FLOCK_LIBRARY);
    held.environment.push_back("CARRAY_TEST_GO=" + path("go"));
    child_process creator =
        start_child(CARRAY_BINARY, {"carray", "/proc/self/mem", output, "m"}, held);
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         !file_exists(output) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(file_exists(output));
    EXPECT_EQ(run_carray({path("other"), output, "other"}).status, 0);
    write_file(path("go"), "");
    child_result failed = wait_for_child(creator);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.standard_error, "carray: can't read input data file /proc/self/mem\n");
    EXPECT_EQ(read_file(output), reference_declaration(other, "other"));
}

// A failed set-up step after the creating open leaves no file behind.
TEST_F(CreatedFile, IsRemovedWhenTheDescriptorsRunOut) {
    write_file(path("data"), "abc");
    child_options limited;
    limited.descriptor_limit = 5; // the standard three, the data and the output: no duplicate
    // A leak check at exit needs descriptors of its own.
    limited.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    child_result result = run_carray({path("data"), path("new.c"), "abc"}, limited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray: can't open output data file " + path("new.c") + "\n");
    EXPECT_FALSE(file_exists(path("new.c")));
}

// A dangling symbolic link as the output: the run fills in the file it names, and a failed run
// removes that file again but keeps the link.
class DanglingLink : public TemporaryDirectoryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DanglingLink, FileItNamesIsFilledInOrRemovedAgain) {
    const bool fails = GetParam();
    write_file(path("data"), "abc");
    ASSERT_EQ(symlink("target.c", path("link.c").c_str()), 0);
    child_result result =
        run_carray({fails ? "/proc/self/mem" : path("data"), path("link.c"), "abc"});
    EXPECT_EQ(result.status, fails ? 1 : 0) << result.standard_error;
    struct stat link = {};
    ASSERT_EQ(lstat(path("link.c").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    if (fails) {
        EXPECT_FALSE(file_exists(path("target.c")));
    } else {
        EXPECT_EQ(read_file(path("target.c")), reference_declaration("abc", "abc"));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, DanglingLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "failed" : "successful");
                         });

// A run waiting for the lock of a file that the creating run then removed writes into a file at
// that path, not into the removed one.
TEST_F(SignalHandling, RunWaitingForARemovedFileAppendsAtItsPath) {
    const std::string output = path("new.c");
    const std::string data = random_bytes(30000, 15);
    write_file(path("data"), data);
    child_process creator = start_fed(output);
    ASSERT_TRUE(feed_until_longer(output, 1));
    child_process waiter = start_child(CARRAY_BINARY, {"carray", path("data"), output, "waiter"});
    ASSERT_TRUE(wait_until_blocked_on_lock(waiter.pid));
    ASSERT_EQ(kill(creator.pid, SIGTERM), 0);
    EXPECT_EQ(wait_for_child(creator).signal, SIGTERM);
    child_result result = wait_for_child(waiter);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "Done\n");
    EXPECT_EQ(read_file(output), reference_declaration(data, "waiter"));
}

// Where the file system refuses locks a run goes on, but it can't know what other runs appended
// since it measured the length, so it never cuts back: it says the file can't be restored.
TEST_F(SignalHandling, RunWithoutTheLockNeverCutsAnotherRunsText) {
    write_file(path("out.c"), original_text);
    const std::string other_data = random_bytes(50000, 16);
    write_file(path("other"), other_data);
    child_options unlocked;
    unlocked.environment = preload(FAIL_FLOCK_LIBRARY);
    child_options unlocked_and_limited = unlocked;
    unlocked_and_limited.file_size_limit = original_text.size() + 3000000;

    child_process first = start_fed(path("out.c"), unlocked_and_limited);
    ASSERT_TRUE(feed_until_longer(path("out.c"), original_text.size()));
    child_result second = run_carray({path("other"), path("out.c"), "other"}, unlocked);
    EXPECT_EQ(second.status, 0) << second.standard_error;
    EXPECT_EQ(second.standard_output, "Done\n");
    ASSERT_TRUE(feed_until_the_run_stops_reading()); // until the first reaches the limit
    child_result result = wait_for_child(first);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, restore_failure(path("out.c")));
    std::string text = read_file(path("out.c"));
    EXPECT_EQ(text.compare(0, original_text.size(), original_text), 0);
    EXPECT_NE(text.find(reference_declaration(other_data, "other")), std::string::npos);
}

// A cut-back that can't be made is reported in place of the failure that called for it.
struct restore_failure_case {
    const char *label;
    const char *library; // preloaded into carray
};

void PrintTo(const restore_failure_case &c, std::ostream *stream) {
    *stream << c.label;
}

class UnrestorableFile : public TemporaryDirectoryTest,
                         public ::testing::WithParamInterface<restore_failure_case> {};

TEST_P(UnrestorableFile, IsReported) {
    write_file(path("out.c"), original_text);
    write_file(path("data"), random_bytes(100000, 17));
    child_options options;
    options.environment = preload(GetParam().library);
    options.file_size_limit = original_text.size() + 300000;
    child_result result = run_carray({path("data"), path("out.c"), "blob"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, restore_failure(path("out.c")));
    EXPECT_EQ(result.standard_output, "");
    EXPECT_GT(file_size(path("out.c")), original_text.size());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnrestorableFile,
                         ::testing::Values(restore_failure_case{"no_lock", FAIL_FLOCK_LIBRARY},
                                           restore_failure_case{"cut_back_refused",
                                                                FAIL_FTRUNCATE_LIBRARY}),
                         case_label());

// A run killed outright (SIGKILL) can undo nothing; the next run that takes the lock heals what
// it left, but only where the text is provably that run's unfinished declaration in that file.
enum after_the_kill { nothing_more, hand_edit, copied, copied_and_edited };

struct killed_run_case {
    const char *label;
    bool file_existed;
    after_the_kill then;
    bool next_run_fails;
    bool user_attributes; // false: a file system that keeps none
};

void PrintTo(const killed_run_case &c, std::ostream *stream) {
    *stream << c.label;
}

const char marker_name[] = "user.carray.append";
const std::string hand_edit_text = "/* added by hand */\nint later = 3;\n";

bool has_marker(const std::string &file) {
    char value[256];
    return getxattr(file.c_str(), marker_name, value, sizeof value) >= 0 || errno != ENODATA;
}

// A copy with the extended attributes, as cp --preserve=xattr and rsync -X make.
void copy_with_attributes(const std::string &from, const std::string &to) {
    write_file(to, read_file(from));
    char value[256];
    ssize_t size = getxattr(from.c_str(), marker_name, value, sizeof value);
    ASSERT_GT(size, 0);
    ASSERT_EQ(setxattr(to.c_str(), marker_name, value, static_cast<size_t>(size), 0), 0);
}

class KilledRun : public FedRun, public ::testing::WithParamInterface<killed_run_case> {};

TEST_P(KilledRun, IsHealedOnlyWhereTheTextIsProvablyItsOwn) {
    const killed_run_case &c = GetParam();
    std::string output = path("out.c");
    if (c.file_existed) {
        write_original(output);
    }
    child_options options;
    if (!c.user_attributes) {
        options.environment = preload(NO_USER_ATTRIBUTES_LIBRARY);
    }
    child_process child = start_fed(output, options);
    ASSERT_TRUE(feed_until_longer(output, original_text.size() + 1000));
    ASSERT_EQ(kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(wait_for_child(child).signal, SIGKILL);
    EXPECT_EQ(has_marker(output), c.user_attributes);

    if (c.then == copied || c.then == copied_and_edited) {
        copy_with_attributes(output, path("copy.c"));
        output = path("copy.c");
    }
    if (c.then == hand_edit || c.then == copied_and_edited) {
        write_file(output, read_file(output) + hand_edit_text);
    }
    const std::string left = read_file(output);
    const std::string data = random_bytes(3000, 19);
    write_file(path("data"), data);
    child_result next =
        run_carray({c.next_run_fails ? "/proc/self/mem" : path("data"), output, "next"}, options);

    const bool healed = c.user_attributes && c.then == nothing_more;
    const std::string base = healed ? (c.file_existed ? original_text : "") : left;
    std::string message =
        healed ? "carray: cut the unfinished declaration of a killed run from output data file " +
                     output + "\n"
               : "";
    if (c.next_run_fails) {
        EXPECT_EQ(next.status, 1);
        message += "carray: can't read input data file /proc/self/mem\n";
        if (!c.file_existed) {
            // The file the dead run created goes, as it would have had that run failed.
            EXPECT_FALSE(file_exists(output));
            EXPECT_EQ(next.standard_error, message);
            return;
        }
        // The dead run's start, which the heal put back; reading the tail set the access time.
        expect_original_times(output, false);
        EXPECT_EQ(read_file(output), base);
    } else {
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(read_file(output), base + reference_declaration(data, "next"));
    }
    EXPECT_EQ(next.standard_error, message);
    EXPECT_FALSE(has_marker(output));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledRun,
    ::testing::Values(killed_run_case{"into_an_existing_file", true, nothing_more, false, true},
                      killed_run_case{"into_a_file_it_created", false, nothing_more, false, true},
                      killed_run_case{"then_a_failed_run", true, nothing_more, true, true},
                      killed_run_case{"created_then_a_failed_run", false, nothing_more, true, true},
                      killed_run_case{"then_a_hand_edit", true, hand_edit, false, true},
                      killed_run_case{"then_a_copy", true, copied, false, true},
                      killed_run_case{"then_an_edited_copy", true, copied_and_edited, false, true},
                      killed_run_case{"without_user_attributes", true, nothing_more, false, false}),
    case_label());

// A run stopped while it checks a killed run's text, by a signal it can catch or outright,
// leaves the file and the marker as it found them; the run after it heals the file.
class StoppedHeal : public FedRun, public ::testing::WithParamInterface<int> {
  protected:
    // Leaves what a run killed outright mid-append leaves: unfinished text and the marker.
    std::string kill_a_run(const std::string &output) {
        child_process child = start_fed(output);
        EXPECT_TRUE(feed_until_longer(output, original_text.size() + 100000));
        EXPECT_EQ(kill(child.pid, SIGKILL), 0);
        EXPECT_EQ(wait_for_child(child).signal, SIGKILL);
        EXPECT_TRUE(has_marker(output));
        return read_file(output);
    }
};

TEST_P(StoppedHeal, LeavesTheHealToTheNextRun) {
    const std::string output = path("out.c");
    write_original(output);
    const std::string left = kill_a_run(output);
    const std::string data = random_bytes(3000, 21);
    write_file(path("data"), data);

    child_options held;
    held.environment = preload(WAIT_IN_HEAL_LIBRARY);
    held.environment.push_back("CARRAY_TEST_REACHED=" + path("reached"));
    held.environment.push_back("CARRAY_TEST_GO=" + path("go"));
    child_process healer = start_child(CARRAY_BINARY, {"carray", path("data"), output, "s"}, held);
    for (auto deadline = std::chrono::steady_clock::now() + patience;
         !file_exists(path("reached")) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(file_exists(path("reached"))) << "the run never checked the text";
    ASSERT_EQ(kill(healer.pid, GetParam()), 0);
    EXPECT_EQ(wait_for_child(healer).signal, GetParam());
    EXPECT_TRUE(read_file(output) == left);
    EXPECT_TRUE(has_marker(output));

    child_result next = run_carray({path("data"), output, "next"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.standard_error,
              "carray: cut the unfinished declaration of a killed run from output data file " +
                  output + "\n");
    EXPECT_EQ(read_file(output), original_text + reference_declaration(data, "next"));
    EXPECT_FALSE(has_marker(output));
    child_result compiled = run_child(C_COMPILER, {"cc", "-x", "c", "-c", output, "-o", path("o")});
    EXPECT_EQ(compiled.status, 0) << compiled.standard_error;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedHeal, ::testing::Values(SIGTERM, SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A run killed outright just after its heal cut the text leaves the file at the marked length
// with the marker on: the next run puts the time back and takes the marker off. Its failure
// then shows the time it went back to.
TEST_F(StoppedHeal, AfterTheCutPutsTheTimeBack) {
    const std::string output = path("out.c");
    write_original(output);
    kill_a_run(output);
    ASSERT_EQ(truncate(output.c_str(), static_cast<off_t>(original_text.size())), 0);
    child_result next = run_carray({"/proc/self/mem", output, "next"});
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.standard_error, "carray: can't read input data file /proc/self/mem\n");
    EXPECT_EQ(read_file(output), original_text);
    expect_original_times(output, false);
    EXPECT_FALSE(has_marker(output));
}

// A run that ends, either way, takes its marker off.
class MarkerAfterTheRun : public TemporaryDirectoryTest,
                          public ::testing::WithParamInterface<bool> {};

TEST_P(MarkerAfterTheRun, IsGone) {
    const bool fails = GetParam();
    write_original(path("out.c"));
    write_file(path("data"), random_bytes(100000, 20));
    child_result result = run_carray({fails ? "/proc/self/mem" : path("data"), path("out.c"), "m"});
    EXPECT_EQ(result.status, fails ? 1 : 0);
    EXPECT_FALSE(has_marker(path("out.c")));
}

INSTANTIATE_TEST_SUITE_P(Runs, MarkerAfterTheRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "failed" : "successful");
                         });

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
