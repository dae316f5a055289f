/*
 * Turns the items a table is asked for into a flat, sorted list of files, and reads such items
 * from a list file. Each item is either a single file, added as it stands, or a directory, walked
 * recursively with the excludes applied. Every step appends to the one table_files passed down,
 * and the first fault ends the collection with false. Sorting comes after all items are in,
 * because the check for duplicate paths compares neighbours only.
 */
#include "file_table.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace {

bool is_excluded(const std::string &path, const std::vector<std::string> &excludes) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string &glob : excludes) {
        if (fnmatch(glob.c_str(), path.c_str(), 0) == 0 ||
            fnmatch(glob.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// An empty side adds no slash, so a file at the table's top is named "a.css", not "/a.css".
std::string joined(const std::string &directory, const std::string &name) {
    if (directory.empty() || name.empty()) {
        return directory + name;
    }
    return directory + "/" + name;
}

// Adds the regular files below `directory`, whose own path in the table is `path`; `relative`
// is the part below the item's directory, which the excludes are matched against. Links to
// files are followed, links to directories are not, so that no loop can form.
bool walk_directory(const std::string &directory, const std::string &path,
                    const std::string &relative, const std::vector<std::string> &excludes,
                    table_files *table, std::string *fault) {
    DIR *stream = opendir(directory.c_str());
    if (stream == nullptr) {
        *fault = "can't read directory " + directory;
        return false;
    }
    // Only directories that were opened are recorded; an excluded one is never entered.
    table->directories.push_back(directory);
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // The names are gathered first so that the stream is closed before the recursion, which then
    // holds one directory open at a time, however deep the tree.
    closedir(stream);
    for (const std::string &name : names) {
        const std::string file = directory + "/" + name;
        const std::string below = joined(relative, name);
        struct stat link, target;
        // Excluding a directory drops everything below it, since the walk doesn't descend.
        if (lstat(file.c_str(), &link) != 0 || is_excluded(below, excludes)) {
            continue;
        }
        if (S_ISDIR(link.st_mode)) {
            if (!walk_directory(file, joined(path, name), below, excludes, table, fault)) {
                return false;
            }
        } else if (S_ISREG(link.st_mode) ||
                   (S_ISLNK(link.st_mode) && stat(file.c_str(), &target) == 0 &&
                    S_ISREG(target.st_mode))) {
            table->files.push_back({file, joined(path, name)});
        }
    }
    return true;
}

bool add_item(const table_item &item, const std::string &prefix,
              const std::vector<std::string> &excludes, table_files *table, std::string *fault) {
    struct stat status;
    if (stat(item.file.c_str(), &status) != 0) {
        *fault = "can't read data file " + item.file;
        return false;
    }
    // stat follows links, so an item that is itself a link to a directory is walked, unlike a link
    // met inside one. The excludes don't apply to a file given as an item.
    if (S_ISDIR(status.st_mode)) {
        return walk_directory(item.file, joined(prefix, item.path), "", excludes, table, fault);
    }
    if (!S_ISREG(status.st_mode) || item.path.empty()) {
        *fault = "can't read data file " + item.file;
        return false;
    }
    table->files.push_back({item.file, joined(prefix, item.path)});
    return true;
}

} // namespace

bool collect_table_files(const std::vector<table_item> &items, const std::string &prefix,
                         const std::vector<std::string> &excludes, table_files *table,
                         std::string *fault) {
    for (const table_item &item : items) {
        if (!add_item(item, prefix, excludes, table, fault)) {
            return false;
        }
    }
    // std::string compares as unsigned bytes, as strcmp does.
    std::stable_sort(table->files.begin(), table->files.end(),
                     [](const table_file &a, const table_file &b) { return a.path < b.path; });
    // Starting at 1 leaves an empty table or a single file with nothing to compare.
    for (size_t i = 1; i < table->files.size(); ++i) {
        if (table->files[i].path == table->files[i - 1].path) {
            *fault = "files " + table->files[i - 1].file + " and " + table->files[i].file +
                     " have the same path " + table->files[i].path;
            return false;
        }
    }
    return true;
}

bool read_table_list(const std::string &list_file, std::vector<table_item> *items) {
    FILE *stream = fopen(list_file.c_str(), "r");
    if (stream == nullptr) {
        return false;
    }
    std::string text;
    char block[64 * 1024];
    size_t count;
    while ((count = fread(block, 1, sizeof block, stream)) > 0) {
        text.append(block, count);
    }
    // The stream's error state has to be read before fclose ends the stream.
    bool read = ferror(stream) == 0;
    fclose(stream);
    const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
    std::vector<std::string> fields;
    // A separator ends a field, so a final one adds no empty field, and a last field without one
    // still counts. "dir\n\n" gives "dir" and "", which places the directory at the table's top.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Pairs are appended to what items already holds, and complete ones are added even when the
    // result is false.
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        items->push_back({fields[i], fields[i + 1]});
    }
    return read && fields.size() % 2 == 0;
}
