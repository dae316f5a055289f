#include "generated_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporaries being written, which the signal handler removes: a header, a source and a
// table's depfile.
std::atomic<const char *> unfinished[3];

void stop_by_signal(int signal_number) {
    for (std::atomic<const char *> &temporary : unfinished) {
        const char *path = temporary.load();
        if (path != nullptr) {
            unlink(path);
        }
    }
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number); // delivered as soon as the handler returns
}

void register_unfinished(const char *path) {
    for (std::atomic<const char *> &temporary : unfinished) {
        const char *empty = nullptr;
        if (temporary.compare_exchange_strong(empty, path)) {
            return;
        }
    }
}

void unregister_unfinished(const char *path) {
    for (std::atomic<const char *> &temporary : unfinished) {
        const char *expected = path;
        temporary.compare_exchange_strong(expected, nullptr);
    }
}

std::string temporary_name(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name) + ".new";
}

bool names_descriptor(const std::string &path, int descriptor) {
    struct stat opened, named;
    return fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens and locks the temporary, once no other run writes it; a temporary that the run before
// put in place or removed meanwhile is opened afresh. -1 on failure.
int open_locked_temporary(const std::string &temporary) {
    for (;;) {
        int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            return -1;
        }
        int locked;
        while ((locked = flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0 || names_descriptor(temporary, descriptor)) {
            return descriptor; // a file system without locks is used as it is
        }
        close(descriptor);
    }
}

bool same_contents(const std::string &first, const std::string &second) {
    FILE *a = fopen(first.c_str(), "r");
    FILE *b = fopen(second.c_str(), "r");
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

} // namespace

void remove_temporaries_when_stopped() {
    const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
    struct sigaction action = {};
    action.sa_handler = stop_by_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : signals) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (int signal_number : signals) {
        struct sigaction inherited;
        if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

FILE *begin_generated_file(generated_file *file, const std::string &path) {
    file->path = path;
    file->temporary = temporary_name(path);
    int descriptor = open_locked_temporary(file->temporary);
    if (descriptor < 0) {
        return nullptr;
    }
    register_unfinished(file->temporary.c_str());
    // Only what a killed run left is cut: ext4 writes out a file cut to empty when it closes.
    struct stat status;
    bool emptied =
        fstat(descriptor, &status) == 0 && (status.st_size == 0 || ftruncate(descriptor, 0) == 0);
    if (!emptied || (file->stream = fdopen(descriptor, "w")) == nullptr) {
        close(descriptor);
        abandon_generated_file(file);
        return nullptr;
    }
    return file->stream;
}

bool finish_generated_file(generated_file *file) {
    bool written = fflush(file->stream) == 0 && !ferror(file->stream);
    // Closing releases the lock, so the next run's text comes after this one is in place.
    bool replaced = false;
    if (written) {
        replaced = same_contents(file->temporary, file->path)
                       ? unlink(file->temporary.c_str()) == 0
                       : rename(file->temporary.c_str(), file->path.c_str()) == 0;
    }
    written = fclose(file->stream) == 0 && written;
    file->stream = nullptr;
    if (!written || !replaced) {
        abandon_generated_file(file);
        return false;
    }
    unregister_unfinished(file->temporary.c_str());
    file->temporary.clear(); // it is the file now, or gone
    return true;
}

void abandon_generated_file(generated_file *file) {
    if (file->temporary.empty()) {
        return; // never begun, or finished
    }
    if (file->stream != nullptr) {
        fclose(file->stream);
        file->stream = nullptr;
    }
    unlink(file->temporary.c_str());
    unregister_unfinished(file->temporary.c_str());
    file->temporary.clear();
}
