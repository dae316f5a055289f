#include "table_inputs.h"
#include "data_file.h"
#include "glob_match.h"

#include <algorithm>
#include <climits>

namespace {

bool is_excluded(const std::string &path, const std::vector<std::string> &excludes) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string &glob : excludes) {
        if (glob_matches(glob, path) || glob_matches(glob, name)) {
            return true;
        }
    }
    return false;
}

std::string joined(const std::string &directory, const std::string &name) {
    if (directory.empty() || name.empty()) {
        return directory + name;
    }
    return directory + "/" + name;
}

struct walk {
    const std::vector<std::string> &excludes;
    table_files *table;
    std::vector<std::string> *faults;
};

// Adds the regular files below `directory`, whose own path in the table is `path`; `relative`
// is the part below the item's folder, which the excludes are matched against. The folder is
// opened a part at a time where its path is long, so that a walk reaches any depth.
void walk_directory(const walk &walk, const std::string &directory, const std::string &path,
                    const std::string &relative) {
    std::vector<folder_entry> entries;
    if (!list_directory(directory, &entries)) {
        walk.faults->push_back("can't read directory " + directory);
        return;
    }
    walk.table->directories.push_back(directory);
    std::vector<std::string> subdirectories;
    for (const folder_entry &entry : entries) {
        const std::string file = directory + "/" + entry.name;
        if (is_excluded(joined(relative, entry.name), walk.excludes)) {
            continue;
        }
        switch (entry.kind) {
        case regular_entry:
            walk.table->files.push_back({file, joined(path, entry.name), ""});
            break;
        case directory_entry:
            subdirectories.push_back(entry.name);
            break;
        case directory_link_entry:
            walk.faults->push_back("link " + file +
                                   " names a directory, which a walk does not follow: give its "
                                   "target as a DIRECTORY of its own");
            break;
        case unreadable_entry:
            walk.faults->push_back(unreadable_data_fault(file));
            break;
        case irregular_entry:
            walk.faults->push_back("data file " + file + " is not a regular file");
            break;
        }
    }
    for (const std::string &name : subdirectories) {
        walk_directory(walk, directory + "/" + name, joined(path, name), joined(relative, name));
    }
}

// Where a table's file was given, as the CMake function names it.
std::string given_by(const table_file &file) {
    return file.directory.empty() ? "in FILES" : "in directory " + file.directory;
}

void add_item(const walk &walk, const table_item &item, const std::string &prefix) {
    FILE *data = nullptr;
    unsigned long long size = 0;
    if (is_directory(item.file)) {
        const size_t first = walk.table->files.size();
        walk_directory(walk, item.file, joined(prefix, item.path), "");
        for (size_t i = first; i < walk.table->files.size(); ++i) {
            walk.table->files[i].directory = item.file;
        }
        return;
    }
    data_opening opening = open_regular_file(item.file, &data, &size);
    if (opening != data_opened) {
        walk.faults->push_back(data_file_fault(item.file, opening));
        return;
    }
    fclose(data);
    if (item.path.empty()) {
        walk.faults->push_back("data file " + item.file + " has no path in the table");
        return;
    }
    walk.table->files.push_back({item.file, joined(prefix, item.path), ""});
}

// Whether Ninja and Make, with CMake's depfile handling between, read `path` back as it is:
// `#` and `$` lose their escapes there, and a blank keeps its.
bool is_read_back_exactly(const std::string &path) {
    if (path.size() >= PATH_MAX) {
        return false; // no build tool can stat it
    }
    for (char character : path) {
        const unsigned char byte = static_cast<unsigned char>(character);
        const bool taken = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte >= 0x80 || byte == ' ' ||
                           std::string("+,/_:.~(){}%=@[]!-").find(character) != std::string::npos;
        if (!taken) {
            return false;
        }
    }
    return true;
}

std::string depfile_path(const std::string &path) {
    std::string escaped;
    for (char character : path) {
        if (character == ' ') {
            escaped += '\\';
        }
        escaped += character;
    }
    return escaped;
}

} // namespace

bool resolve_table_item(const std::string &file, const std::string &base_dir, table_item *item,
                        std::string *fault) {
    std::string trimmed = file;
    while (trimmed.size() > 1 && last_separator(trimmed) == trimmed.size() - 1) {
        trimmed.pop_back();
    }
    const size_t separator = last_separator(trimmed);
    const std::string last =
        separator == std::string::npos ? trimmed : trimmed.substr(separator + 1);
    std::string absolute, base;
    resolved_directories resolved;
    bool too_long = false;
    bool found = last == "." || last == ".." || last.empty()
                     ? resolve_directory(trimmed, &absolute, &too_long)
                     : absolute_path(trimmed, &absolute, &resolved, &too_long);
    if (!found || !resolve_directory(base_dir, &base, &too_long)) {
        *fault = unreadable_data_fault(file);
        return false;
    }
    const std::string inside = base.back() == native_separator ? base : base + native_separator;
    if (absolute == base) {
        *item = {file, ""};
    } else if (absolute.compare(0, inside.size(), inside) == 0) {
        *item = {file, with_forward_slashes(absolute.substr(inside.size()))};
    } else {
        *fault = "data file " + file + " is not below base directory " + base_dir;
        return false;
    }
    return true;
}

bool read_table_list(const std::string &list_file, std::vector<table_item> *items) {
    FILE *stream = open_stream(list_file, "rb");
    if (stream == nullptr) {
        return false;
    }
    std::string text;
    char block[64 * 1024];
    size_t count;
    while ((count = fread(block, 1, sizeof block, stream)) > 0) {
        text.append(block, count);
    }
    bool read = ferror(stream) == 0;
    fclose(stream);
    const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
    std::vector<std::string> fields;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        items->push_back({fields[i], fields[i + 1]});
    }
    return read && fields.size() % 2 == 0;
}

bool collect_table_files(const std::vector<table_item> &items, const std::string &prefix,
                         const std::vector<std::string> &excludes, table_files *table,
                         std::vector<std::string> *faults) {
    const walk walk = {excludes, table, faults};
    for (const table_item &item : items) {
        add_item(walk, item, prefix);
    }
    // std::string compares as unsigned bytes, as strcmp does.
    std::stable_sort(table->files.begin(), table->files.end(),
                     [](const table_file &a, const table_file &b) { return a.path < b.path; });
    for (size_t i = 1; i < table->files.size(); ++i) {
        const table_file &earlier = table->files[i - 1];
        const table_file &later = table->files[i];
        if (later.path != earlier.path) {
            continue;
        }
        if (later.file == earlier.file) {
            faults->push_back("file " + later.file + " is given twice, " + given_by(earlier) +
                              " and " + given_by(later) + ", both as " + later.path);
        } else {
            faults->push_back("files " + earlier.file + " and " + later.file +
                              " have the same path " + later.path);
        }
    }
    return faults->empty();
}

void write_depfile(FILE *output, const std::string &target, const table_files &table) {
    fputs(depfile_path(target).c_str(), output);
    fputc(':', output);
    std::vector<std::string> paths;
    for (const table_file &file : table.files) {
        paths.push_back(file.file);
    }
    paths.insert(paths.end(), table.directories.begin(), table.directories.end());
    for (const std::string &path : paths) {
        if (is_read_back_exactly(path)) {
            fprintf(output, " \\\n  %s", depfile_path(path).c_str());
        }
    }
    fputc('\n', output);
}
