#ifndef CARRAY_PLATFORM_H
#define CARRAY_PLATFORM_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Everything of carray-embed's that standard C++ doesn't give: files by name, the lock, the
// replacement of a file, the walk, absolute paths, and the removal of temporaries when the run
// is stopped. POSIX.1-2008 on Linux, the BSDs and macOS; the Windows API on Windows, where
// paths are UTF-8 inside and wide at the API. Generated files are bytes on every host.

// The command line's arguments, UTF-8; on Windows read as UTF-16, whatever the code page.
std::vector<std::string> command_line_arguments(int argc, char **argv);

// The path of the running program, resolved; empty where the host doesn't say.
std::string program_path();

// The system's text for the error of the call that just failed.
std::string system_reason();

// A stream on the file at `path`, as fopen(3) gives one; binary on every host.
FILE *open_stream(const std::string &path, const char *mode);

// The count of bytes that `stream` has read or written so far.
unsigned long long stream_position(FILE *stream);

// Whether `stream` goes to a terminal (a console on Windows), where a line can be written over
// in place, rather than to a pipe or a file.
bool is_terminal(FILE *stream);

// A data file opened for reading without waiting on it, so that a FIFO or a device is refused
// at once, at any depth.
enum data_opening { data_opened, data_unreadable, data_not_regular };
data_opening open_regular_file(const std::string &path, FILE **stream, unsigned long long *size);

// The resolved absolute path of the folder `directory`, with no separator at its end but for
// the root's; false when it can't be resolved, with `too_long` set when its path is too long for
// the host.
bool resolve_directory(const std::string &directory, std::string *resolved, bool *too_long);

// Whether `path` is absolute: rooted at `/`, and on Windows at a drive's root or a share too.
bool is_absolute_path(const std::string &path);

// Where the last separator of `path` is, or npos: `/`, and on Windows `\` too.
size_t last_separator(const std::string &path);

// The folder of `path` with its separator ("./" for a name alone), and the name in it.
std::string folder_of(const std::string &path);
std::string file_name(const std::string &path);

// The separator that this host's absolute paths are joined with.
extern const char native_separator;

// `path` below a folder with `/` between its parts, as tables name files.
std::string with_forward_slashes(const std::string &path);

// Makes `directory` and its parents, as `mkdir -p` does.
bool make_directories(const std::string &directory);

// Whether anything is at `path`, a link that leads nowhere too.
bool path_exists(const std::string &path);

// Whether two resolved paths name one place as the host compares names (path_names.h).
bool same_path(const std::string &first, const std::string &second);

// Whether the resolved `path` is `folder` or lies below it, compared as same_path does.
bool path_is_within(const std::string &path, const std::string &folder);

// The absolute path of `path` with every link on the way resolved, as the walk compares
// folders; false when it leads nowhere.
bool resolve_real_path(const std::string &path, std::string *resolved);

// Whether `path` names a folder, through a link too.
bool is_directory(const std::string &path);

// Whether `path` names a regular file itself, not through a link.
bool is_regular_file(const std::string &path);

// Whether `path` names a regular file itself, not through a link, that is the running user's
// (where the host has owners), so that no one else can change it after a run kept it.
bool is_own_regular_file(const std::string &path);

// Whether `path` is itself a link: a symbolic link, or on Windows any reparse point (a junction
// too).
bool is_symbolic_link(const std::string &path);

// Whether another user could have led the folder at `directory` elsewhere, and how: it is
// another user's (other than root's), or its path, each part resolved in turn, goes through a link
// that belongs to a user other than the running one and root, or through a link in a folder that
// others can write and that isn't sticky, where anyone may have put it. The parts that aren't
// there yet are this run's to make, and stop the check: a folder checked before it is made is
// checked again after. `link` is set to the link at fault. Windows checks nothing here yet.
enum folder_trust {
    trusted_folder,
    owned_by_another_user,
    through_link_of_another_user,
    through_link_in_open_folder,
    folder_unresolved // a loop of links: errno says so
};
folder_trust check_output_folder(const std::string &directory, std::string *link);

// Puts the file at `from` in the place of `to`, in one step.
bool replace_file(const std::string &from, const std::string &to);

// Removes the file at `path`; a link goes, not what it names.
void remove_file(const std::string &path);

// Removes `name` from the folder `directory` through the folder itself (a handle that follows no
// reparse point on Windows), and only if it is a regular file of the running user's, so that no
// link, no `..` and no file of anyone else's is ever removed. `name` holds no separator.
void remove_own_file(const std::string &directory, const std::string &name);

// Makes `link` a symbolic link that leads to `target`, unless it is one already; false, with
// the system's reason, when the host can't make one.
bool make_symbolic_link(const std::string &target, const std::string &link);

// Removes each symbolic link in `directory` whose name `kept` lacks; nothing else there.
void remove_links_but(const std::string &directory, const std::vector<std::string> &kept);

// What a build tool trusts of a file without reading it: its length, its modification and
// change times in nanoseconds since 1970, and which file it is: the device and inode, or on
// Windows the volume's serial number and the file's ID.
struct file_identity {
    unsigned long long size;
    long long modified;
    long long changed;
    unsigned long long device;
    unsigned long long inode;
};

// The identity of the file that `path` names, through a link too; false when it can't be had.
bool read_file_identity(const std::string &path, file_identity *identity);

// How a folder that carray-embed keeps from run to run (a table's cache) stands, as the opened
// folder itself shows it, never through a link: whether it is the running user's alone, so that
// what it holds was put there by the user's own runs.
enum folder_standing {
    private_folder,         // the running user's, and no one else can write in it
    missing_folder,         // nothing there
    not_a_folder,           // a link, or no folder
    folder_of_another_user, // `owner` is another user's
    folder_open_to_others,  // the running user's, but its group or others can write in it
    unreadable_folder
};
// Where the host has owners and modes; on Windows, a folder that is no reparse point is private.
folder_standing check_private_folder(const std::string &path, unsigned long long *owner,
                                     unsigned *mode);

// Makes the folder `path`, its parents as make_directories does, itself for the running user
// alone (0700); true when it is there afterwards, with `made_now` saying whether this call made
// it or found it made before, by anyone.
bool make_private_folder(const std::string &path, bool *made_now);

// Makes a new folder for the running user alone, named `prefix` and a part no one can foresee;
// false when none can be made.
bool make_fresh_private_folder(const std::string &prefix, std::string *made);

// Removes the folder at `path` if it is empty.
void remove_empty_folder(const std::string &path);

// Reads the whole of the file at `path`, never through a link, only if it is a regular file of
// the running user's (where the host has owners) and no longer than `longest`.
enum own_file_reading { own_file_read, own_file_missing, own_file_refused, own_file_unreadable };
own_file_reading read_own_file(const std::string &path, unsigned long long longest,
                               std::vector<unsigned char> *bytes);

// One entry of a folder, sorted into what a walk does with it.
enum entry_kind {
    regular_entry,
    file_link_entry, // a link to a regular file
    directory_entry,
    directory_link_entry,
    unreadable_entry,
    irregular_entry
};

struct folder_entry {
    std::string name;
    entry_kind kind;
    bool identified = false; // whether the walk's look at a file gave its identity
    file_identity identity = {};
};

// The entries of `directory` but `.` and `..`; false when it can't be read.
bool list_directory(const std::string &directory, std::vector<folder_entry> *entries);

// The names alone, looked at no further: cheaper where the folder is large.
bool list_directory_names(const std::string &directory, std::vector<std::string> *names);

// A file that carray-embed keeps open: the lock.
using open_file = long long;
const open_file no_file = -1;

enum lock_opening { lock_opened, lock_not_ours, lock_of_another_user, lock_unavailable };

// Opens the lock at `path`, never through a link, creating it if need be, and waits until no
// other run holds it; a lock that another user owns is refused, since its record is theirs;
// `locked` false where the file system refuses locks. A lock that another run removed meanwhile is
// opened afresh.
lock_opening open_lock(const std::string &path, open_file *file, bool *locked);

// The lock's whole text; false at a failed read.
bool read_whole_file(open_file file, std::string *text);

// Writes `text` at `offset`, or cuts the file to `length`; false when that fails.
bool write_at(open_file file, unsigned long long offset, const std::string &text);
bool cut_file(open_file file, unsigned long long length);

// Whether a run removes its lock when it ends. Windows keeps a removed name while another run
// still holds the file, and refuses to open it meanwhile, so there the lock stays, empty.
extern const bool locks_are_removed;

// Removes the lock's name if `remove` and it still names `file`, then closes it, which lets the
// lock go.
void close_lock(open_file file, const std::string &path, bool remove);

// Creates a new file at `path` for writing, never through a link: nullptr, with `taken` set,
// when something is there already.
FILE *create_new_file(const std::string &path, bool *taken);

// Has a run stopped from outside (a signal; Ctrl-C or a closed console on Windows) call
// `remove_own_files`, which may only remove the paths it was given, then end as stopped.
void remove_when_stopped(void (*remove_own_files)());

// Removes the file at `path` from `remove_own_files`: async-signal-safe.
void remove_when_stopping(const char *path);

// Calls `work` for each index below `count`, spread over the host's cores where it has threads;
// `work` is called from several threads at once.
void run_in_parallel(size_t count, const std::function<void(size_t)> &work);

// How many calls of `work` run_in_parallel runs at once at most: 1 where there are no threads.
size_t parallel_calls();

// Has the memory a run frees kept for its next allocations, in steps of megabytes: its threads
// and the codings' libraries allocate and free by the megabyte, and where each step goes back to
// the system and comes again, the run's threads wait on each other for the process's memory map.
void keep_freed_memory();

// Holds off a stop while files change in steps that must not be parted; one that comes
// meanwhile ends the run once it is allowed again.
void hold_off_stops();
void allow_stops();

#endif
