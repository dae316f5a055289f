#include "output_guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int stopping_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The one output of this process. The signal handler reads these only while `armed` is set,
// and they change only while it is not.
volatile sig_atomic_t armed = 0;
const char *guarded_path = nullptr;
int guard_descriptor = -1; // holds the lock; the stream writes through a duplicate of it
bool created_by_this_run = false;
bool locked = false;
off_t original_length = -1; // -1: a device or a pipe, which can't be cut back
bool remove_on_failure = false;

bool is_regular_file(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// Puts the output back as it was before this run. It calls only ftruncate and unlink, since it
// also runs in the signal handler. Without the lock another run may have appended since the
// length was measured, so nothing is cut: the file can't be restored then.
bool undo_append() {
    if (original_length < 0) {
        return true;
    }
    if (!locked || ftruncate(guard_descriptor, original_length) != 0) {
        return false;
    }
    return !remove_on_failure || unlink(guarded_path) == 0;
}

// Undoes the append if one is under way, then ends the process by the same signal, so the
// shell and the build tool see the run interrupted.
void stop_by_signal(int signal_number) {
    if (armed) {
        undo_append();
    }
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number); // delivered as soon as the handler returns
}

// A signal ignored at start (nohup, a background job) stays ignored.
void handle_stopping_signals() {
    struct sigaction action = {};
    action.sa_handler = stop_by_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : stopping_signals) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (int signal_number : stopping_signals) {
        struct sigaction inherited;
        if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

bool open_closed_standard_descriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", O_RDWR) != descriptor) {
            return false;
        }
    }
    return true;
}

// Opens `path` for appending and notes whether this open created the file. A dangling symbolic
// link, or a file removed between the two opens, is created without that note: it will be cut
// back on failure but not removed.
int open_for_appending(const char *path, bool *created) {
    int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    *created = descriptor >= 0;
    if (descriptor >= 0 || errno != EEXIST) {
        return descriptor;
    }
    descriptor = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (descriptor >= 0 || errno != ENOENT) {
        return descriptor;
    }
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// Waits until no other run appends to this file, so that declarations never interleave. False
// where the file system refuses locks; the run then goes on without one.
bool lock_exclusively(int descriptor) {
    int result;
    while ((result = flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

bool path_names_descriptor(const char *path, int descriptor) {
    struct stat opened, named;
    return fstat(descriptor, &opened) == 0 && stat(path, &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

bool prepare_guarded_run() {
    if (!open_closed_standard_descriptors()) {
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    handle_stopping_signals();
    return true;
}

FILE *open_locked_output(const char *output_file) {
    guarded_path = output_file;
    for (;;) {
        guard_descriptor = open_for_appending(output_file, &created_by_this_run);
        if (guard_descriptor < 0) {
            return nullptr;
        }
        locked = lock_exclusively(guard_descriptor);
        if (!locked || !is_regular_file(guard_descriptor) ||
            path_names_descriptor(output_file, guard_descriptor)) {
            break;
        }
        close(guard_descriptor); // removed or replaced while this run waited
    }
    int stream_descriptor = dup(guard_descriptor);
    return stream_descriptor < 0 ? nullptr : fdopen(stream_descriptor, "a");
}

void begin_guarded_append() {
    struct stat status;
    bool regular = fstat(guard_descriptor, &status) == 0 && S_ISREG(status.st_mode);
    original_length = regular ? status.st_size : -1;
    // Only a file this run created and found empty under the lock holds no one else's text.
    remove_on_failure = created_by_this_run && original_length == 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed = locked && regular;
}

bool end_guarded_append(bool failed) {
    bool restored = !failed || undo_append();
    armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    close(guard_descriptor); // releases the lock
    return restored;
}
