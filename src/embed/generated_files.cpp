#include "generated_files.h"
#include "ending_signals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char lock_suffix[] = ".carray-embed-lock";
const char temporary_suffix[] = ".carray-embed-new";

// A header, a source, a table's object and its depfile.
const size_t most_files = 4;

struct pending_file {
    std::string path;
    std::string temporary;
    FILE *stream = nullptr;
};

// The run's one set. The signal handler reads only the atomics below, which point into it.
struct generated_set {
    std::string lock_path;
    int lock = -1;
    bool locked = false; // false where the file system refuses locks: the run goes on without
    off_t record_length = 0;
    pending_file files[most_files];
    size_t count = 0;
};

generated_set set;
std::atomic<const char *> stopped_run_removes[most_files];
std::atomic<const char *> stopped_run_unlocks{nullptr};

void stop_by_signal(int signal_number) {
    for (std::atomic<const char *> &temporary : stopped_run_removes) {
        const char *path = temporary.load();
        if (path != nullptr) {
            unlink(path);
        }
    }
    const char *lock = stopped_run_unlocks.load();
    if (lock != nullptr) {
        unlink(lock);
    }
    end_by_signal(signal_number);
}

std::string hidden_name_beside(const std::string &path, const char *suffix) {
    size_t slash = path.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name) + suffix;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool path_names_descriptor(const std::string &path, int descriptor) {
    struct stat opened, named;
    return fstat(descriptor, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           same_file(opened, named);
}

bool is_regular_file(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Opens the lock, never through a link, and waits for it. A lock that the run before removed
// while this one waited is opened afresh.
bool open_lock(std::string *fault) {
    for (;;) {
        int descriptor =
            open(set.lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        struct stat status;
        if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            if (descriptor >= 0) {
                close(descriptor);
            }
            *fault = "can't lock " + set.lock_path + ": it is not carray-embed's lock";
            if (descriptor < 0 && errno != ELOOP) {
                *fault = "can't lock " + set.lock_path;
            }
            return false;
        }
        int result;
        while ((result = flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
        }
        set.lock = descriptor;
        set.locked = result == 0;
        if (!set.locked || path_names_descriptor(set.lock_path, descriptor)) {
            return true;
        }
        close(descriptor);
    }
}

// The temporaries that the lock's record names, each one of carray-embed's names ended by a NUL
// byte; false when the file holds anything else, which no run of carray-embed wrote.
bool read_record(std::vector<std::string> *temporaries) {
    std::string text;
    char block[4096];
    ssize_t count;
    while ((count = read(set.lock, block, sizeof block)) > 0) {
        text.append(block, static_cast<size_t>(count));
    }
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            return false;
        }
        temporaries->push_back(text.substr(start, end - start));
        if (temporaries->back().find(temporary_suffix) == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
    return count == 0;
}

// Removes what a run killed outright left, as its record names; a name that is no regular file
// now is left alone.
bool remove_killed_runs_temporaries(std::string *fault) {
    std::vector<std::string> temporaries;
    if (!read_record(&temporaries)) {
        *fault = "can't lock " + set.lock_path + ": it is not carray-embed's lock";
        return false;
    }
    for (const std::string &temporary : temporaries) {
        if (is_regular_file(temporary)) {
            unlink(temporary.c_str());
        }
    }
    if (!temporaries.empty() && ftruncate(set.lock, 0) != 0) {
        *fault = "can't lock " + set.lock_path;
        return false;
    }
    return true;
}

// Notes `temporary` in the lock's record before it is made, so that a kill at any point leaves
// no temporary that the next run doesn't know of.
bool record_temporary(const std::string &temporary) {
    const std::string entry = temporary + '\0';
    return pwrite(set.lock, entry.data(), entry.size(), set.record_length) ==
           static_cast<ssize_t>(entry.size());
}

// Creates a new temporary for `path`: the first of its names that nothing takes yet.
int create_temporary(const std::string &path, std::string *temporary) {
    const std::string first = hidden_name_beside(path, temporary_suffix);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        *temporary = attempt == 1 ? first : first + "-" + std::to_string(attempt);
        if (!record_temporary(*temporary)) {
            return -1;
        }
        int descriptor =
            open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            set.record_length += static_cast<off_t>(temporary->size() + 1);
            return descriptor;
        }
        const int error = errno;
        if (ftruncate(set.lock, set.record_length) != 0 || error != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool same_contents(const std::string &first, const std::string &second) {
    FILE *a = fopen(first.c_str(), "rb");
    FILE *b = fopen(second.c_str(), "rb");
    bool same = a != nullptr && b != nullptr;
    static char block_a[64 * 1024], block_b[64 * 1024];
    while (same) {
        size_t count_a = fread(block_a, 1, sizeof block_a, a);
        size_t count_b = fread(block_b, 1, sizeof block_b, b);
        same = count_a == count_b && memcmp(block_a, block_b, count_a) == 0 && !ferror(a) &&
               !ferror(b);
        if (count_a == 0) {
            break;
        }
    }
    if (a != nullptr) {
        fclose(a);
    }
    if (b != nullptr) {
        fclose(b);
    }
    return same;
}

void forget_temporary(size_t index) {
    stopped_run_removes[index] = nullptr;
    set.files[index].temporary.clear();
}

void remove_temporary(size_t index) {
    pending_file &file = set.files[index];
    if (file.stream != nullptr) {
        fclose(file.stream);
        file.stream = nullptr;
    }
    if (!file.temporary.empty()) {
        unlink(file.temporary.c_str());
        forget_temporary(index);
    }
}

// The lock goes last, and with it its record: nothing of this run is left for the next.
void release_lock() {
    if (set.lock < 0) {
        return;
    }
    // The handler forgets the lock first, so that it can't remove one that another run made
    // after this one's was gone.
    stopped_run_unlocks = nullptr;
    if (set.locked && path_names_descriptor(set.lock_path, set.lock)) {
        unlink(set.lock_path.c_str());
    }
    close(set.lock);
    set.lock = -1;
    set.count = 0;
}

// Makes `directory` and its parents, as `mkdir -p` does.
bool make_directories(const std::string &directory) {
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        std::string part = directory.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status;
    return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

void remove_generated_files_when_stopped() {
    catch_ending_signals(stop_by_signal);
}

bool lock_generated_files(const std::string &output_dir, const std::string &name,
                          std::string *fault) {
    if (!make_directories(output_dir)) {
        *fault = "can't make output directory " + output_dir;
        return false;
    }
    set.lock_path = output_dir + "/." + name + lock_suffix;
    if (!open_lock(fault)) {
        return false;
    }
    // Without the lock a record may be a live run's. A run stopped while it cleans up leaves
    // the lock and its record to the next.
    if (set.locked && !remove_killed_runs_temporaries(fault)) {
        close(set.lock); // someone else's file, which stays
        set.lock = -1;
        return false;
    }
    if (set.locked) {
        stopped_run_unlocks = set.lock_path.c_str();
    }
    set.record_length = 0;
    return true;
}

FILE *begin_generated_file(const std::string &path) {
    if (set.count == most_files) {
        return nullptr;
    }
    const size_t index = set.count;
    pending_file &file = set.files[index];
    file.path = path;
    // Made and noted for the handler at once: a signal between the two would leave a temporary
    // that no one removes, or have the handler remove a name that this run did not make.
    sigset_t previous = hold_off_ending_signals();
    int descriptor = create_temporary(path, &file.temporary);
    if (descriptor >= 0) {
        stopped_run_removes[index] = file.temporary.c_str();
        ++set.count;
    }
    allow_ending_signals(previous);
    if (descriptor < 0) {
        file.temporary.clear();
        return nullptr;
    }
    file.stream = fdopen(descriptor, "wb");
    if (file.stream == nullptr) {
        close(descriptor);
        remove_temporary(index);
    }
    return file.stream;
}

bool finish_generated_files(std::string *failed) {
    bool whole = true;
    for (size_t i = 0; i < set.count && whole; ++i) {
        pending_file &file = set.files[i];
        bool written = fflush(file.stream) == 0 && !ferror(file.stream);
        whole = fclose(file.stream) == 0 && written;
        file.stream = nullptr;
        if (!whole) {
            *failed = file.path;
        }
    }
    // A file that keeps its text keeps its time too.
    for (size_t i = 0; i < set.count && whole; ++i) {
        pending_file &file = set.files[i];
        if (is_regular_file(file.path) && same_contents(file.temporary, file.path)) {
            remove_temporary(i);
        }
    }
    sigset_t previous = hold_off_ending_signals();
    for (size_t i = 0; i < set.count && whole; ++i) {
        pending_file &file = set.files[i];
        if (file.temporary.empty()) {
            continue;
        }
        whole = rename(file.temporary.c_str(), file.path.c_str()) == 0;
        if (whole) {
            forget_temporary(i);
        } else {
            *failed = file.path;
        }
    }
    abandon_generated_files();
    allow_ending_signals(previous);
    return whole;
}

void abandon_generated_files() {
    for (size_t i = 0; i < set.count; ++i) {
        remove_temporary(i);
    }
    release_lock();
}
