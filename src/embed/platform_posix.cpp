// The platform interface on POSIX.1-2008, but for flock(2), which Linux, the BSDs and macOS
// all have, and whose lock, unlike fcntl(2)'s, belongs to the open file, not to the process.
#include "ending_signals.h"
#include "path_names.h"
#include "platform.h"

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens `path` relative to the folder at `directory`, the leading parts first while the rest is
// too long to name at once.
int open_below(int directory, const std::string &path, int flags) {
    // PATH_MAX counts the terminating null, so a path one byte shorter still fits in one call. The
    // caller's flags go to this last open alone: O_NOFOLLOW thus guards the final part of a path,
    // while links among the leading folders are followed.
    if (path.size() < PATH_MAX) {
        return openat(directory, path.c_str(), flags, 0666);
    }
    // The search starts at PATH_MAX - 1, so the leading piece has at most that many bytes and can
    // itself be opened. With no separator in reach, a single name is too long, and no split can
    // help.
    size_t cut = path.rfind('/', PATH_MAX - 1);
    if (cut == std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // A cut at 0 means that the root's separator is the one found; the empty string that substr
    // would give names nothing.
    const std::string leading = cut == 0 ? "/" : path.substr(0, cut);
    int folder = openat(directory, leading.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    // The rest is looked up from the folder just opened, and is split again if it is still too
    // long. The folder can be closed afterwards, since an open descriptor doesn't depend on the
    // one it was reached through.
    int descriptor = open_below(folder, path.substr(cut + 1), flags);
    close(folder);
    return descriptor;
}

// AT_FDCWD makes a relative path start at the working directory; an absolute one ignores it.
int open_at_any_depth(const std::string &path, int flags) {
    return open_below(AT_FDCWD, path, flags);
}

// An inode number is unique only within its device, so both have to match.
bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Compares the open file with what the name leads to now. lstat keeps a link put at the name from
// passing for the file it points to. open_lock and close_lock use this to notice that the lock's
// name was removed or given to another file.
bool path_names_descriptor(const std::string &path, int descriptor) {
    struct stat opened, named;
    return fstat(descriptor, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           same_file(opened, named);
}

// The values stand in the order of file_identity's fields. Times become one count of nanoseconds:
// 5 s and 7 ns give 5000000007. The factor is a long long, so that the product is computed in 64
// bits even where time_t is narrower.
file_identity identity_of(const struct stat &status) {
    const long long second = 1000000000;
    return {static_cast<unsigned long long>(status.st_size),
            status.st_mtim.tv_sec * second + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * second + status.st_ctim.tv_nsec,
            static_cast<unsigned long long>(status.st_dev),
            static_cast<unsigned long long>(status.st_ino)};
}

// The kind of the entry `name` of the folder open at `directory`, and of a file, the identity
// of the file it names.
entry_kind kind_of_entry(int directory, const char *name, file_identity *identity) {
    struct stat status;
    // The first look is at the entry itself, so that a link is known as one before it is followed.
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return unreadable_entry;
    }
    if (S_ISDIR(status.st_mode)) {
        return directory_entry;
    }
    entry_kind kind = S_ISREG(status.st_mode) ? regular_entry : irregular_entry;
    if (S_ISLNK(status.st_mode)) {
        // The second look follows the link and overwrites `status`, so the identity set below is
        // the target's. A link that leads nowhere fails here and counts as unreadable.
        if (fstatat(directory, name, &status, 0) != 0) {
            return unreadable_entry;
        }
        if (S_ISDIR(status.st_mode)) {
            return directory_link_entry;
        }
        kind = S_ISREG(status.st_mode) ? file_link_entry : irregular_entry;
    }
    *identity = identity_of(status);
    return kind;
}

int descriptor_of(open_file file) {
    // The value came from an int descriptor in open_lock, so narrowing it back loses nothing.
    return static_cast<int>(file);
}

std::atomic<void (*)()> stop_cleanup{nullptr};
// What hold_off_stops got, kept for allow_stops to hand back. There is one place for it, so the
// two calls go in pairs and don't nest.
sigset_t allowed_signals;

// Runs as a signal handler, so whatever the cleanup calls must be async-signal-safe. The cleanup
// comes first because end_by_signal is to end the process.
void stop_by_signal(int signal_number) {
    void (*cleanup)() = stop_cleanup.load();
    if (cleanup != nullptr) {
        cleanup();
    }
    end_by_signal(signal_number);
}

} // namespace

const char native_separator = '/';

std::string system_reason() {
    // errno holds the last failure, so this has to be called before another library call can
    // change it.
    return strerror(errno);
}

std::vector<std::string> command_line_arguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string program_path() {
    // Linux's; elsewhere the host doesn't say.
    char *resolved = realpath("/proc/self/exe", nullptr);
    // realpath gives null on failure, which becomes the empty path; free accepts null as well.
    const std::string path = resolved == nullptr ? "" : resolved;
    free(resolved);
    return path;
}

FILE *open_stream(const std::string &path, const char *mode) {
    return fopen(path.c_str(), mode);
}

unsigned long long stream_position(FILE *stream) {
    return static_cast<unsigned long long>(ftello(stream));
}

bool is_terminal(FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

data_opening open_regular_file(const std::string &path, FILE **stream, unsigned long long *size) {
    // Without O_NONBLOCK, opening a FIFO for reading would wait until someone opened it for
    // writing.
    int descriptor = open_at_any_depth(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return data_unreadable;
    }
    struct stat status;
    // The check is made on the open descriptor, not on the name, so what is checked is the very
    // file that will be read.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return data_not_regular;
    }
    // O_NONBLOCK was needed for the opening alone and is taken off again. A failure of either
    // fcntl call or of fdopen leaves the stream null, so that one test below covers all three.
    int flags = fcntl(descriptor, F_GETFL);
    *stream = flags == -1 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1
                  ? nullptr
                  : fdopen(descriptor, "rb");
    // Until fdopen succeeds the descriptor is this function's to close; afterwards it belongs to
    // the stream, and fclose closes it.
    if (*stream == nullptr) {
        close(descriptor);
        return data_unreadable;
    }
    *size = static_cast<unsigned long long>(status.st_size);
    return data_opened;
}

// realpath allocates its result when given null, hence the free. It resolves files as well as
// folders and this function doesn't tell them apart, which resolve_real_path relies on.
bool resolve_directory(const std::string &directory, std::string *resolved, bool *too_long) {
    char *real = realpath(directory.c_str(), nullptr);
    *too_long = real == nullptr && errno == ENAMETOOLONG;
    if (real == nullptr) {
        return false;
    }
    *resolved = real;
    free(real);
    return true;
}

bool is_absolute_path(const std::string &path) {
    return !path.empty() && path[0] == '/';
}

size_t last_separator(const std::string &path) {
    return path.rfind('/');
}

std::string with_forward_slashes(const std::string &path) {
    // A backslash is an ordinary character in a POSIX name, so there is nothing to convert.
    return path;
}

bool make_directories(const std::string &directory) {
    // The search begins at 1 to pass over the root's separator. For "/a/b" the parts made are "/a"
    // and then, with `slash` at npos, the whole "/a/b".
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        std::string part = directory.substr(0, slash);
        // EEXIST is no failure, since the parents are mostly there already and another run may
        // make one at the same moment.
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        // This has to leave the loop before its step runs: npos + 1 is 0, and the search would
        // begin again.
        if (slash == std::string::npos) {
            break;
        }
    }
    // EEXIST also comes from a file of that name, so the last word is whether a folder is there
    // now, through a link too.
    struct stat status;
    return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool path_exists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool same_path(const std::string &first, const std::string &second) {
    return paths_are_same(posix_paths, first, second);
}

bool path_is_within(const std::string &path, const std::string &folder) {
    return path_lies_within(posix_paths, path, folder);
}

bool resolve_real_path(const std::string &path, std::string *resolved) {
    bool too_long = false;
    return resolve_directory(path, resolved, &too_long);
}

bool is_directory(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_own_regular_file(const std::string &path) {
    struct stat status;
    // The effective user is compared, as that is the one whom files made by this process belong
    // to.
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == geteuid();
}

bool is_symbolic_link(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

namespace {

// The parts of `path` but empty ones and `.`, last first, so that a link's target can be put
// before what is left.
void push_parts(const std::string &path, std::vector<std::string> *left) {
    std::vector<std::string> parts;
    // For "/a/./b" the parts are "a" and "b", appended as "b", "a", so that the back of `left` is
    // the next part to resolve. An empty path gives one empty part, which is dropped.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        // npos is replaced by the size because the step below adds 1: from npos it would wrap to 0
        // and the loop would never end.
        end = end == std::string::npos ? path.size() : end;
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    left->insert(left->end(), parts.rbegin(), parts.rend());
}

std::string joined_path(const std::string &folder, const std::string &name) {
    // The root already ends in its separator; joining it like the others would give "//name".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool is_trusted_owner(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

// Whether anyone may replace an entry of the folder at `folder`: it is writable by all and not
// sticky.
bool is_open_folder(const std::string &folder) {
    // In a sticky folder, mode 01777 for example, an entry can be removed or renamed only by its
    // owner, the folder's owner or root. Mode 0777 lets anyone do it and counts as open. A folder
    // that can't be looked at counts as not open.
    struct stat status;
    return stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IWOTH) != 0 &&
           (status.st_mode & S_ISVTX) == 0;
}

// The text of the link at `path`; false when it can't be read.
bool read_link(const std::string &path, std::string *target) {
    // readlink neither ends the text with a null nor says that it cut it, so a full buffer is
    // taken as a cut text. The extra byte lets a target of exactly PATH_MAX bytes through.
    std::vector<char> held(PATH_MAX + 1);
    const ssize_t length = readlink(path.c_str(), held.data(), held.size());
    if (length < 0 || static_cast<size_t>(length) >= held.size()) {
        return false;
    }
    target->assign(held.data(), static_cast<size_t>(length));
    return true;
}

} // namespace

folder_trust check_output_folder(const std::string &directory, std::string *link) {
    // The path resolved so far, a link at a time, as the system resolves it: no link is in it.
    std::string resolved = "/";
    // A relative path starts at the working directory, which getcwd gives with no links in it, as
    // `resolved` must be. Given null and 0, getcwd allocates the text, so it is freed here.
    if (directory.empty() || directory[0] != '/') {
        char *working = getcwd(nullptr, 0);
        if (working == nullptr) {
            return trusted_folder; // no folder to check: making or writing it fails instead
        }
        resolved = working;
        free(working);
    }
    std::vector<std::string> left;
    // `left` is a stack of the parts still to resolve. Each turn of the loop takes one off, and a
    // link puts its target's parts on.
    push_parts(directory, &left);
    const int most_links = 40; // as Linux follows at most
    int links = 0;
    while (!left.empty()) {
        const std::string part = left.back();
        left.pop_back();
        // Cutting the text is right only because `resolved` holds no links: the parent by name is
        // then the real parent. "/a/b" becomes "/a", and "/a" becomes "/", which is its own
        // parent.
        if (part == "..") {
            const size_t slash = resolved.rfind('/');
            resolved = slash == 0 || slash == std::string::npos ? "/" : resolved.substr(0, slash);
            continue;
        }
        const std::string next = joined_path(resolved, part);
        struct stat status;
        if (lstat(next.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                return trusted_folder; // making or writing it fails instead
            }
            // This run makes it a folder; a `..` after it leads back to what is there.
            resolved = next;
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            *link = next;
            // The link's owner is looked at before the folder that holds it, so a link at fault in
            // both ways is reported as another user's.
            if (!is_trusted_owner(status.st_uid)) {
                return through_link_of_another_user;
            }
            if (is_open_folder(resolved)) {
                return through_link_in_open_folder;
            }
            std::string target;
            // The count goes up before the link is read, so the 41st link ends the walk unread. It
            // covers the whole path, which is how two links leading to each other come to an end.
            // ELOOP is set by hand, as no system call failed then.
            if (++links > most_links || !read_link(next, &target)) {
                errno = links > most_links ? ELOOP : errno;
                return folder_unresolved;
            }
            // An absolute target starts over at the root. A relative one goes on from the folder
            // that holds the link, which is why `resolved` wasn't moved on to `next`.
            if (!target.empty() && target[0] == '/') {
                resolved = "/";
            }
            // The target's parts come before those that remain. For "/a/l/c" with "l" leading to
            // "../b", `resolved` is "/a" and the parts ahead are "..", "b", "c", which end at
            // "/b/c".
            push_parts(target, &left);
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            return trusted_folder; // no folder: making it fails, saying so
        }
        resolved = next;
    }
    struct stat status;
    // Ownership is checked for the final folder alone; the folders on the way matter only where
    // they hold a link. If the folder isn't there yet, stat fails and there is no owner to
    // compare.
    if (stat(resolved.c_str(), &status) == 0 && !is_trusted_owner(status.st_uid)) {
        return owned_by_another_user;
    }
    return trusted_folder;
}

bool read_file_identity(const std::string &path, file_identity *identity) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    *identity = identity_of(status);
    return true;
}

bool replace_file(const std::string &from, const std::string &to) {
    // rename swaps the name in one step, but only within one file system, so `from` has to lie on
    // the one that holds `to`.
    return rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string &path) {
    unlink(path.c_str());
}

void remove_own_file(const std::string &directory, const std::string &name) {
    // The folder stays open across the look and the removal, so both act in the same folder even
    // if its path is renamed or led elsewhere in between.
    int folder = open_at_any_depth(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return;
    }
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
        unlinkat(folder, name.c_str(), 0);
    }
    close(folder);
}

folder_standing check_private_folder(const std::string &path, unsigned long long *owner,
                                     unsigned *mode) {
    int folder = open_at_any_depth(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (folder < 0 && errno == EACCES && lstat(path.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode) && status.st_uid != geteuid()) {
        // Another user's folder of their own alone, as their runs make it: say whose, not only
        // that it can't be opened. It is refused either way.
        *owner = static_cast<unsigned long long>(status.st_uid);
        *mode = static_cast<unsigned>(status.st_mode & 07777);
        return folder_of_another_user;
    }
    if (folder < 0) {
        // Hosts differ in the error for a link opened with both O_DIRECTORY and O_NOFOLLOW: some
        // say ELOOP, Linux says ENOTDIR. Either one means that the name itself is no folder.
        return errno == ENOENT                      ? missing_folder
               : errno == ELOOP || errno == ENOTDIR ? not_a_folder
                                                    : unreadable_folder;
    }
    const bool known = fstat(folder, &status) == 0;
    close(folder);
    if (!known) {
        return unreadable_folder;
    }
    *owner = static_cast<unsigned long long>(status.st_uid);
    *mode = static_cast<unsigned>(status.st_mode & 07777);
    if (status.st_uid != geteuid()) {
        return folder_of_another_user;
    }
    // Only the right to write counts, not to read: 0755 is private here, 0775 is open to others.
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? folder_open_to_others : private_folder;
}

bool make_private_folder(const std::string &path, bool *made_now) {
    const std::string parent = folder_of(path);
    *made_now = false;
    if (!make_directories(parent)) {
        return false;
    }
    *made_now = mkdir(path.c_str(), 0700) == 0;
    // A folder that is there already is accepted, with `made_now` false. Its owner and mode aren't
    // looked at here; check_private_folder tells them.
    if (!*made_now && errno != EEXIST) {
        return false;
    }
    // lstat, unlike the stat in make_directories, refuses a link even if it leads to a folder.
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_fresh_private_folder(const std::string &prefix, std::string *made) {
    // mkdtemp writes its choice over the six X's, so it needs a buffer of our own that it can
    // change, and makes the folder with mode 0700.
    std::string pattern = prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        return false;
    }
    *made = pattern;
    return true;
}

void remove_empty_folder(const std::string &path) {
    // rmdir refuses a folder that holds anything, so no separate look is needed, and nothing can
    // be put there between a look and the removal.
    rmdir(path.c_str());
}

own_file_reading read_own_file(const std::string &path, unsigned long long longest,
                               std::vector<unsigned char> *bytes) {
    // O_NOFOLLOW makes a link at the last part fail with ELOOP, reported as refused, and
    // O_NONBLOCK keeps a FIFO from holding up the run before its type is checked.
    int descriptor = open_at_any_depth(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT  ? own_file_missing
               : errno == ELOOP ? own_file_refused
                                : own_file_unreadable;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        static_cast<unsigned long long>(status.st_size) > longest) {
        close(descriptor);
        return own_file_refused;
    }
    // One byte more than its length has room for, so that a file that grew meanwhile shows.
    bytes->resize(static_cast<size_t>(status.st_size) + 1);
    size_t count = 0;
    ssize_t got = 0;
    // Goes on after short and interrupted reads, and stops at the end of the file, at an error or
    // with the buffer full. A file of 10 bytes gets a buffer of 11: a read of 10 and then one of 0
    // leave `count` at 10.
    while (count < bytes->size() &&
           ((got = read(descriptor, bytes->data() + count, bytes->size() - count)) > 0 ||
            (got < 0 && errno == EINTR))) {
        count += got > 0 ? static_cast<size_t>(got) : 0;
    }
    close(descriptor);
    // A file that grew fills the spare byte, and one that shrank stops short; in both cases the
    // count differs from the size and the caller gets no bytes at all. An empty file is whole with
    // a count of 0.
    const bool whole = got >= 0 && count == static_cast<size_t>(status.st_size);
    bytes->resize(whole ? count : 0);
    return whole ? own_file_read : own_file_unreadable;
}

bool make_symbolic_link(const std::string &target, const std::string &link) {
    // The buffer is longer than the target, so that a link whose text merely begins with it isn't
    // taken for the same: for "ab", a link to "abcd" reads as four bytes and differs.
    std::vector<char> held(target.size() + 2);
    const ssize_t length = readlink(link.c_str(), held.data(), held.size());
    if (length >= 0 && std::string(held.data(), static_cast<size_t>(length)) == target) {
        return true;
    }
    // A new link beside, then in the old one's place, so that the name never leads nowhere.
    const std::string fresh = link + ".new";
    // A run stopped between the two steps below leaves this name behind, and symlink would then
    // fail with EEXIST.
    unlink(fresh.c_str());
    return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

// Calls `take` with the folder and each entry's name but `.` and `..`; false when the folder
// can't be read whole.
bool read_directory(const std::string &directory,
                    const std::function<void(int folder, const char *name)> &take) {
    int descriptor = open_at_any_depth(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir takes the descriptor over, and closedir closes it; only when fdopendir fails is it
    // still to be closed here.
    DIR *stream = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (stream == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return false;
    }
    // readdir returns null both at the end and at an error, and only errno tells them apart. It is
    // cleared before each call, after `take` too, whose own calls may have set it.
    errno = 0;
    while (struct dirent *entry = readdir(stream)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            take(dirfd(stream), entry->d_name);
        }
        errno = 0;
    }
    // Read before closedir, which may change errno.
    const bool whole = errno == 0;
    closedir(stream);
    return whole;
}

bool list_directory(const std::string &directory, std::vector<folder_entry> *entries) {
    return read_directory(directory, [entries](int folder, const char *name) {
        folder_entry found;
        found.name = name;
        found.kind = kind_of_entry(folder, name, &found.identity);
        // An irregular entry has its identity filled in as well, but isn't marked, so callers
        // should go by `identified`.
        found.identified = found.kind == regular_entry || found.kind == file_link_entry;
        entries->push_back(found);
    });
}

bool list_directory_names(const std::string &directory, std::vector<std::string> *names) {
    return read_directory(directory, [names](int, const char *name) { names->push_back(name); });
}

void remove_links_but(const std::string &directory, const std::vector<std::string> &kept) {
    read_directory(directory, [&kept](int folder, const char *name) {
        struct stat status;
        // The look is at the entry itself, so a link to a file counts as a link, and files and
        // folders stay.
        if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) &&
            std::find(kept.begin(), kept.end(), name) == kept.end()) {
            unlinkat(folder, name, 0);
        }
    });
}

lock_opening open_lock(const std::string &path, open_file *file, bool *locked) {
    for (;;) {
        int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            return errno == ELOOP ? lock_not_ours : lock_unavailable;
        }
        struct stat status;
        if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            close(descriptor);
            return lock_not_ours;
        }
        // Checked before waiting, so that a run doesn't wait for a lock it would refuse anyway.
        if (status.st_uid != geteuid()) {
            close(descriptor);
            return lock_of_another_user;
        }
        int result;
        // flock waits for the holder; a signal that is handled meanwhile interrupts it, and the
        // wait starts again.
        while ((result = flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
        }
        *locked = result == 0;
        // The holder may have removed the name while this run waited, and the lock would then be
        // on a file that no later run can open, while the next one locks a new file. So the name
        // is checked once the lock is held, and if it differs, all starts over. Without a lock
        // there is nothing to check.
        if (!*locked || path_names_descriptor(path, descriptor)) {
            *file = descriptor;
            return lock_opened;
        }
        close(descriptor);
    }
}

bool read_whole_file(open_file file, std::string *text) {
    char block[4096];
    ssize_t count;
    off_t offset = 0;
    // pread leaves the file's own position alone. The text is appended to what `text` holds, and a
    // count of 0 marks the end, a negative one an error.
    while ((count = pread(descriptor_of(file), block, sizeof block, offset)) > 0) {
        text->append(block, static_cast<size_t>(count));
        offset += count;
    }
    return count == 0;
}

bool write_at(open_file file, unsigned long long offset, const std::string &text) {
    // A write of fewer bytes than asked counts as a failure too.
    return pwrite(descriptor_of(file), text.data(), text.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(text.size());
}

bool cut_file(open_file file, unsigned long long length) {
    return ftruncate(descriptor_of(file), static_cast<off_t>(length)) == 0;
}

const bool locks_are_removed = true;

void close_lock(open_file file, const std::string &path, bool remove) {
    // The name goes while the lock is still held. After the close, another run could already hold
    // this file, and its name would be removed under it. A name that leads to another file is left
    // alone.
    if (remove && path_names_descriptor(path, descriptor_of(file))) {
        unlink(path.c_str());
    }
    close(descriptor_of(file));
}

FILE *create_new_file(const std::string &path, bool *taken) {
    // With O_CREAT and O_EXCL the creation fails with EEXIST if the name is there in any form, a
    // link included, so nothing existing is opened or cut.
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    *taken = descriptor < 0 && errno == EEXIST;
    if (descriptor < 0) {
        return nullptr;
    }
    FILE *stream = fdopen(descriptor, "wb");
    // The file was made just now by this call, so it is removed again; left behind, it would make
    // the next attempt find the name taken.
    if (stream == nullptr) {
        close(descriptor);
        unlink(path.c_str());
    }
    return stream;
}

void remove_when_stopped(void (*remove_own_files)()) {
    // Stored before the handler is installed, so that a signal arriving right after finds the
    // cleanup set.
    stop_cleanup = remove_own_files;
    catch_ending_signals(stop_by_signal);
}

void remove_when_stopping(const char *path) {
    // A plain C string and a single unlink: building a std::string could allocate, which a signal
    // handler must not do.
    unlink(path);
}

void hold_off_stops() {
    allowed_signals = hold_off_ending_signals();
}

void allow_stops() {
    allow_ending_signals(allowed_signals);
}

void keep_freed_memory() {
#ifdef __GLIBC__
    // glibc's heaps grow by what is asked and give back what lies free beyond 128 KiB. Setting
    // that fixes the size from which blocks are mapped alone, which glibc would otherwise raise
    // as they are freed: it is set where glibc stops raising it, or every coding's buffers
    // would be mapped and unmapped anew.
    mallopt(M_TOP_PAD, 4 << 20);
    // With a long of 8 bytes this is 32 MiB, or 33554432, which fits the int that mallopt takes;
    // with one of 4 bytes it is 16 MiB.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>((4 * sizeof(long)) << 20));
#endif
}
