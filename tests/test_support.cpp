/*
 * Runs programs as child processes, captures what they write and how they end, and supplies the
 * files, ports, user account and scratch folder that tests need around them. A run goes from
 * start_child, which forks and lets exec_child prepare and replace the child, to wait_for_child,
 * which empties the pipes and then reaps the process. Setup that fails inside the child shows up
 * as exit status 127, while a failed pipe or fork is recorded as a test failure in the parent. The
 * fixture's SetUp has to run before its path helpers, which build on the directory it creates.
 */
#include "test_support.h"
#include "digest_cache.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A file that can't be opened reads as an empty string, so a caller can't tell it from an empty
// file.
std::string read_file(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

void write_file(const std::string &path, const std::string &contents) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << contents;
    // ASSERT_TRUE returns from this function only: the caller runs on with the failure recorded.
    ASSERT_TRUE(stream.good()) << "can't write " << path;
}

// Doesn't follow links, so a symbolic link whose target is gone still counts as existing.
bool file_exists(const std::string &path) {
    return std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found;
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere; a library
// distribution in place of the mask could differ between implementations.
std::string random_bytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

std::string reference_declaration(const std::string &data, const std::string &name) {
    std::string text = "unsigned char " + name + "[] = { \n";
    for (size_t i = 0; i < data.size(); ++i) {
        char entry[8];
        // Six characters and the terminator fit in the 8 bytes. Without the cast, a negative char
        // such as 0xff would be widened to 0xffffffff and cut short.
        snprintf(entry, sizeof entry, "0x%02x, ", static_cast<unsigned char>(data[i]));
        text += entry;
        // Breaks after every eighth byte and after the last: 9 bytes give lines of 8 and 1, and 8
        // bytes give one line with a single break.
        if (i % 8 == 7 || i + 1 == data.size()) {
            text += '\n';
        }
    }
    return text + "\n};\n";
}

// Reads both pipes to their ends, as the child writes them, so neither can fill up.
static void drain_pipes(child_process &child, child_result &result) {
    struct pollfd pipes[2] = {{child.standard_output, POLLIN, 0},
                              {child.standard_error, POLLIN, 0}};
    std::string *targets[2] = {&result.standard_output, &result.standard_error};
    int open_pipes = (child.standard_output >= 0) + (child.standard_error >= 0);
    while (open_pipes > 0 && poll(pipes, 2, -1) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (pipes[i].fd < 0 || pipes[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t count = read(pipes[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                targets[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // End of file or a real read error retires the pipe; an interrupted read is tried
                // again on the next round. poll skips negative descriptors, so the other pipe can
                // go on alone.
                close(pipes[i].fd);
                pipes[i].fd = -1;
                --open_pipes;
            }
        }
    }
}

// What a shell gives a foreground command, whatever the test process itself inherited.
static void reset_signals(const std::vector<int> &ignored_signals) {
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        signal(signal_number, SIG_DFL); // fails, harmlessly, where it can't be set
    }
    for (int signal_number : ignored_signals) {
        signal(signal_number, SIG_IGN); // an ignored signal stays ignored across exec
    }
    // The signal mask also survives exec, so a signal blocked in the test process would stay
    // blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Sets the soft and hard limits together, so an unprivileged program can't raise its own limit
// again.
static bool set_limit(int resource, rlim_t value) {
    struct rlimit limit = {value, value};
    return setrlimit(resource, &limit) == 0;
}

// Replaces the pipe that start_child put on standard output, so the captured output stays empty
// when a file is named. The mode 0666 matters only if the caller's flags include O_CREAT.
static bool redirect_standard_output(const child_options &options) {
    if (options.standard_output_file.empty()) {
        return true;
    }
    int file =
        open(options.standard_output_file.c_str(), O_WRONLY | options.standard_output_flags, 0666);
    return file >= 0 && dup2(file, STDOUT_FILENO) == STDOUT_FILENO && close(file) == 0;
}

// Runs between fork and exec, and leaves with _exit so that the parent's exit handlers don't run a
// second time in the child. The working directory changes first, so a relative output file or
// program path is resolved from there.
[[noreturn]] static void exec_child(const std::string &program,
                                    const std::vector<std::string> &arguments,
                                    const child_options &options) {
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
        _exit(127);
    }
    reset_signals(options.ignored_signals);
    bool limited = (options.file_size_limit == RLIM_INFINITY ||
                    set_limit(RLIMIT_FSIZE, options.file_size_limit)) &&
                   (options.descriptor_limit == RLIM_INFINITY ||
                    set_limit(RLIMIT_NOFILE, options.descriptor_limit));
    if (!limited || !set_limit(RLIMIT_CORE, 0) || !redirect_standard_output(options)) {
        _exit(127);
    }
    // Groups go before the user, because setuid gives up the privilege that the other two calls
    // need. The output file is already open by now, with the original user's rights.
    if (options.user != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(options.group) != 0 || setuid(options.user) != 0)) {
        _exit(127);
    }
    for (const std::string &entry : options.environment) {
        putenv(const_cast<char *>(entry.c_str())); // the strings outlive the exec
    }
    for (int descriptor : options.closed_descriptors) {
        close(descriptor);
    }
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// The program must be a path, as execv doesn't search PATH; the arguments include argv[0].
child_process start_child(const std::string &program, const std::vector<std::string> &arguments,
                          const child_options &options) {
    child_process child = {-1, -1, -1};
    int output_pipe[2], error_pipe[2];
    // dup2 clears close-on-exec on its copies, so the program keeps just descriptors 1 and 2 and
    // the original pipe ends vanish at exec.
    if (pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "can't make pipes";
        return child;
    }
    // Empties the stdio buffers first, so the child doesn't inherit pending output that could be
    // written twice.
    fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        dup2(output_pipe[1], STDOUT_FILENO);
        dup2(error_pipe[1], STDERR_FILENO);
        exec_child(program, arguments, options);
    }
    if (child.pid < 0) {
        ADD_FAILURE() << "fork failed";
    }
    // The parent must drop its write ends, or drain_pipes would never see end of file.
    close(output_pipe[1]);
    close(error_pipe[1]);
    child.standard_output = output_pipe[0];
    child.standard_error = error_pipe[0];
    return child;
}

// Drains before waiting, since a child blocked on a full pipe would never exit. An exit with 3
// gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9; a child that never
// started gives -1 and 0.
child_result wait_for_child(child_process child) {
    child_result result = {-1, 0, "", ""};
    drain_pipes(child, result);
    int status = 0;
    if (child.pid > 0 && waitpid(child.pid, &status, 0) == child.pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

child_result run_child(const std::string &program, const std::vector<std::string> &arguments,
                       const child_options &options) {
    return wait_for_child(start_child(program, arguments, options));
}

child_result run_carray(const std::vector<std::string> &arguments, const child_options &options) {
    std::vector<std::string> argv = {"carray"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(CARRAY_BINARY, argv, options);
}

child_result run_carray_embed(const std::vector<std::string> &arguments,
                              const child_options &options) {
    // timeout ends a run that hangs past 60 seconds and then exits with 124 itself, so a stuck
    // program fails its test without stalling the suite.
    std::vector<std::string> argv = {"timeout", "60", CARRAY_EMBED_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child("/usr/bin/timeout", argv, options);
}

bool other_user(test_user *user, std::string *why) {
    static const char name[] = "carray-test-other";
    if (geteuid() != 0) {
        *why = "only root can act as another user";
        return false;
    }
    if (getpwnam(name) == nullptr) {
        // Two test processes may both find it missing: the second's useradd fails, harmlessly.
        child_result made =
            run_child("/usr/sbin/useradd", {"useradd", "--system", "--no-create-home", "--shell",
                                            "/usr/sbin/nologin", name});
        (void)made;
    }
    // This second lookup decides the outcome, whichever process created the account.
    const struct passwd *entry = getpwnam(name);
    if (entry == nullptr) {
        *why = std::string("can't make the user ") + name;
        return false;
    }
    user->uid = entry->pw_uid;
    user->gid = entry->pw_gid;
    return true;
}

// Sleeps longer than one coarsest_tick, so a clock that steps at least that often reads later
// afterwards.
void wait_out_the_clock_tick() {
    std::this_thread::sleep_for(std::chrono::nanoseconds(coarsest_tick) +
                                std::chrono::milliseconds(100));
}

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. Closing the
// listener releases it, so it should be used soon, before another process takes it.
int free_loopback_port() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    close(listener);
    return ntohs(address.sin_port);
}

// True means that something is listening: the kernel completes the connection even before the
// server calls accept. The server then sees one connection that closes without sending data.
bool accepts_connections(int port) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(client);
    return connected;
}

void TemporaryDirectoryTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "carray-test-XXXXXX").string();
    // mkdtemp fills in the X characters in place. The member is set only after success, so
    // TearDown finds it empty when this fails and removes nothing.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
}

void TemporaryDirectoryTest::TearDown() {
    if (!directory.empty()) {
        std::filesystem::remove_all(directory);
    }
}

std::string TemporaryDirectoryTest::path(const std::string &name) const {
    return directory + "/" + name;
}

// Not recursive. The names are sorted because directory_iterator promises no order; an empty name
// lists the test's own directory.
std::vector<std::string> TemporaryDirectoryTest::entries(const std::string &name) const {
    std::vector<std::string> names;
    for (const auto &entry :
         std::filesystem::directory_iterator(name.empty() ? directory : path(name))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string TemporaryDirectoryTest::filled(std::string text) const {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, directory);
        // Steps past the inserted text, so an @ in the directory's own name isn't replaced again
        // without end. With /tmp/x, "@/a @/b" becomes "/tmp/x/a /tmp/x/b".
        at += directory.size();
    }
    return text;
}

// Gives the first tool not found in /usr/bin, whatever PATH says, or an empty string when all are
// there.
std::string missing_tool(const std::vector<std::string> &tools) {
    for (const std::string &tool : tools) {
        if (!file_exists("/usr/bin/" + tool)) {
            return tool;
        }
    }
    return "";
}
