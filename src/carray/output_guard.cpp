#include "output_guard.h"
#include "append_marker.h"
#include "ending_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one output of this process. The signal handler reads it, so every member is a lock-free
// atomic; the handler acts only while `armed` is set.
struct guard_state {
    std::atomic<bool> armed{false};
    std::atomic<int> descriptor{-1}; // holds the lock; the stream writes through a duplicate
    std::atomic<bool> locked{false};
    std::atomic<off_t> original_length{-1}; // -1: a device or a pipe, which can't be cut back
    std::atomic<time_t> access_seconds{0};
    std::atomic<long> access_nanoseconds{0};
    std::atomic<time_t> modification_seconds{0};
    std::atomic<long> modification_nanoseconds{0};
    std::atomic<dev_t> device{0};
    std::atomic<ino_t> inode{0};
    // The file a failed run removes: one this run created and found empty under the lock. Its
    // own copy of the name, which the guard frees when the append has ended.
    std::atomic<char *> removal_path{nullptr};
    std::atomic<bool> marked{false}; // the file carries this run's marker
    // Set while the file is opened, before anything is appended.
    std::atomic<const char *> path{nullptr}; // as the command line named it
    std::atomic<bool> created{false};        // this run, or a healed dead run, created it
};

static_assert(std::atomic<off_t>::is_always_lock_free && std::atomic<time_t>::is_always_lock_free &&
                  std::atomic<long>::is_always_lock_free &&
                  std::atomic<dev_t>::is_always_lock_free &&
                  std::atomic<ino_t>::is_always_lock_free &&
                  std::atomic<char *>::is_always_lock_free &&
                  std::atomic<const char *>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the guard");

guard_state guard;

bool path_still_names_guarded_file(const char *path) {
    struct stat named;
    return lstat(path, &named) == 0 && named.st_dev == guard.device && named.st_ino == guard.inode;
}

// Puts the output back as it was before this run. It calls only async-signal-safe functions,
// since it also runs in the signal handler. Without the lock another run may have appended
// since the length was measured, so nothing is cut: the file can't be restored then. The times
// come back where the file's owner runs carray; elsewhere the kernel refuses, and the bytes
// alone are put back.
bool undo_append() {
    off_t length = guard.original_length;
    if (length < 0) {
        return true;
    }
    if (!guard.locked || ftruncate(guard.descriptor, length) != 0) {
        return false;
    }
    const char *removal_path = guard.removal_path;
    if (removal_path != nullptr) {
        // A file moved over the path meanwhile is someone else's; ours, cut to empty, is left.
        return !path_still_names_guarded_file(removal_path) || unlink(removal_path) == 0;
    }
    struct timespec times[2] = {{guard.access_seconds, guard.access_nanoseconds},
                                {guard.modification_seconds, guard.modification_nanoseconds}};
    futimens(guard.descriptor, times);
    return true;
}

// The signal handler may call it too.
void remove_marker() {
    if (guard.marked) {
        take_append_marker_off(guard.descriptor);
        guard.marked = false;
    }
}

// Undoes the append if one is under way, then ends the process by the same signal.
void stop_by_signal(int signal_number) {
    if (guard.armed) {
        undo_append();
        remove_marker();
        guard.armed = false;
    }
    end_by_signal(signal_number);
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

// Opens `path` for appending and notes whether this open created the file: an exclusive
// create, else the existing file, else the file that a dangling symbolic link names. A file
// removed between the first two opens is created exclusively again, so it is not taken for
// someone else's.
int open_for_appending(const char *path, bool *created) {
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
    for (;;) {
        int descriptor = open(path, flags | O_CREAT | O_EXCL, 0666);
        if (descriptor >= 0 || errno != EEXIST) {
            *created = descriptor >= 0;
            return descriptor;
        }
        descriptor = open(path, flags);
        if (descriptor >= 0 || errno != ENOENT) {
            *created = false;
            return descriptor;
        }
        struct stat link;
        if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            descriptor = open(path, flags | O_CREAT, 0666);
            *created = descriptor >= 0;
            return descriptor;
        }
    }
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

// The name to remove the file that this run created at `path` by, a copy of its own: the path
// itself, or the target of the symbolic link it is, which stays.
char *created_file_name(const char *path) {
    struct stat named;
    if (lstat(path, &named) == 0 && S_ISLNK(named.st_mode)) {
        return realpath(path, nullptr);
    }
    return strdup(path);
}

// Does what decide_heal allowed, with the ending signals held off, so that the marker comes
// off only once the file is as the marker says: the tail cut and the time put back, or
// nothing to cut. A cut the file refuses leaves the text, which is then someone else's to
// this run. True when the text was cut.
bool apply_heal(const append_marker &marker, heal_action action) {
    const int descriptor = guard.descriptor;
    sigset_t previous = hold_off_ending_signals();
    bool cut =
        action == cut_unfinished && ftruncate(descriptor, static_cast<off_t>(marker.length)) == 0;
    if (cut || action == restore_time) {
        struct timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(marker.modification_seconds), marker.modification_nanoseconds}};
        futimens(descriptor, times);
        // A file that is empty again is the dead run's to remove, as it would have been had
        // that run failed.
        guard.created = guard.created || (marker.created && marker.length == 0);
    }
    take_append_marker_off(descriptor);
    allow_ending_signals(previous);
    return cut;
}

} // namespace

bool prepare_guarded_run() {
    if (!open_closed_standard_descriptors()) {
        return false;
    }
    catch_ending_signals(stop_by_signal);
    return true;
}

bool open_locked_output(const char *output_file) {
    guard.path = output_file;
    for (;;) {
        bool created;
        int descriptor = open_for_appending(output_file, &created);
        if (descriptor < 0) {
            return false;
        }
        guard.descriptor = descriptor;
        guard.created = created;
        guard.locked = lock_exclusively(descriptor);
        struct stat status;
        bool replaced = guard.locked && fstat(descriptor, &status) == 0 &&
                        S_ISREG(status.st_mode) && !path_names_descriptor(output_file, descriptor);
        if (!replaced) {
            return true;
        }
        close(descriptor); // removed or replaced while this run waited
    }
}

bool heal_after_killed_run() {
    if (!guard.locked) {
        return false; // without the lock a marker may be a live run's
    }
    append_marker marker = {};
    switch (read_append_marker(guard.descriptor, &marker)) {
    case no_marker:
        return false;
    case unreadable_marker:
        return apply_heal(marker, keep_text);
    case marker_read:
        break;
    }
    return apply_heal(marker, decide_heal(guard.descriptor, guard.path, marker));
}

void record_original_state() {
    struct stat status;
    bool regular = fstat(guard.descriptor, &status) == 0 && S_ISREG(status.st_mode);
    guard.original_length = regular ? status.st_size : -1;
    if (!regular) {
        return;
    }
    guard.access_seconds = status.st_atim.tv_sec;
    guard.access_nanoseconds = status.st_atim.tv_nsec;
    guard.modification_seconds = status.st_mtim.tv_sec;
    guard.modification_nanoseconds = status.st_mtim.tv_nsec;
    guard.device = status.st_dev;
    guard.inode = status.st_ino;
    // Only a file this run created and found empty under the lock holds no one else's text.
    if (guard.created && status.st_size == 0) {
        guard.removal_path = created_file_name(guard.path);
    }
}

FILE *open_output_stream() {
    int stream_descriptor = dup(guard.descriptor);
    if (stream_descriptor < 0) {
        return nullptr;
    }
    FILE *output = fdopen(stream_descriptor, "a");
    if (output == nullptr) {
        close(stream_descriptor);
    }
    return output;
}

void begin_guarded_append() {
    if (guard.locked && guard.original_length >= 0) {
        append_marker marker = {guard.device,
                                guard.inode,
                                guard.original_length,
                                guard.modification_seconds,
                                guard.modification_nanoseconds,
                                guard.removal_path != nullptr};
        guard.marked = set_append_marker(guard.descriptor, marker);
        guard.armed = true;
    }
}

bool end_guarded_append(bool failed) {
    sigset_t previous = hold_off_ending_signals();
    bool restored = !failed || undo_append();
    remove_marker();
    guard.armed = false;
    close(guard.descriptor); // releases the lock
    free(guard.removal_path.exchange(nullptr));
    // A signal that came meanwhile now ends the run as it would have without a guard.
    allow_ending_signals(previous);
    return restored;
}
