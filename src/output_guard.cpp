#include "output_guard.h"
#include "unfinished_declaration.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
    // The file a failed run removes: one this run created and found empty under the lock.
    std::atomic<const char *> removal_path{nullptr};
    std::atomic<bool> marked{false}; // the file carries this run's marker
};

static_assert(std::atomic<off_t>::is_always_lock_free && std::atomic<time_t>::is_always_lock_free &&
                  std::atomic<long>::is_always_lock_free &&
                  std::atomic<dev_t>::is_always_lock_free &&
                  std::atomic<ino_t>::is_always_lock_free &&
                  std::atomic<const char *>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the guard");

guard_state guard;

// While a run appends, the output carries this extended attribute. A later run that holds the
// lock and still finds it knows that the run which set it died mid-append. Its value: the
// device and inode of the file it belongs to, the length and modification time the file had
// when the run started, and whether that run created the file. It is short enough for ext4 to
// keep it inside the inode, where setting and removing it costs microseconds, not a block.
const char marker_name[] = "user.carray.append";
const char marker_format[] = "1 %llu %llu %lld %lld %ld %d";

struct append_marker {
    unsigned long long device, inode;
    long long length, modification_seconds;
    long modification_nanoseconds;
    int created;
};

// The target of a dangling symbolic link that this run filled in: the file to remove, where the
// link itself stays.
char link_target[PATH_MAX];

// Every signal whose default action ends the process, but those no process can catch and the
// two that a run ignores so that they become failed writes.
bool is_stopping_signal(int signal_number) {
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGPIPE:
    case SIGXFSZ:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
        return false;
    default:
        return true;
    }
}

void fill_stopping_signal_set(sigset_t *set) {
    sigemptyset(set);
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (is_stopping_signal(signal_number)) {
            sigaddset(set, signal_number); // fails, harmlessly, on numbers the C library keeps
        }
    }
}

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

// The plain system call, so the signal handler may make it too.
void remove_marker() {
    if (guard.marked) {
        fremovexattr(guard.descriptor, marker_name);
        guard.marked = false;
    }
}

// Undoes the append if one is under way, then ends the process by the same signal, so the
// shell and the build tool see the run interrupted.
void stop_by_signal(int signal_number) {
    if (guard.armed) {
        undo_append();
        remove_marker();
        guard.armed = false;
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
    fill_stopping_signal_set(&action.sa_mask);
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        struct sigaction inherited;
        if (is_stopping_signal(signal_number) &&
            sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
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

// The name to remove the file that this run created at `path` by: the path itself, or the
// target of the symbolic link it is.
const char *created_file_name(const char *path) {
    struct stat named;
    if (lstat(path, &named) == 0 && S_ISLNK(named.st_mode)) {
        return realpath(path, link_target);
    }
    return path;
}

// Takes this run's marker off the file, if it has one; true when there was one and it reads.
bool take_marker(int descriptor, append_marker *marker) {
    char text[256];
    ssize_t size = fgetxattr(descriptor, marker_name, text, sizeof text - 1);
    if (size < 0) {
        return false; // no marker, or a file system without user attributes
    }
    fremovexattr(descriptor, marker_name);
    text[size] = '\0';
    return sscanf(text, marker_format, &marker->device, &marker->inode, &marker->length,
                  &marker->modification_seconds, &marker->modification_nanoseconds,
                  &marker->created) == 6;
}

// Whether the text past `length` of the file at `path`, which `status` describes, is a dead
// run's unfinished declaration. Read only here, so only a heal pays for it.
bool tail_is_unfinished_declaration(const char *path, const struct stat &status, off_t length) {
    FILE *text = fopen(path, "r");
    if (text == nullptr) {
        return false;
    }
    struct stat opened;
    bool unfinished = fstat(fileno(text), &opened) == 0 && opened.st_dev == status.st_dev &&
                      opened.st_ino == status.st_ino && fseeko(text, length, SEEK_SET) == 0 &&
                      is_unfinished_declaration(text);
    fclose(text);
    return unfinished;
}

// A marker found under the lock was left by a run that died mid-append. Its text past the
// length the marker recorded is cut, and the modification time put back, only when it is provably
// that run's unfinished declaration in this very file; anything else is someone else's and stays.
// The marker goes either way. True when something was cut; `created` then carries over from
// the dead run to a file that is empty again.
bool heal_after_killed_run(int descriptor, const char *path, bool *created) {
    struct stat status;
    append_marker marker;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        !take_marker(descriptor, &marker) || marker.device != status.st_dev ||
        marker.inode != status.st_ino || marker.length < 0 || status.st_size <= marker.length ||
        !tail_is_unfinished_declaration(path, status, static_cast<off_t>(marker.length)) ||
        ftruncate(descriptor, static_cast<off_t>(marker.length)) != 0) {
        return false;
    }
    struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(marker.modification_seconds), marker.modification_nanoseconds}};
    futimens(descriptor, times);
    *created = *created || (marker.created && marker.length == 0);
    return true;
}

// Marks the file as being appended to, with what a later run needs to heal it if this one
// dies. Where the file system keeps no user attributes the run goes on unmarked.
void set_marker() {
    char text[256];
    int length = snprintf(
        text, sizeof text, marker_format, static_cast<unsigned long long>(guard.device),
        static_cast<unsigned long long>(guard.inode), static_cast<long long>(guard.original_length),
        static_cast<long long>(guard.modification_seconds),
        static_cast<long>(guard.modification_nanoseconds), guard.removal_path != nullptr);
    guard.marked =
        fsetxattr(guard.descriptor, marker_name, text, static_cast<size_t>(length), 0) == 0;
}

// What a failed run goes back to, measured under the lock.
void record_original_state(int descriptor, const char *path, bool created) {
    struct stat status;
    bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    guard.descriptor = descriptor;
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
    if (created && status.st_size == 0) {
        guard.removal_path = created_file_name(path);
    }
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

FILE *open_locked_output(const char *output_file, bool *healed) {
    int descriptor;
    bool created;
    *healed = false;
    for (;;) {
        descriptor = open_for_appending(output_file, &created);
        if (descriptor < 0) {
            return nullptr;
        }
        guard.locked = lock_exclusively(descriptor);
        struct stat status;
        if (!guard.locked || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
            path_names_descriptor(output_file, descriptor)) {
            break;
        }
        close(descriptor); // removed or replaced while this run waited
    }
    // Without the lock a marker may be a live run's.
    if (guard.locked) {
        *healed = heal_after_killed_run(descriptor, output_file, &created);
    }
    record_original_state(descriptor, output_file, created);
    int stream_descriptor = dup(descriptor);
    FILE *output = stream_descriptor < 0 ? nullptr : fdopen(stream_descriptor, "a");
    if (output == nullptr) {
        if (stream_descriptor >= 0) {
            close(stream_descriptor);
        }
        end_guarded_append(true);
    }
    return output;
}

void begin_guarded_append() {
    if (guard.locked && guard.original_length >= 0) {
        set_marker();
        guard.armed = true;
    }
}

bool end_guarded_append(bool failed) {
    sigset_t stopping, previous;
    fill_stopping_signal_set(&stopping);
    sigprocmask(SIG_BLOCK, &stopping, &previous);
    bool restored = !failed || undo_append();
    remove_marker();
    guard.armed = false;
    close(guard.descriptor); // releases the lock
    // A signal that came meanwhile now ends the run as it would have without a guard.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return restored;
}
