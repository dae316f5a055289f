#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

std::string read_file(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

void write_file(const std::string &path, const std::string &contents) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << contents;
    ASSERT_TRUE(stream.good()) << "can't write " << path;
}

bool file_exists(const std::string &path) {
    return std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found;
}

std::string random_bytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

static std::string read_stream(FILE *stream) {
    std::string contents;
    rewind(stream);
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, stream)) > 0) {
        contents.append(buffer, count);
    }
    fclose(stream);
    return contents;
}

[[noreturn]] static void exec_child(const std::string &program,
                                    const std::vector<std::string> &arguments,
                                    const child_options &options) {
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
        _exit(127);
    }
    if (options.file_size_limit != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN); // an ignored signal stays ignored across exec
        struct rlimit limit = {options.file_size_limit, options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(127);
        }
    }
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

child_process start_child(const std::string &program, const std::vector<std::string> &arguments,
                          const child_options &options) {
    child_process child = {-1, tmpfile(), tmpfile()};
    if (child.standard_output == nullptr || child.standard_error == nullptr) {
        ADD_FAILURE() << "can't make capture files";
        return child;
    }
    fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        dup2(fileno(child.standard_output), STDOUT_FILENO);
        dup2(fileno(child.standard_error), STDERR_FILENO);
        exec_child(program, arguments, options);
    }
    if (child.pid < 0) {
        ADD_FAILURE() << "fork failed";
    }
    return child;
}

child_result wait_for_child(child_process child) {
    child_result result = {-1, "", ""};
    int status = 0;
    if (child.pid > 0 && waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    if (child.standard_output != nullptr) {
        result.standard_output = read_stream(child.standard_output);
    }
    if (child.standard_error != nullptr) {
        result.standard_error = read_stream(child.standard_error);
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

void TemporaryDirectoryTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "carray-test-XXXXXX").string();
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

std::vector<std::string> TemporaryDirectoryTest::entries() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
