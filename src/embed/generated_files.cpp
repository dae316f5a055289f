#include "generated_files.h"
#include "platform.h"

#include <atomic>
#include <cstring>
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

// The run's one set. The stop handler reads only the atomics below, which point into it.
struct generated_set {
    std::string lock_path;
    open_file lock = no_file;
    bool locked = false; // false where the file system refuses locks: the run goes on without
    unsigned long long record_length = 0;
    pending_file files[most_files];
    size_t count = 0;
};

generated_set set;
std::atomic<const char *> stopped_run_removes[most_files];
std::atomic<const char *> stopped_run_unlocks{nullptr};

void remove_own_files() {
    for (std::atomic<const char *> &temporary : stopped_run_removes) {
        const char *path = temporary.load();
        if (path != nullptr) {
            remove_when_stopping(path);
        }
    }
    const char *lock = stopped_run_unlocks.load();
    if (lock != nullptr) {
        remove_when_stopping(lock);
    }
}

std::string hidden_name_beside(const std::string &path, const char *suffix) {
    size_t separator = last_separator(path);
    size_t name = separator == std::string::npos ? 0 : separator + 1;
    return path.substr(0, name) + "." + path.substr(name) + suffix;
}

// The temporaries that the lock's record names, each one of carray-embed's names ended by a NUL
// byte; false when the file holds anything else, which no run of carray-embed wrote.
bool read_record(std::vector<std::string> *temporaries) {
    std::string text;
    if (!read_whole_file(set.lock, &text)) {
        return false;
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
    return true;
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
            remove_file(temporary);
        }
    }
    if (!temporaries.empty() && !cut_file(set.lock, 0)) {
        *fault = "can't lock " + set.lock_path;
        return false;
    }
    return true;
}

// Creates a new temporary for `path`: the first of its names that nothing takes yet, noted in
// the lock's record before it is made, so that a kill at any point leaves no temporary that the
// next run doesn't know of.
FILE *create_temporary(const std::string &path, std::string *temporary) {
    const std::string first = hidden_name_beside(path, temporary_suffix);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        *temporary = attempt == 1 ? first : first + "-" + std::to_string(attempt);
        if (!write_at(set.lock, set.record_length, *temporary + '\0')) {
            return nullptr;
        }
        bool taken = false;
        FILE *stream = create_new_file(*temporary, &taken);
        if (stream != nullptr) {
            set.record_length += temporary->size() + 1;
            return stream;
        }
        if (!cut_file(set.lock, set.record_length) || !taken) {
            return nullptr;
        }
    }
    return nullptr;
}

bool same_contents(const std::string &first, const std::string &second) {
    FILE *a = open_stream(first, "rb");
    FILE *b = open_stream(second, "rb");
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
        remove_file(file.temporary);
        forget_temporary(index);
    }
}

// The lock goes last, and with it its record: nothing of this run is left for the next.
void release_lock() {
    if (set.lock == no_file) {
        return;
    }
    // The handler forgets the lock first, so that it can't remove one that another run made
    // after this one's was gone.
    stopped_run_unlocks = nullptr;
    if (set.locked) {
        cut_file(set.lock, 0);
    }
    close_lock(set.lock, set.lock_path, set.locked && locks_are_removed);
    set.lock = no_file;
    set.count = 0;
}

} // namespace

void remove_generated_files_when_stopped() {
    remove_when_stopped(remove_own_files);
}

bool lock_generated_files(const std::string &output_dir, const std::string &name,
                          std::string *fault) {
    if (!make_directories(output_dir)) {
        *fault = "can't make output directory " + output_dir;
        return false;
    }
    set.lock_path = output_dir + "/." + name + lock_suffix;
    switch (open_lock(set.lock_path, &set.lock, &set.locked)) {
    case lock_not_ours:
        *fault = "can't lock " + set.lock_path + ": it is not carray-embed's lock";
        return false;
    case lock_unavailable:
        *fault = "can't lock " + set.lock_path;
        return false;
    case lock_opened:
        break;
    }
    // Without the lock a record may be a live run's. A run stopped while it cleans up leaves
    // the lock and its record to the next.
    if (set.locked && !remove_killed_runs_temporaries(fault)) {
        close_lock(set.lock, set.lock_path, false); // someone else's file, which stays
        set.lock = no_file;
        return false;
    }
    if (set.locked && locks_are_removed) {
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
    hold_off_stops();
    file.stream = create_temporary(path, &file.temporary);
    if (file.stream != nullptr) {
        stopped_run_removes[index] = file.temporary.c_str();
        ++set.count;
    }
    allow_stops();
    if (file.stream == nullptr) {
        file.temporary.clear();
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
    hold_off_stops();
    for (size_t i = 0; i < set.count && whole; ++i) {
        pending_file &file = set.files[i];
        if (file.temporary.empty()) {
            continue;
        }
        whole = replace_file(file.temporary, file.path);
        if (whole) {
            forget_temporary(i);
        } else {
            *failed = file.path;
        }
    }
    abandon_generated_files();
    allow_stops();
    return whole;
}

void abandon_generated_files() {
    for (size_t i = 0; i < set.count; ++i) {
        remove_temporary(i);
    }
    release_lock();
}
