#include "platform.h"
#include "path_names.h"

#include <algorithm>
#include <atomic>
// MinGW-w64's compilers of the win32 thread model have no std::thread; there the work is done in
// turn.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#include <thread>
#define CARRAY_EMBED_THREADS
#endif

std::string folder_of(const std::string &path) {
    const size_t separator = last_separator(path);
    return separator == std::string::npos ? "./" : path.substr(0, separator + 1);
}

std::string file_name(const std::string &path) {
    const size_t separator = last_separator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

void run_in_parallel(size_t count, const std::function<void(size_t)> &work) {
#ifdef CARRAY_EMBED_THREADS
    std::atomic<size_t> next(0);
    const auto take_work = [&]() {
        for (size_t index = next++; index < count; index = next++) {
            work(index);
        }
    };
    const size_t helpers = std::min<size_t>(std::thread::hardware_concurrency(), count);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < helpers; ++i) {
        threads.emplace_back(take_work);
    }
    take_work();
    for (std::thread &thread : threads) {
        thread.join();
    }
#else
    for (size_t index = 0; index < count; ++index) {
        work(index);
    }
#endif
}

#ifdef _WIN32

#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <windows.h>

namespace {

std::wstring wide(const std::string &text) {
    if (text.empty()) {
        return std::wstring();
    }
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring converted(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &converted[0],
                        length);
    return converted;
}

// `path` as the wide name that the file API takes: past MAX_PATH, absolute with the `\\?\`
// prefix, which lifts the limit, so that a walk reaches any depth.
std::wstring native_name(const std::string &path) {
    std::wstring name = wide(path);
    if (name.size() < MAX_PATH - 16) {
        return name;
    }
    DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(name.c_str(), length, &full[0], nullptr) == 0) {
        return name;
    }
    full.resize(wcslen(full.c_str()));
    for (wchar_t &character : full) {
        if (character == L'/') {
            character = L'\\';
        }
    }
    if (full.compare(0, 4, L"\\\\?\\") == 0) {
        return full;
    }
    if (full.compare(0, 2, L"\\\\") == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::string narrow(const wchar_t *text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string converted(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &converted[0], length, nullptr, nullptr);
    return converted;
}

HANDLE handle_of(open_file file) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}

// A stream over an open handle, which the stream then owns.
FILE *stream_over(HANDLE handle, int flags, const char *mode) {
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *stream = _fdopen(descriptor, mode);
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

const char native_separator = '\\';

std::string system_reason() {
    const DWORD error = GetLastError();
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 &&
           (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) {
        --length;
    }
    return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

std::vector<std::string> command_line_arguments(int argc, char **argv) {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> converted;
    if (arguments == nullptr) {
        converted.assign(argv, argv + argc);
        return converted;
    }
    for (int i = 0; i < count; ++i) {
        converted.push_back(narrow(arguments[i]));
    }
    LocalFree(arguments);
    return converted;
}

FILE *open_stream(const std::string &path, const char *mode) {
    std::wstring wide_mode = wide(mode);
    if (wide_mode.find(L'b') == std::wstring::npos) {
        wide_mode += L'b';
    }
    return _wfopen(native_name(path).c_str(), wide_mode.c_str());
}

unsigned long long stream_position(FILE *stream) {
    return static_cast<unsigned long long>(_ftelli64(stream));
}

data_opening open_regular_file(const std::string &path, FILE **stream, unsigned long long *size) {
    const std::wstring name = native_name(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return data_unreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return data_not_regular;
    }
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return data_unreadable;
    }
    LARGE_INTEGER length;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) {
        CloseHandle(handle);
        return data_not_regular;
    }
    *size = static_cast<unsigned long long>(length.QuadPart);
    *stream = stream_over(handle, _O_RDONLY | _O_BINARY, "rb");
    return *stream != nullptr ? data_opened : data_unreadable;
}

bool resolve_directory(const std::string &directory, std::string *resolved, bool *too_long) {
    *too_long = false;
    const std::wstring name = native_name(directory.empty() ? "." : directory);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(name.c_str(), length, &full[0], nullptr) == 0) {
        return false;
    }
    *resolved = narrow(full.c_str());
    while (resolved->size() > 3 && (resolved->back() == '\\' || resolved->back() == '/')) {
        resolved->pop_back();
    }
    return true;
}

size_t last_separator(const std::string &path) {
    return path.find_last_of("/\\");
}

std::string with_forward_slashes(const std::string &path) {
    std::string converted = path;
    for (char &character : converted) {
        if (character == '\\') {
            character = '/';
        }
    }
    return converted;
}

bool make_directories(const std::string &directory) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::u8path(directory);
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

bool path_exists(const std::string &path) {
    return GetFileAttributesW(native_name(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool same_path(const std::string &first, const std::string &second) {
    return paths_are_same(windows_paths, first, second);
}

bool path_is_within(const std::string &path, const std::string &folder) {
    return path_lies_within(windows_paths, path, folder);
}

bool resolve_real_path(const std::string &path, std::string *resolved) {
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::canonical(std::filesystem::u8path(path), error);
    if (error) {
        return false;
    }
    *resolved = target.u8string();
    return true;
}

bool is_directory(const std::string &path) {
    DWORD attributes = GetFileAttributesW(native_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(const std::string &path) {
    DWORD attributes = GetFileAttributesW(native_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExW(native_name(from).c_str(), native_name(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file(const std::string &path) {
    DeleteFileW(native_name(path).c_str());
}

void remove_own_file(const std::string &directory, const std::string &name) {
    HANDLE handle = CreateFileW(native_name(directory + "\\" + name).c_str(), DELETE, share_all,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(handle);
}

bool make_symbolic_link(const std::string &target, const std::string &link) {
    const DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    DeleteFileW(native_name(link).c_str());
    return CreateSymbolicLinkW(native_name(link).c_str(), wide(target).c_str(),
                               unprivileged | (is_directory(target) ? 0x1 : 0)) != 0;
}

void remove_links_but(const std::string &directory, const std::vector<std::string> &kept) {
    std::vector<folder_entry> entries;
    if (!list_directory(directory, &entries)) {
        return;
    }
    for (const folder_entry &entry : entries) {
        if ((entry.kind == file_link_entry || entry.kind == directory_link_entry) &&
            std::find(kept.begin(), kept.end(), entry.name) == kept.end()) {
            const std::wstring name = native_name(directory + "\\" + entry.name);
            if (entry.kind == directory_link_entry) {
                RemoveDirectoryW(name.c_str());
            } else {
                DeleteFileW(name.c_str());
            }
        }
    }
}

bool list_directory(const std::string &directory, std::vector<folder_entry> *entries) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(native_name(directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        const std::string name = narrow(found.cFileName);
        if (name == "." || name == "..") {
            continue;
        }
        const DWORD attributes = found.dwFileAttributes;
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry_kind kind = link ? file_link_entry : regular_entry;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = link ? directory_link_entry : directory_entry;
        } else if (link && GetFileAttributesW(native_name(directory + "\\" + name).c_str()) ==
                               INVALID_FILE_ATTRIBUTES) {
            kind = unreadable_entry;
        }
        entries->push_back({name, kind});
    } while (FindNextFileW(search, &found));
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return whole;
}

lock_opening open_lock(const std::string &path, open_file *file, bool *locked) {
    HANDLE handle =
        CreateFileW(native_name(path).c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return lock_unavailable;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        return lock_not_ours;
    }
    OVERLAPPED whole = {};
    *locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    *file = static_cast<open_file>(reinterpret_cast<intptr_t>(handle));
    return lock_opened;
}

bool read_whole_file(open_file file, std::string *text) {
    HANDLE handle = handle_of(file);
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
        return false;
    }
    char block[4096];
    DWORD count;
    while (ReadFile(handle, block, sizeof block, &count, nullptr) && count > 0) {
        text->append(block, count);
    }
    return true;
}

bool write_at(open_file file, unsigned long long offset, const std::string &text) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffULL);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    return WriteFile(handle_of(file), text.data(), static_cast<DWORD>(text.size()), &written,
                     &at) &&
           written == text.size();
}

bool cut_file(open_file file, unsigned long long length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(handle_of(file));
}

const bool locks_are_removed = false;

void close_lock(open_file file, const std::string &, bool) {
    CloseHandle(handle_of(file));
}

FILE *create_new_file(const std::string &path, bool *taken) {
    HANDLE handle =
        CreateFileW(native_name(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    *taken = false;
    return stream_over(handle, _O_WRONLY | _O_BINARY, "wb");
}

namespace {

std::atomic<void (*)()> stop_cleanup{nullptr};
// Held by the main thread while files change in steps that must not be parted, and by the
// handler, which runs on a thread of its own, while it removes them: a stop waits for the steps.
CRITICAL_SECTION stop_section;

// Runs on a thread of its own when Ctrl-C comes or the console closes. The section is never
// left: the default handler ends the process after this one, with the main thread held.
BOOL WINAPI stop_run(DWORD) {
    EnterCriticalSection(&stop_section);
    void (*cleanup)() = stop_cleanup.load();
    if (cleanup != nullptr) {
        cleanup();
    }
    return FALSE;
}

} // namespace

void remove_when_stopped(void (*remove_own_files)()) {
    InitializeCriticalSection(&stop_section);
    stop_cleanup = remove_own_files;
    SetConsoleCtrlHandler(stop_run, TRUE);
}

void remove_when_stopping(const char *path) {
    wchar_t name[32768];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, name, 32768) > 0) {
        DeleteFileW(name);
    }
}

void hold_off_stops() {
    if (stop_cleanup.load() != nullptr) {
        EnterCriticalSection(&stop_section);
    }
}

void allow_stops() {
    if (stop_cleanup.load() != nullptr) {
        LeaveCriticalSection(&stop_section);
    }
}

#else

// POSIX.1-2008, but for flock(2), which Linux, the BSDs and macOS all have, and whose lock,
// unlike fcntl(2)'s, belongs to the open file, not to the process.
#include "ending_signals.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens `path` relative to the folder at `directory`, the leading parts first while the rest is
// too long to name at once.
int open_below(int directory, const std::string &path, int flags) {
    if (path.size() < PATH_MAX) {
        return openat(directory, path.c_str(), flags, 0666);
    }
    size_t cut = path.rfind('/', PATH_MAX - 1);
    if (cut == std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const std::string leading = cut == 0 ? "/" : path.substr(0, cut);
    int folder = openat(directory, leading.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    int descriptor = open_below(folder, path.substr(cut + 1), flags);
    close(folder);
    return descriptor;
}

int open_at_any_depth(const std::string &path, int flags) {
    return open_below(AT_FDCWD, path, flags);
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool path_names_descriptor(const std::string &path, int descriptor) {
    struct stat opened, named;
    return fstat(descriptor, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           same_file(opened, named);
}

entry_kind kind_of_entry(int directory, const char *name) {
    struct stat status;
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return unreadable_entry;
    }
    if (S_ISDIR(status.st_mode)) {
        return directory_entry;
    }
    if (S_ISLNK(status.st_mode)) {
        if (fstatat(directory, name, &status, 0) != 0) {
            return unreadable_entry;
        }
        if (S_ISDIR(status.st_mode)) {
            return directory_link_entry;
        }
        return S_ISREG(status.st_mode) ? file_link_entry : irregular_entry;
    }
    return S_ISREG(status.st_mode) ? regular_entry : irregular_entry;
}

int descriptor_of(open_file file) {
    return static_cast<int>(file);
}

std::atomic<void (*)()> stop_cleanup{nullptr};
sigset_t allowed_signals;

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
    return strerror(errno);
}

std::vector<std::string> command_line_arguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

FILE *open_stream(const std::string &path, const char *mode) {
    return fopen(path.c_str(), mode);
}

unsigned long long stream_position(FILE *stream) {
    return static_cast<unsigned long long>(ftello(stream));
}

data_opening open_regular_file(const std::string &path, FILE **stream, unsigned long long *size) {
    int descriptor = open_at_any_depth(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return data_unreadable;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return data_not_regular;
    }
    int flags = fcntl(descriptor, F_GETFL);
    *stream = flags == -1 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1
                  ? nullptr
                  : fdopen(descriptor, "rb");
    if (*stream == nullptr) {
        close(descriptor);
        return data_unreadable;
    }
    *size = static_cast<unsigned long long>(status.st_size);
    return data_opened;
}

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

size_t last_separator(const std::string &path) {
    return path.rfind('/');
}

std::string with_forward_slashes(const std::string &path) {
    return path;
}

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

bool replace_file(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string &path) {
    unlink(path.c_str());
}

void remove_own_file(const std::string &directory, const std::string &name) {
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

bool make_symbolic_link(const std::string &target, const std::string &link) {
    std::vector<char> held(target.size() + 2);
    const ssize_t length = readlink(link.c_str(), held.data(), held.size());
    if (length >= 0 && std::string(held.data(), static_cast<size_t>(length)) == target) {
        return true;
    }
    // A new link beside, then in the old one's place, so that the name never leads nowhere.
    const std::string fresh = link + ".new";
    unlink(fresh.c_str());
    return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

void remove_links_but(const std::string &directory, const std::vector<std::string> &kept) {
    int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = folder < 0 ? nullptr : fdopendir(folder);
    if (stream == nullptr) {
        if (folder >= 0) {
            close(folder);
        }
        return;
    }
    while (struct dirent *entry = readdir(stream)) {
        struct stat status;
        if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode) &&
            std::find(kept.begin(), kept.end(), entry->d_name) == kept.end()) {
            unlinkat(dirfd(stream), entry->d_name, 0);
        }
    }
    closedir(stream);
}

bool list_directory(const std::string &directory, std::vector<folder_entry> *entries) {
    int descriptor = open_at_any_depth(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (stream == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return false;
    }
    errno = 0;
    while (struct dirent *entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries->push_back({name, kind_of_entry(dirfd(stream), name.c_str())});
        }
        errno = 0;
    }
    const bool whole = errno == 0;
    closedir(stream);
    return whole;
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
        if (status.st_uid != geteuid()) {
            close(descriptor);
            return lock_of_another_user;
        }
        int result;
        while ((result = flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
        }
        *locked = result == 0;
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
    while ((count = pread(descriptor_of(file), block, sizeof block, offset)) > 0) {
        text->append(block, static_cast<size_t>(count));
        offset += count;
    }
    return count == 0;
}

bool write_at(open_file file, unsigned long long offset, const std::string &text) {
    return pwrite(descriptor_of(file), text.data(), text.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(text.size());
}

bool cut_file(open_file file, unsigned long long length) {
    return ftruncate(descriptor_of(file), static_cast<off_t>(length)) == 0;
}

const bool locks_are_removed = true;

void close_lock(open_file file, const std::string &path, bool remove) {
    if (remove && path_names_descriptor(path, descriptor_of(file))) {
        unlink(path.c_str());
    }
    close(descriptor_of(file));
}

FILE *create_new_file(const std::string &path, bool *taken) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    *taken = descriptor < 0 && errno == EEXIST;
    if (descriptor < 0) {
        return nullptr;
    }
    FILE *stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        close(descriptor);
        unlink(path.c_str());
    }
    return stream;
}

void remove_when_stopped(void (*remove_own_files)()) {
    stop_cleanup = remove_own_files;
    catch_ending_signals(stop_by_signal);
}

void remove_when_stopping(const char *path) {
    unlink(path);
}

void hold_off_stops() {
    allowed_signals = hold_off_ending_signals();
}

void allow_stops() {
    allow_ending_signals(allowed_signals);
}

#endif
