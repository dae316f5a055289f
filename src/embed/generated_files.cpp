#include "generated_files.h"
#include "lock_record.h"
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const char lock_suffix[] = ".carray-embed-lock";

// A header, a source, a table's object and its depfile, and a table in parts' lookups and each
// part's source, object and depfile.
const size_t most_files = 5 + 3 * most_table_parts;

// An output that a run for these outputs may make, by its name in its folder.
struct output_home {
    std::string directory;
    std::string name;
};

struct pending_file {
    std::string path;
    std::string temporary;
    FILE *stream = nullptr;
};

// The run's one set. The stop handler reads only the atomics below, which point into it.
struct generated_set {
    std::string lock_path;
    std::vector<output_home> homes; // what the lock's record may name
    open_file lock = no_file;
    bool locked = false; // false where the file system refuses locks: the run goes on without
    unsigned long long record_length = 0;
    unsigned long long kept_length = 0; // the record's part for another run, which stays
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

// Removes what a run killed outright left, as its record names: only the temporaries that a run
// for these outputs makes, each from its output's own folder. A temporary of an output that
// this run doesn't make (a depfile that only the source's run writes) stays in the record for
// the run that does.
bool remove_killed_runs_temporaries(std::string *fault) {
    std::string text;
    std::vector<std::string> entries;
    if (!read_whole_file(set.lock, &text) || !parse_record(text, &entries)) {
        *fault = "can't lock " + set.lock_path + ": it is not carray-embed's lock";
        return false;
    }
    std::string kept;
    for (const std::string &entry : entries) {
        bool ours = false;
        for (const output_home &home : set.homes) {
            if (is_temporary_of(entry, home.name)) {
                remove_own_file(home.directory, entry);
                ours = true;
            }
        }
        if (!ours) {
            kept += entry + '\0';
        }
    }
    if (!entries.empty() && (!cut_file(set.lock, 0) || !write_at(set.lock, 0, kept))) {
        *fault = "can't lock " + set.lock_path + ": " + system_reason();
        return false;
    }
    set.record_length = kept.size();
    set.kept_length = kept.size();
    return true;
}

// Creates a new temporary for `path`: the first of its names that nothing takes yet, noted in
// the lock's record before it is made, so that a kill at any point leaves no temporary that the
// next run doesn't know of. The record holds the name alone, which a run from any working
// folder finds in the output's folder.
FILE *create_temporary(const std::string &path, std::string *temporary) {
    const std::string folder = folder_of(path);
    for (int attempt = 1; attempt <= most_attempts; ++attempt) {
        const std::string name = temporary_name(file_name(path), attempt);
        *temporary = folder + name;
        // A run with no lock (hermetic) keeps no record.
        const bool recorded = set.lock != no_file;
        if (recorded && !write_at(set.lock, set.record_length, name + '\0')) {
            return nullptr;
        }
        bool taken = false;
        FILE *stream = create_new_file(*temporary, &taken);
        if (stream != nullptr) {
            set.record_length += recorded ? name.size() + 1 : 0;
            return stream;
        }
        if ((recorded && !cut_file(set.lock, set.record_length)) || !taken) {
            return nullptr;
        }
    }
    return nullptr;
}

bool same_contents(const std::string &first, const std::string &second) {
    FILE *a = open_stream(first, "rb");
    FILE *b = open_stream(second, "rb");
    bool same = a != nullptr && b != nullptr;
    const size_t block = 64 * 1024;
    std::vector<char> block_a(block), block_b(block);
    while (same) {
        size_t count_a = fread(block_a.data(), 1, block, a);
        size_t count_b = fread(block_b.data(), 1, block, b);
        same = count_a == count_b && memcmp(block_a.data(), block_b.data(), count_a) == 0 &&
               !ferror(a) && !ferror(b);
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

// Why a write to `stream` failed earlier: the stream keeps only a flag, so one more byte goes
// into the temporary, which is removed anyway, for the system to say it again.
std::string write_failure_reason(FILE *stream) {
    clearerr(stream);
    errno = 0;
    if (fputc(0, stream) == EOF || fflush(stream) != 0) {
        return strerror(errno);
    }
    return "a write failed";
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

// The lock goes last, and with it this run's part of the record: nothing of this run is left
// for the next. A record that names another run's temporaries stays, with the lock.
void release_lock() {
    if (set.lock == no_file) {
        return;
    }
    // The handler forgets the lock first, so that it can't remove one that another run made
    // after this one's was gone.
    stopped_run_unlocks = nullptr;
    if (set.locked) {
        cut_file(set.lock, set.kept_length);
    }
    close_lock(set.lock, set.lock_path, set.locked && locks_are_removed && set.kept_length == 0);
    set.lock = no_file;
    set.count = 0;
}

// The folder of `path`, without a separator at its end but for the root's.
std::string folder_named(const std::string &path) {
    const size_t separator = last_separator(path);
    if (separator == std::string::npos) {
        return ".";
    }
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// Checks each folder that the run writes in that is given: the depfile's and the parts'
// depfiles'.
bool check_depfile_folders(const std::string &depfile, const std::string &part_depfiles,
                           std::string *fault) {
    for (const std::string &given : {depfile, part_depfiles}) {
        if (!given.empty() && !check_own_folder(folder_named(given), "depfile directory", fault)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool check_own_folder(const std::string &directory, const std::string &what, std::string *fault) {
    std::string link;
    const std::string refused = "can't write in " + what + " " + directory + ": ";
    switch (check_output_folder(directory, &link)) {
    case trusted_folder:
        return true;
    case owned_by_another_user:
        *fault = refused + "it belongs to another user";
        return false;
    case through_link_of_another_user:
        *fault = refused + "its path goes through link " + link + ", which belongs to another user";
        return false;
    case through_link_in_open_folder:
        *fault = refused + "its path goes through link " + link + " in " + folder_named(link) +
                 ", a directory that others can write and that isn't sticky, where anyone may "
                 "have put it";
        return false;
    case folder_unresolved:
        *fault = refused + system_reason();
        return false;
    }
    return false;
}

std::string table_part_file_name(const std::string &name, size_t part) {
    return name + ".part" + std::to_string(part);
}

std::string table_lookups_file_name(const std::string &name) {
    return name + ".lookups";
}

void remove_generated_files_when_stopped() {
    remove_when_stopped(remove_own_files);
}

bool lock_generated_files(const std::string &output_dir, const std::string &name,
                          const std::string &depfile, const std::string &part_depfiles,
                          std::string *fault) {
    // Checked before it is made, so that nothing is made through another user's link, and
    // after, once every part is there.
    if (!check_own_folder(output_dir, "output directory", fault)) {
        return false;
    }
    if (!make_directories(output_dir)) {
        *fault = "can't make output directory " + output_dir + ": " + system_reason();
        return false;
    }
    if (!check_own_folder(output_dir, "output directory", fault) ||
        !check_depfile_folders(depfile, part_depfiles, fault)) {
        return false;
    }
    set.lock_path = output_dir + "/." + name + lock_suffix;
    set.homes.clear();
    std::vector<std::string> stems = {name, table_lookups_file_name(name)};
    for (size_t part = 0; part < most_table_parts; ++part) {
        stems.push_back(table_part_file_name(name, part));
    }
    for (const std::string &stem : stems) {
        for (const char *suffix : {".h", ".c", ".cpp", ".obj"}) {
            set.homes.push_back({output_dir, stem + suffix});
        }
    }
    if (!depfile.empty()) {
        set.homes.push_back({folder_of(depfile), file_name(depfile)});
    }
    for (size_t part = 0; part < most_table_parts && !part_depfiles.empty(); ++part) {
        set.homes.push_back(
            {folder_of(part_depfiles), file_name(part_depfiles) + std::to_string(part) + ".d"});
    }
    set.record_length = 0;
    set.kept_length = 0;
    switch (open_lock(set.lock_path, &set.lock, &set.locked)) {
    case lock_not_ours:
        *fault = "can't lock " + set.lock_path + ": it is not carray-embed's lock";
        return false;
    case lock_of_another_user:
        *fault = "can't lock " + set.lock_path + ": it belongs to another user";
        return false;
    case lock_unavailable:
        *fault = "can't lock " + set.lock_path + ": " + system_reason();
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
    if (set.locked && locks_are_removed && set.kept_length == 0) {
        stopped_run_unlocks = set.lock_path.c_str();
    }
    return true;
}

bool begin_unlocked_generated_files(const std::string &output_dir, std::string *fault) {
    if (!check_own_folder(output_dir, "output directory", fault)) {
        return false;
    }
    if (!make_directories(output_dir)) {
        *fault = "can't make output directory " + output_dir + ": " + system_reason();
        return false;
    }
    set.lock = no_file;
    set.record_length = 0;
    set.kept_length = 0;
    return check_own_folder(output_dir, "output directory", fault);
}

FILE *begin_generated_file(const std::string &path, std::string *fault) {
    if (set.count == most_files) {
        *fault = "can't write " + path + ": too many files for one run";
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
    const std::string reason = file.stream == nullptr ? system_reason() : "";
    allow_stops();
    if (file.stream == nullptr) {
        *fault = "can't write " + path + ": " + reason;
        file.temporary.clear();
    }
    return file.stream;
}

bool finish_generated_files(std::string *fault) {
    bool whole = true;
    for (size_t i = 0; i < set.count && whole; ++i) {
        pending_file &file = set.files[i];
        std::string reason;
        if (!ferror(file.stream) && fflush(file.stream) != 0) {
            reason = strerror(errno);
        } else if (ferror(file.stream)) {
            reason = write_failure_reason(file.stream);
        }
        if (fclose(file.stream) != 0 && reason.empty()) {
            reason = strerror(errno);
        }
        file.stream = nullptr;
        whole = reason.empty();
        if (!whole) {
            *fault = "can't write " + file.path + ": " + reason;
        }
    }
    // A file that keeps its text keeps its time too, where it is the user's own: one of another
    // user's, in a folder shared with them, could be rewritten by its owner after the run. A
    // table's many parts are compared at once.
    std::vector<char> kept(set.count, 0);
    if (whole) {
        run_in_parallel(set.count, [&](size_t i) {
            const pending_file &file = set.files[i];
            kept[i] = is_own_regular_file(file.path) && same_contents(file.temporary, file.path);
        });
    }
    for (size_t i = 0; i < set.count; ++i) {
        if (kept[i]) {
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
            *fault = "can't write " + file.path + ": " + system_reason();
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
