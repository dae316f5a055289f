/*
 * Runs the carray program as a child process and compares what it leaves behind: exit status, both
 * output streams and the files in the test's directory. A test typically writes its data file,
 * starts the program, and hands the child_result to expect_success or expect_failure. Tests that
 * redirect, limit or close descriptors pass a child_options along with the arguments. The
 * parameterized suites keep their variations in rows or plain values, and one test body serves
 * them all.
 */
#include "test_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const char usage[] = "usage: carray <data_file> <output_file.c> <data_name>\n";
// Each entry ends in a comma and a blank, the last one too, and an empty line stands before the
// closing brace. Tests compare against this text byte for byte, so a change in carray's spacing
// shows up here first.
const char abc_declaration[] = "unsigned char abc[] = { \n0x61, 0x62, 0x63, \n\n};\n";

// Compares both streams whole: an extra diagnostic line fails the check, and so does a "Done"
// printed before the error.
void expect_failure(const child_result &result, const std::string &message) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, message);
    EXPECT_EQ(result.standard_output, "");
}

// Fits only runs whose standard output is separate from the output file; where they are the same,
// "Done" is not expected.
void expect_success(const child_result &result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, "Done\n");
}

using CommandLine = TemporaryDirectoryTest;

TEST_F(CommandLine, AppendsTheDeclarationAndSaysDone) {
    write_file(path("data"), "abc");
    expect_success(run_carray({path("data"), path("out.c"), "abc"}));
    EXPECT_EQ(read_file(path("out.c")), abc_declaration);
    // Read back to show that the run left its input as it was.
    EXPECT_EQ(read_file(path("data")), "abc");
}

TEST_F(CommandLine, SecondRunAppendsAfterTheFirst) {
    write_file(path("data"), "abc");
    // The explicit length keeps both bytes: without it the string would end at the leading NUL and
    // be empty.
    write_file(path("more"), std::string("\x00\xff", 2));
    expect_success(run_carray({path("data"), path("out.c"), "abc"}));
    expect_success(run_carray({path("more"), path("out.c"), "more"}));
    EXPECT_EQ(read_file(path("out.c")),
              std::string(abc_declaration) + "unsigned char more[] = { \n0x00, 0xff, \n\n};\n");
}

TEST_F(CommandLine, AppendsRightAfterALastLineWithoutLineFeed) {
    write_file(path("data"), "abc");
    write_file(path("out.c"), "int x;");
    expect_success(run_carray({path("data"), path("out.c"), "abc"}));
    // No line feed is put between the old text and the declaration, so "int x;" and "unsigned
    // char" share a line.
    EXPECT_EQ(read_file(path("out.c")), std::string("int x;") + abc_declaration);
}

TEST_F(CommandLine, IgnoresArgumentsAfterTheThird) {
    write_file(path("data"), "abc");
    // One extra argument is a path and one looks like an option. A run that took the path for an
    // output file would create it, which the last check would find.
    expect_success(run_carray({path("data"), path("out.c"), "abc", path("extra"), "-x"}));
    EXPECT_EQ(read_file(path("out.c")), abc_declaration);
    EXPECT_FALSE(file_exists(path("extra")));
}

// The run starts inside the test's directory so that the argument can be a bare "-". A longer path
// ending in a hyphen could not be mistaken for standard input, and would prove nothing.
TEST_F(CommandLine, ReadsAFileNamedHyphen) {
    write_file(path("-"), "abc");
    child_options in_directory;
    in_directory.working_directory = directory;
    expect_success(run_carray({"-", "out.c", "abc"}, in_directory));
    EXPECT_EQ(read_file(path("out.c")), abc_declaration);
}

TEST_F(CommandLine, KeepsUnusualNamesAsGiven) {
    write_file(path("data"), "A");
    // Names go into the declaration unchecked, even where no compiler would accept them. "%s%n"
    // would come out changed, or worse, if the name were ever used as a printf format.
    for (const char *name : {"ns::blob", "const blob", "a$b", "d\xc3\xa4ta", "%s%n"}) {
        expect_success(run_carray({path("data"), path(std::string("out") + ".c"), name}));
    }
    // All five runs append to one out.c, so the declarations stand in the order of the list, each
    // with the single byte 'A', 0x41.
    EXPECT_EQ(read_file(path("out.c")), "unsigned char ns::blob[] = { \n0x41, \n\n};\n"
                                        "unsigned char const blob[] = { \n0x41, \n\n};\n"
                                        "unsigned char a$b[] = { \n0x41, \n\n};\n"
                                        "unsigned char d\xc3\xa4ta[] = { \n0x41, \n\n};\n"
                                        "unsigned char %s%n[] = { \n0x41, \n\n};\n");
}

TEST_F(CommandLine, UsesTheInvocationNameAsGiven) {
    // Calls run_child directly because the invocation name must differ from the program's path.
    // The usage line has to repeat it whole, with its directory and its blank.
    child_result result = run_child(CARRAY_BINARY, {"./tools/my carray", "only-one"});
    expect_failure(result, "usage: ./tools/my carray <data_file> <output_file.c> <data_name>\n");
}

// Too few arguments: the usage line, and no file is touched or created.
class TooFewArguments : public TemporaryDirectoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(TooFewArguments, PrintsUsage) {
    write_file(path("data"), "abc");
    std::vector<std::string> all = {path("data"), path("out.c")};
    // Takes the first GetParam() of the two paths: 0 gives no argument, 1 the data file, 2 the
    // data file and the output file.
    std::vector<std::string> given(all.begin(), all.begin() + GetParam());
    expect_failure(run_carray(given), usage);
    // With two arguments the output file is already named, yet out.c must not appear.
    EXPECT_EQ(entries(), std::vector<std::string>{"data"});
}

INSTANTIATE_TEST_SUITE_P(Counts, TooFewArguments, ::testing::Values(0, 1, 2));

// Failures found before anything is written: one message, status 1, no file created or changed.
struct early_failure_case {
    const char *label;
    // Called with the test's directory before the run, to put the files of the case in place.
    void (*prepare)(const std::string &directory);
    const char *data_file;   // relative to the test's directory
    const char *output_file; // likewise
    const char *data_name;
    const char *message_format; // filled with the invocation name and the path concerned
    // Chooses the path for the format's second %s: the output file when true, the data file when
    // false.
    bool message_names_output;
    // Compared as the full list, so an output file that the run created by mistake makes the case
    // fail.
    std::vector<std::string> entries_after; // the test directory's contents afterwards
};

// The test calls prepare without checking for null, so a case that needs no files still needs a
// function.
void make_nothing(const std::string &) {}

void make_data(const std::string &directory) {
    write_file(directory + "/data", "abc");
}

// These helpers return void because ASSERT_EQ leaves its function with a plain return.
void make_directory_as_data(const std::string &directory) {
    ASSERT_EQ(mkdir((directory + "/data").c_str(), 0755), 0);
}

void make_directory_as_output(const std::string &directory) {
    make_data(directory);
    ASSERT_EQ(mkdir((directory + "/out.c").c_str(), 0755), 0);
}

// The target is relative, so it is resolved from the link's own directory and not from the working
// directory of the run.
void make_symbolic_link_to_data(const std::string &directory) {
    make_data(directory);
    ASSERT_EQ(symlink("data", (directory + "/link").c_str()), 0);
}

// A hard link has no target to follow: both names are the same inode. Comparing paths, even
// resolved ones, can't tell that the files are one.
void make_hard_link_to_data(const std::string &directory) {
    make_data(directory);
    ASSERT_EQ(link((directory + "/data").c_str(), (directory + "/link").c_str()), 0);
}

// GoogleTest finds this by argument-dependent lookup and prints the label where it would otherwise
// dump the struct's bytes.
void PrintTo(const early_failure_case &c, std::ostream *stream) {
    *stream << c.label;
}

class EarlyFailure : public TemporaryDirectoryTest,
                     public ::testing::WithParamInterface<early_failure_case> {};

TEST_P(EarlyFailure, ReportsAndWritesNothing) {
    const early_failure_case &c = GetParam();
    c.prepare(directory);
    std::string data_file = path(c.data_file);
    std::string output_file = path(c.output_file);
    child_result result = run_carray({data_file, output_file, c.data_name});

    char message[4096];
    // The format for an empty data name has a single %s; snprintf ignores the path left over.
    snprintf(message, sizeof message, c.message_format, "carray",
             (c.message_names_output ? output_file : data_file).c_str());
    expect_failure(result, message);
    EXPECT_EQ(entries(), c.entries_after);
    struct stat status;
    // In some cases the data file is missing or a directory, so only a regular one is read back.
    // Where the output is the data file or a link to it, this is the check that nothing was
    // appended to the data.
    if (stat(data_file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        EXPECT_EQ(read_file(data_file), "abc");
    }
}

// Rows follow the order of the struct's fields. The last one lists what prepare made and nothing
// else, so {} means that the directory must still be empty.
const early_failure_case early_failure_cases[] = {
    {"missing_data_file",
     make_nothing,
     "absent",
     "out.c",
     "abc",
     "%s: can't open input data file %s\n",
     false,
     {}},
    {"data_file_is_a_directory",
     make_directory_as_data,
     "data",
     "out.c",
     "abc",
     "%s: can't open input data file %s\n",
     false,
     {"data"}},
    {"output_directory_missing",
     make_data,
     "data",
     "no/such/out.c",
     "abc",
     "%s: can't open output data file %s\n",
     true,
     {"data"}},
    {"output_is_a_directory",
     make_directory_as_output,
     "data",
     "out.c",
     "abc",
     "%s: can't open output data file %s\n",
     true,
     {"data", "out.c"}},
    {"empty_data_name",
     make_data,
     "data",
     "out.c",
     "",
     "%s: can't use an empty data name\n",
     false,
     {"data"}},
    {"output_is_the_data_file",
     make_data,
     "data",
     "data",
     "abc",
     "%s: output data file is the input data file %s\n",
     true,
     {"data"}},
    {"output_is_a_symbolic_link_to_the_data_file",
     make_symbolic_link_to_data,
     "data",
     "link",
     "abc",
     "%s: output data file is the input data file %s\n",
     true,
     {"data", "link"}},
    {"output_is_a_hard_link_to_the_data_file",
     make_hard_link_to_data,
     "data",
     "link",
     "abc",
     "%s: output data file is the input data file %s\n",
     true,
     {"data", "link"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EarlyFailure, ::testing::ValuesIn(early_failure_cases),
                         case_label());

// Failures found while or after writing: they must never be reported as success.
using LateFailure = TemporaryDirectoryTest;

TEST_F(LateFailure, ReadErrorIsReported) {
    // /proc/self/mem opens, but reading at offset 0 (never mapped) fails with an I/O error.
    child_result result = run_carray({"/proc/self/mem", path("out.c"), "mem"});
    expect_failure(result, "carray: can't read input data file /proc/self/mem\n");
}

TEST_F(LateFailure, WriteErrorOnAFullDeviceIsReported) {
    // 100000 bytes become 600000 characters of entries and 12500 line feeds, far more than a
    // stream usually buffers, so the error comes up while data is still being written.
    // WriteErrorOnTheLastSmallFlushIsReported covers the other end.
    write_file(path("data"), random_bytes(100000, 1));
    child_result result = run_carray({path("data"), "/dev/full", "full"});
    expect_failure(result, "carray: can't write output data file /dev/full\n");
}

// The output file is whole and stays, but a success that can't be reported is no success.
TEST_F(LateFailure, DoneThatCantBeWrittenIsAFailure) {
    write_file(path("data"), "abc");
    child_options full;
    // Only standard output goes to the full device, where every write fails for lack of space;
    // out.c is written normally.
    full.standard_output_file = "/dev/full";
    child_result result = run_carray({path("data"), path("out.c"), "abc"}, full);
    expect_failure(result, "carray: can't write Done to standard output\n");
    EXPECT_EQ(read_file(path("out.c")), reference_declaration("abc", "abc"));
}

TEST_F(LateFailure, WriteErrorWhenTheFileReachesItsSizeLimitIsReported) {
    write_file(path("data"), random_bytes(100000, 2));
    child_options limited;
    // The limit is far below the 612500 characters of data lines. Writing past a process's file
    // size limit raises SIGXFSZ, which kills by default, so the expected message and status 1 also
    // require that the run outlives the signal.
    limited.file_size_limit = 4096;
    child_result result = run_carray({path("data"), path("out.c"), "big"}, limited);
    expect_failure(result, "carray: can't write output data file " + path("out.c") + "\n");
}

TEST_F(LateFailure, ReadErrorLeavesTheDeclarationOpen) {
    // Into a pipe nothing can be cut back: whatever reads it must not get a whole declaration.
    child_result result = run_carray({"/proc/self/mem", "/dev/stdout", "mem"});
    // The fields are checked one by one because expect_failure wants an empty standard output, and
    // here the opening line has already gone out.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray: can't read input data file /proc/self/mem\n");
    // Without the closing "};" a compiler refuses what the pipe's reader got, so the cut can't
    // pass for a complete array.
    EXPECT_EQ(result.standard_output, "unsigned char mem[] = { \n");
}

TEST_F(LateFailure, PipeClosedByItsReaderIsAWriteError) {
    // Two million bytes make over twelve million characters, more than a pipe holds, so the child
    // is still writing when its reader goes away.
    write_file(path("data"), random_bytes(2000000, 3));
    child_process child = start_child(CARRAY_BINARY, {"carray", path("data"), "/dev/stdout", "x"});
    char start[10];
    // Waiting for the first ten bytes makes sure that the child has opened the pipe and begun to
    // write before it is closed.
    ASSERT_EQ(read(child.standard_output, start, sizeof start), static_cast<ssize_t>(sizeof start));
    close(child.standard_output);
    // Keeps the stale descriptor number out of the struct that wait_for_child is given.
    child.standard_output = -1;
    child_result result = wait_for_child(child);
    // A write to a pipe without a reader raises SIGPIPE, which kills by default. Zero here means
    // that the run ended by itself and could report the error.
    EXPECT_EQ(result.signal, 0);
    expect_failure(result, "carray: can't write output data file /dev/stdout\n");
}

TEST_F(LateFailure, WriteErrorOnTheLastSmallFlushIsReported) {
    // The whole declaration fits the stream's buffer: only the final flush can fail.
    write_file(path("data"), "abc");
    child_result result = run_carray({path("data"), "/dev/full", "abc"});
    expect_failure(result, "carray: can't write output data file /dev/full\n");
}

// A pseudo-terminal in raw mode, so that what lands on it reads back byte for byte.
struct terminal {
    int controller = -1;
    int device = -1; // kept open, so the terminal stays up after the run closes it
    std::string path;
};

// The order matters: the device side can be opened only after grantpt and unlockpt have succeeded
// on the controller.
bool open_raw_terminal(terminal &opened) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, and
    // O_CLOEXEC keeps this descriptor out of the programs it executes.
    opened.controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (opened.controller < 0 || grantpt(opened.controller) != 0 ||
        unlockpt(opened.controller) != 0 || ptsname(opened.controller) == nullptr) {
        return false;
    }
    // Copied at once, since ptsname returns a buffer that a later call may overwrite.
    opened.path = ptsname(opened.controller);
    opened.device = open(opened.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios mode;
    if (opened.device < 0 || tcgetattr(opened.device, &mode) != 0) {
        return false;
    }
    // In the usual mode a terminal sends each line feed as carriage return and line feed, and the
    // text read back would differ from abc_declaration.
    cfmakeraw(&mode);
    return tcsetattr(opened.device, TCSANOW, &mode) == 0;
}

// Collects text until none arrives for 100 milliseconds. A pause has to mark the end, because the
// device side stays open and the controller sees no end of file.
std::string read_available(int descriptor) {
    std::string text;
    char buffer[4096];
    struct pollfd readable = {descriptor, POLLIN, 0};
    // A timeout gives 0 and an error a negative count; both end the loop. POLLIN is tested too,
    // since poll also returns for a hangup with nothing to read.
    while (poll(&readable, 1, 100) > 0 && (readable.revents & POLLIN)) {
        ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

// When standard output is the output itself, the declaration is all the run writes there:
// "Done" would land after it and break it.
enum standard_output_kind {
    pipe_as_dev_stdout,
    file_as_dev_stdout,
    file_appending_as_dev_stdout,
    // Names the redirected file by its own path, so the name alone doesn't tell that it is
    // standard output.
    file_appending_by_path,
    terminal_as_dev_stdout
};

struct standard_output_case {
    const char *label;
    standard_output_kind kind;
};

void PrintTo(const standard_output_case &c, std::ostream *stream) {
    *stream << c.label;
}

class StandardOutputAsOutput : public TemporaryDirectoryTest,
                               public ::testing::WithParamInterface<standard_output_case> {};

TEST_P(StandardOutputAsOutput, GetsTheDeclarationAndNoDone) {
    const std::string original = "int original;\n";
    write_file(path("data"), "abc");
    write_file(path("out.c"), original);
    child_options redirected;
    // Holds for the first three kinds; the other two put the path of the file or terminal in its
    // place.
    std::string output_file = "/dev/stdout";
    terminal pty;
    switch (GetParam().kind) {
    case pipe_as_dev_stdout:
        break;
    case file_as_dev_stdout:
    case file_appending_as_dev_stdout:
        redirected.standard_output_file = path("out.c");
        // Without O_APPEND the descriptor starts at the beginning of the file, yet the old text
        // must survive in both cases: the run itself has to write at the end.
        redirected.standard_output_flags = GetParam().kind == file_as_dev_stdout ? 0 : O_APPEND;
        break;
    case file_appending_by_path:
        redirected.standard_output_file = output_file = path("out.c");
        redirected.standard_output_flags = O_APPEND;
        break;
    case terminal_as_dev_stdout:
        ASSERT_TRUE(open_raw_terminal(pty));
        redirected.standard_output_file = output_file = pty.path;
        break;
    }
    child_result result = run_carray({path("data"), output_file, "abc"}, redirected);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    if (GetParam().kind == pipe_as_dev_stdout) {
        EXPECT_EQ(result.standard_output, abc_declaration);
    } else if (GetParam().kind == terminal_as_dev_stdout) {
        // Read after the run has ended, while pty.device still holds the terminal open.
        EXPECT_EQ(read_available(pty.controller), abc_declaration);
        close(pty.device);
        close(pty.controller);
    } else {
        EXPECT_EQ(read_file(path("out.c")), original + abc_declaration);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, StandardOutputAsOutput,
    ::testing::Values(standard_output_case{"pipe", pipe_as_dev_stdout},
                      standard_output_case{"file", file_as_dev_stdout},
                      standard_output_case{"file_appending", file_appending_as_dev_stdout},
                      standard_output_case{"file_appending_by_path", file_appending_by_path},
                      standard_output_case{"terminal", terminal_as_dev_stdout}),
    case_label());

// Nothing read from a character device is what was written to it, so it may be both files.
TEST_F(CommandLine, NullDeviceAsBothFilesIsNoError) {
    expect_success(run_carray({"/dev/null", "/dev/null", "abc"}));
}

// Started with standard descriptors closed, carray must not open a file on one of them, where a
// message or "Done" would land in it.
struct closed_descriptors_case {
    const char *label;
    std::vector<int> closed;
    const char *output_file;
    const char *expected_output; // the output file's contents afterwards
    int expected_status;
};

void PrintTo(const closed_descriptors_case &c, std::ostream *stream) {
    *stream << c.label;
}

class ClosedDescriptors : public TemporaryDirectoryTest,
                          public ::testing::WithParamInterface<closed_descriptors_case> {};

// open returns the lowest free number. With 0, 1 and 2 closed, a careless run would get 0 for the
// data file and 1 for out.c, and "Done", written to 1, would land behind the declaration.
TEST_P(ClosedDescriptors, LeaveTheFilesClean) {
    write_file(path("data"), "abc");
    child_options closed;
    closed.closed_descriptors = GetParam().closed;
    child_result result = run_carray({path("data"), path(GetParam().output_file), "abc"}, closed);
    EXPECT_EQ(read_file(path(GetParam().output_file)), GetParam().expected_output);
    EXPECT_EQ(read_file(path("data")), "abc");
    // With standard error closed in both cases, the status is the only report left to check.
    EXPECT_EQ(result.status, GetParam().expected_status);
}

// The second case names the data file as its own output with 1 and 2 closed. The refusal must end
// in status 1, and its message must not be written into the data.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedDescriptors,
    ::testing::Values(
        closed_descriptors_case{"all_closed_success", {0, 1, 2}, "out.c", abc_declaration, 0},
        closed_descriptors_case{"output_and_error_closed_failure", {1, 2}, "data", "abc", 1}),
    case_label());

} // namespace
