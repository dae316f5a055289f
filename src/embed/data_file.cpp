#include "data_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens `path` relative to the folder at `directory` (AT_FDCWD for the working one), the
// leading parts first while the rest is too long to name at once.
int open_below(int directory, const std::string &path, int flags) {
    if (path.size() < PATH_MAX) {
        return openat(directory, path.c_str(), flags);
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

} // namespace

int open_at_any_depth(const std::string &path, int flags) {
    return open_below(AT_FDCWD, path, flags);
}

data_opening open_data_file(const std::string &path, FILE **stream, unsigned long long *size) {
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

std::string data_file_fault(const std::string &path, data_opening opening) {
    if (opening == data_not_regular) {
        return "data file " + path + " is not a regular file";
    }
    return "can't read data file " + path;
}

bool absolute_path(const std::string &path, std::string *absolute, resolved_directories *resolved) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    resolved_directories::iterator found = resolved->find(directory);
    if (found == resolved->end()) {
        char *real = realpath(directory.c_str(), nullptr);
        if (real == nullptr) {
            return false;
        }
        found = resolved->emplace(directory, strcmp(real, "/") == 0 ? "" : real).first;
        free(real);
    }
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    *absolute = found->second + "/" + name;
    return true;
}
