// The platform interface on Windows, through the wide-character file API.
#include "path_names.h"
#include "platform.h"

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <windows.h>

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, given no buffer, only measures, and the second
// fills a string of that size. The empty text returns early because the API takes a length of zero
// as an error.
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
    // With MAX_PATH at 260, a name of up to 243 characters goes back just as it came, relative or
    // with forward slashes; one of 244 goes on to be made absolute.
    if (name.size() < MAX_PATH - 16) {
        return name;
    }
    // Asked with no buffer, the call returns the size with the terminating null counted, so `full`
    // has room for it. If either call fails, the plain name is used, and the file call that
    // follows reports the trouble.
    DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(name.c_str(), length, &full[0], nullptr) == 0) {
        return name;
    }
    // Cuts off the terminating null that the buffer had room for, so that the string ends at the
    // last character of the path.
    full.resize(wcslen(full.c_str()));
    // Behind the `\\?\` prefix Windows no longer takes '/' for a separator, so each one has to be
    // a backslash before the prefix goes on.
    for (wchar_t &character : full) {
        if (character == L'/') {
            character = L'\\';
        }
    }
    if (full.compare(0, 4, L"\\\\?\\") == 0) {
        return full;
    }
    // A share takes a different prefix, in place of its two leading backslashes:
    // `\\server\share\a` becomes `\\?\UNC\server\share\a`, while `C:\a` becomes `\\?\C:\a`.
    if (full.compare(0, 2, L"\\\\") == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// The reverse of wide(), for text that ends in a null. The length of -1 makes the API count that
// null too: "ab" measures 3 and gives a string of 2, while 1 means empty text and 0 a failure,
// both of which return an empty string.
std::string narrow(const wchar_t *text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string converted(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &converted[0], length, nullptr, nullptr);
    return converted;
}

// An open_file carries a Windows handle as an integer: open_lock makes it, and the functions that
// take one turn it back here.
HANDLE handle_of(open_file file) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}

// A stream over an open handle, which the stream then owns.
FILE *stream_over(HANDLE handle, int flags, const char *mode) {
    // Ownership moves in steps. Until this call succeeds the handle must be closed by itself;
    // afterwards the descriptor owns it, so that _close releases both, and closing the finished
    // stream releases all three. The caller must not close the handle in any case.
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

// While a handle with this sharing is open, other processes can still read, write, rename or
// delete the file.
const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

const char native_separator = '\\';

std::string system_reason() {
    // The error code belongs to the thread and later API calls can overwrite it, so it's read
    // before anything else here; callers likewise need to ask for the reason straight after the
    // call that failed.
    const DWORD error = GetLastError();
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break, which are trimmed so that the text can
    // stand inside a longer message: "Access is denied.\r\n" becomes "Access is denied".
    while (length > 0 &&
           (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) {
        --length;
    }
    // A code without a message text is given by number, such as "error 5".
    return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

std::string program_path() {
    std::vector<wchar_t> name(32768);
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A path that doesn't fit is cut and the buffer size returned, so a length equal to the size
    // counts as failure and gives an empty string, not a shortened path.
    return length == 0 || length >= name.size() ? std::string() : narrow(name.data());
}

std::vector<std::string> command_line_arguments(int argc, char **argv) {
    int count = 0;
    // The arguments are split again from the wide command line, because `argv` is in the process's
    // ANSI code page and can't hold every character. `argv` serves only when the split fails.
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> converted;
    if (arguments == nullptr) {
        converted.assign(argv, argv + argc);
        return converted;
    }
    for (int i = 0; i < count; ++i) {
        converted.push_back(narrow(arguments[i]));
    }
    // The array and its strings are one block, released by this single call, so each argument has
    // to be converted before it.
    LocalFree(arguments);
    return converted;
}

FILE *open_stream(const std::string &path, const char *mode) {
    std::wstring wide_mode = wide(mode);
    // Without 'b' the C library would turn line feeds into CR LF pairs on writing and back on
    // reading, so stream positions would no longer match the bytes. "r" becomes "rb"; a mode that
    // has the letter stays as it is.
    if (wide_mode.find(L'b') == std::wstring::npos) {
        wide_mode += L'b';
    }
    return _wfopen(native_name(path).c_str(), wide_mode.c_str());
}

unsigned long long stream_position(FILE *stream) {
    // The 64-bit call is needed because `long` has 32 bits on Windows, which is too small for
    // positions past 2 GB.
    return static_cast<unsigned long long>(_ftelli64(stream));
}

// A console alone: _isatty says so of the NUL device too, where nothing can be written over.
bool is_terminal(FILE *stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // The mode itself isn't used: the call succeeds only on a console handle, so its success is
    // the answer. Files, pipes and NUL fail it.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

data_opening open_regular_file(const std::string &path, FILE **stream, unsigned long long *size) {
    const std::wstring name = native_name(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return data_unreadable;
    }
    // Directories are sorted out before the open, because CreateFileW refuses them without
    // FILE_FLAG_BACKUP_SEMANTICS and they would then be reported as unreadable.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return data_not_regular;
    }
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return data_unreadable;
    }
    LARGE_INTEGER length;
    // A device or a pipe can pass the attribute test and open, but isn't of the disk type, and has
    // no size to report.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) {
        CloseHandle(handle);
        return data_not_regular;
    }
    *size = static_cast<unsigned long long>(length.QuadPart);
    *stream = stream_over(handle, _O_RDONLY | _O_BINARY, "rb");
    // stream_over has already closed the handle if it returned null, so nothing is left to release
    // here.
    return *stream != nullptr ? data_opened : data_unreadable;
}

bool resolve_directory(const std::string &directory, std::string *resolved, bool *too_long) {
    *too_long = false;
    // An empty directory means the current one.
    const std::wstring name = native_name(directory.empty() ? "." : directory);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // GetFullPathNameW works on the text alone and would accept a folder that doesn't exist, which
    // is why the attributes are checked first. Links in the path stay as they are;
    // resolve_real_path is the one that follows them.
    DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(name.c_str(), length, &full[0], nullptr) == 0) {
        return false;
    }
    *resolved = narrow(full.c_str());
    // Trailing separators go, but never below three characters: `C:\work\` becomes `C:\work`,
    // while `C:\` keeps its own, since `C:` alone would mean the current folder of that drive.
    while (resolved->size() > 3 && (resolved->back() == '\\' || resolved->back() == '/')) {
        resolved->pop_back();
    }
    return true;
}

bool is_absolute_path(const std::string &path) {
    const bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    // `C:\a` and `C:/a` are absolute, but `C:a` isn't, as it starts from the drive's current
    // folder. The size test comes first so that the indexes stay in range.
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
    return rooted || drive;
}

// Either kind of slash counts, and the result is npos when the path has none.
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
    // The answer comes from looking at the folder afterwards: create_directories returns false for
    // one that was already there, which is a success here. The `error` argument keeps file system
    // failures from being thrown.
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
    // canonical() follows every link and needs the path to exist; on failure `resolved` is left
    // untouched.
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

// Anything with a reparse point, such as a symbolic link, is refused even if it leads to a regular
// file.
bool is_regular_file(const std::string &path) {
    DWORD attributes = GetFileAttributesW(native_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Owners are not read on Windows: the folder's access list decides who may change a file there.
bool is_own_regular_file(const std::string &path) {
    return is_regular_file(path);
}

// The test is for a reparse point, so a junction counts as a link too.
bool is_symbolic_link(const std::string &path) {
    DWORD attributes = GetFileAttributesW(native_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

folder_trust check_output_folder(const std::string &, std::string *) {
    // A folder's owner and who may change its entries are in its security descriptor, which no
    // check here reads yet: every folder is taken.
    return trusted_folder;
}

bool read_file_identity(const std::string &path, file_identity *identity) {
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well as a file. Links are followed, so
    // the identity is that of the target.
    HANDLE handle = CreateFileW(native_name(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO times;
    // Two queries are needed: the first gives size, volume and file index, and only the second
    // gives the change time.
    const bool known = GetFileInformationByHandle(handle, &information) &&
                       GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times);
    CloseHandle(handle);
    if (!known) {
        return false;
    }
    // FILETIME counts 100 ns from 1601.
    const long long from_1601 = 116444736000000000LL;
    // Windows gives the size in two 32-bit halves: a high half of 1 and a low half of 0 make
    // 4294967296 bytes.
    identity->size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                     information.nFileSizeLow;
    // Taking off the ticks between 1601 and 1970 and multiplying by 100 gives nanoseconds since
    // 1970: a time 10000000 ticks after the start of 1970 becomes 1000000000, one second.
    identity->modified = (times.LastWriteTime.QuadPart - from_1601) * 100;
    identity->changed = (times.ChangeTime.QuadPart - from_1601) * 100;
    identity->device = information.dwVolumeSerialNumber;
    // The file index tells files apart only within one volume, so it must be compared together
    // with `device`.
    identity->inode = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                      information.nFileIndexLow;
    return true;
}

bool replace_file(const std::string &from, const std::string &to) {
    // An existing target is replaced. Copying isn't allowed by the flags, so the move fails if the
    // two names are on different volumes.
    return MoveFileExW(native_name(from).c_str(), native_name(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file(const std::string &path) {
    DeleteFileW(native_name(path).c_str());
}

void remove_own_file(const std::string &directory, const std::string &name) {
    // The file is opened for deletion without following a link, then checked and marked through
    // the same handle, so what is removed is the very file that was checked, even if the name
    // comes to mean something else in between.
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
        // This only marks the file; it goes once the handles to it are closed.
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(handle);
}

// Windows keeps who may write a folder in its ACL, which a new folder inherits from its
// parent: only that the folder is no reparse point is checked here.
folder_standing check_private_folder(const std::string &path, unsigned long long *owner,
                                     unsigned *mode) {
    *owner = 0;
    *mode = 0;
    // One flag is needed to open a folder at all, the other to open a link itself and not its
    // target, so that the attributes below can show a reparse point.
    HANDLE handle = CreateFileW(native_name(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A missing folder is told apart from one that exists but can't be opened, and the code
        // has to be read before another call replaces it.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? missing_folder
                                                                              : unreadable_folder;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) {
        return unreadable_folder;
    }
    const DWORD attributes = information.dwFileAttributes;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                   (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
               ? not_a_folder
               : private_folder;
}

bool make_private_folder(const std::string &path, bool *made_now) {
    *made_now = false;
    // CreateDirectoryW makes only the last level of a path, so the parents have to exist first.
    if (!make_directories(folder_of(path))) {
        return false;
    }
    *made_now = CreateDirectoryW(native_name(path).c_str(), nullptr) != 0;
    // A folder that was already there is a success too: the result is then true with `made_now`
    // false, and only `made_now` says whether this call created it.
    const DWORD attributes = GetFileAttributesW(native_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_fresh_private_folder(const std::string &prefix, std::string *made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name joins the prefix, process id, tick count and attempt, as in
        // "prefix-412-90500-0". CreateDirectoryW fails on a name that exists, so success proves
        // the folder is new; a clash moves on to the next attempt, up to 100.
        const std::string name = prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()) + "-" + std::to_string(attempt);
        if (CreateDirectoryW(native_name(name).c_str(), nullptr)) {
            *made = name;
            return true;
        }
    }
    return false;
}

void remove_empty_folder(const std::string &path) {
    // Windows refuses to remove a folder that still has entries, so its contents are never lost
    // here.
    RemoveDirectoryW(native_name(path).c_str());
}

own_file_reading read_own_file(const std::string &path, unsigned long long longest,
                               std::vector<unsigned char> *bytes) {
    HANDLE handle = CreateFileW(native_name(path).c_str(), GENERIC_READ, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? own_file_missing
                                                                              : own_file_unreadable;
    }
    BY_HANDLE_FILE_INFORMATION information;
    LARGE_INTEGER length;
    // All the checks are made on the open handle before any byte is read, so they hold for the
    // file that is read and not just for its name. A file of exactly `longest` bytes is still
    // accepted.
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        !GetFileSizeEx(handle, &length) ||
        static_cast<unsigned long long>(length.QuadPart) > longest) {
        CloseHandle(handle);
        return own_file_refused;
    }
    // One byte more than the size, to notice a file that grows meanwhile: for a size of 10 the
    // buffer has 11, and if 11 bytes arrive the count no longer matches. It also gives an empty
    // file a buffer to read into.
    bytes->resize(static_cast<size_t>(length.QuadPart) + 1);
    size_t count = 0;
    DWORD got = 0;
    // A read may return less than was asked, so the loop goes on until the buffer is full, the
    // file ends or a read fails. Each request is capped at 1 GiB to fit a DWORD.
    while (count < bytes->size() &&
           ReadFile(handle, bytes->data() + count,
                    static_cast<DWORD>(std::min<size_t>(bytes->size() - count, 1u << 30)), &got,
                    nullptr) &&
           got > 0) {
        count += got;
    }
    CloseHandle(handle);
    // A file that grew, shrank or failed midway is reported as unreadable with `bytes` emptied, so
    // a caller never gets part of one.
    const bool whole = count == static_cast<size_t>(length.QuadPart);
    bytes->resize(whole ? count : 0);
    return whole ? own_file_read : own_file_unreadable;
}

bool make_symbolic_link(const std::string &target, const std::string &link) {
    const DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // The old link has to go first, because CreateSymbolicLinkW fails on a name that exists.
    DeleteFileW(native_name(link).c_str());
    // Windows makes file links and directory links as different kinds, and 0x1 asks for the
    // directory kind.
    return CreateSymbolicLinkW(native_name(link).c_str(), wide(target).c_str(),
                               unprivileged | (is_directory(target) ? 0x1 : 0)) != 0;
}

void remove_links_but(const std::string &directory, const std::vector<std::string> &kept) {
    std::vector<folder_entry> entries;
    // The whole listing is taken before anything is removed, so removals don't disturb a running
    // search, and an incomplete listing removes nothing.
    if (!list_directory(directory, &entries)) {
        return;
    }
    for (const folder_entry &entry : entries) {
        if ((entry.kind == file_link_entry || entry.kind == directory_link_entry) &&
            std::find(kept.begin(), kept.end(), entry.name) == kept.end()) {
            const std::wstring name = native_name(directory + "\\" + entry.name);
            // A directory link has to be removed as a directory, since DeleteFileW refuses it.
            // Only the link goes; the folder it leads to and its contents stay.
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
    // FindFirstFileW has already delivered the first entry, so the body runs before the next is
    // asked for. The `continue` below jumps to the loop's condition and so still moves on.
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
        // Entries are added to what the caller's vector holds, and those found before a failure
        // stay in it even though the result is false.
        entries->push_back({name, kind});
    } while (FindNextFileW(search, &found));
    // The search also ends when reading fails, and only this code means that the listing is
    // complete. It's read before FindClose, which could replace it.
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return whole;
}

bool list_directory_names(const std::string &directory, std::vector<std::string> *names) {
    std::vector<folder_entry> entries;
    // `names` is touched only after a complete listing.
    if (!list_directory(directory, &entries)) {
        return false;
    }
    for (const folder_entry &entry : entries) {
        names->push_back(entry.name);
    }
    return true;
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
    // Zeroed, this starts the locked range at offset 0, and the two MAXDWORD halves stretch it
    // over any length. Without the flag to fail at once, the call waits until another holder lets
    // go.
    OVERLAPPED whole = {};
    *locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    *file = static_cast<open_file>(reinterpret_cast<intptr_t>(handle));
    // The file counts as opened even when locking failed, so the caller has to look at `locked`,
    // and has to pass `file` to close_lock either way.
    return lock_opened;
}

bool read_whole_file(open_file file, std::string *text) {
    HANDLE handle = handle_of(file);
    LARGE_INTEGER start = {};
    // Earlier reads and writes through the handle move its position, so it's set back to the
    // start. The content is appended to whatever `text` already holds.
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
    // The offset is split into 32-bit halves: 4294967301 gives OffsetHigh 1 and Offset 5. The
    // write goes there wherever the handle's position stands.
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
    // SetEndOfFile cuts at the handle's current position, so the move must come first. A length
    // beyond the end makes the file longer.
    return SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(handle_of(file));
}

// Matches close_lock, which leaves the lock file in place and ignores its other two arguments.
const bool locks_are_removed = false;

void close_lock(open_file file, const std::string &, bool) {
    // Closing the handle also gives up the lock held through it.
    CloseHandle(handle_of(file));
}

FILE *create_new_file(const std::string &path, bool *taken) {
    // CREATE_NEW checks for the name and creates the file in one step, so two processes can't both
    // get it. Until the stream is closed, others may read, rename or delete the file but not open
    // it for writing.
    HANDLE handle =
        CreateFileW(native_name(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // `taken` separates a name already in use, where another name may work, from failures such
        // as a missing folder.
        const DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    *taken = false;
    return stream_over(handle, _O_WRONLY | _O_BINARY, "wb");
}

namespace {

// Null until remove_when_stopped runs, so it also tells hold_off_stops and allow_stops whether the
// section below has been initialized. It's atomic because the handler reads it on another thread.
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
    // FALSE passes the event on to the next handler, which is how the default one gets to end the
    // process.
    return FALSE;
}

} // namespace

void remove_when_stopped(void (*remove_own_files)()) {
    // The order matters: a set pointer tells the other functions that the section can be entered,
    // and the handler enters it as soon as it runs, so the section comes first and the handler
    // last.
    InitializeCriticalSection(&stop_section);
    stop_cleanup = remove_own_files;
    SetConsoleCtrlHandler(stop_run, TRUE);
}

void remove_when_stopping(const char *path) {
    wchar_t name[32768];
    // The length of -1 takes the path up to its null and ends the wide name with one. Zero means
    // that the conversion failed or didn't fit, and then nothing is deleted.
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, name, 32768) > 0) {
        DeleteFileW(name);
    }
}

// Each call needs one allow_stops on the same thread, after as few steps as possible, since a stop
// waits in between. remove_when_stopped must come before the first hold: if it ran between the two
// calls, allow_stops would leave a section that was never entered.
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

void keep_freed_memory() {
    // The process heap keeps what is freed for the next allocations.
}
