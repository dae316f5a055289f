#include "append_marker.h"
#include "unfinished_declaration.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Short enough for ext4 to keep it inside the inode, where setting and removing it costs
// microseconds, not a block.
const char marker_name[] = "user.carray.append";
const char marker_format[] = "1 %llu %llu %lld %lld %ld %d";

bool is_marked_file(const struct stat &status, const append_marker &marker) {
    return S_ISREG(status.st_mode) && marker.device == status.st_dev &&
           marker.inode == status.st_ino && marker.length >= 0;
}

// Whether the text past `length` of the file at `path`, which `status` describes, is a dead
// run's unfinished declaration. Read only here, so only a heal pays for it.
bool tail_is_unfinished_declaration(const char *path, const struct stat &status, off_t length) {
    FILE *text = fopen(path, "r");
    if (text == nullptr) {
        return false;
    }
    struct stat opened;
    bool same_file = fstat(fileno(text), &opened) == 0 && opened.st_dev == status.st_dev &&
                     opened.st_ino == status.st_ino;
    bool unfinished =
        same_file && fseeko(text, length, SEEK_SET) == 0 && is_unfinished_declaration(text);
    fclose(text);
    return unfinished;
}

} // namespace

bool set_append_marker(int descriptor, const append_marker &marker) {
    char text[256];
    int length = snprintf(text, sizeof text, marker_format, marker.device, marker.inode,
                          marker.length, marker.modification_seconds,
                          marker.modification_nanoseconds, marker.created ? 1 : 0);
    return fsetxattr(descriptor, marker_name, text, static_cast<size_t>(length), 0) == 0;
}

marker_reading read_append_marker(int descriptor, append_marker *marker) {
    char text[256];
    ssize_t size = fgetxattr(descriptor, marker_name, text, sizeof text - 1);
    if (size < 0) {
        return no_marker; // or a file system without user attributes
    }
    text[size] = '\0';
    int created = 0;
    bool parsed =
        sscanf(text, marker_format, &marker->device, &marker->inode, &marker->length,
               &marker->modification_seconds, &marker->modification_nanoseconds, &created) == 6;
    marker->created = created != 0;
    return parsed ? marker_read : unreadable_marker;
}

void take_append_marker_off(int descriptor) {
    fremovexattr(descriptor, marker_name);
}

heal_action decide_heal(int descriptor, const char *path, const append_marker &marker) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !is_marked_file(status, marker)) {
        return keep_text; // a marker copied with the file names another inode
    }
    const off_t length = static_cast<off_t>(marker.length);
    if (status.st_size == length) {
        return restore_time; // killed before it wrote, or just after a heal cut its text
    }
    if (status.st_size > length && tail_is_unfinished_declaration(path, status, length)) {
        return cut_unfinished;
    }
    return keep_text; // shorter than recorded, or text that is not provably the dead run's
}
