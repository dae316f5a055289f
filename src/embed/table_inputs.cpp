#include "table_inputs.h"
#include "data_digest.h"
#include "data_file.h"
#include "glob_match.h"
#include "lock_record.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// The first of `globs` that `path`, or its last part, matches, or nullptr.
const std::string *first_match(const std::string &path, const std::vector<std::string> &globs) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string &glob : globs) {
        if (glob_matches(glob, path) || glob_matches(glob, name)) {
            return &glob;
        }
    }
    return nullptr;
}

bool matches_any(const std::string &path, const std::vector<std::string> &globs) {
    return first_match(path, globs) != nullptr;
}

std::string joined(const std::string &directory, const std::string &name) {
    if (directory.empty() || name.empty()) {
        return directory + name;
    }
    return directory + "/" + name;
}

// Why a walked entry that the listing couldn't look at can't be read, by opening it as the
// build would (a link that leads nowhere: "No such file or directory").
std::string unreadable_entry_fault(const std::string &file) {
    data_input data;
    std::string fault;
    if (open_data(file, &data, &fault)) {
        fclose(data.stream);
        return unreadable_data_fault(file);
    }
    return fault;
}

struct walk {
    const table_walk_rules &rules;
    std::string root;                     // the walked folder, resolved: where a link may lead
    std::string base;                     // the table's base, resolved, or ""
    std::vector<std::string> own_folders; // resolved, those that are there
    std::string depfile_dir;
    std::string depfile_name;
    table_files *table;
    std::vector<std::string> *faults;
};

std::string resolved_or_empty(const std::string &directory) {
    std::string resolved;
    return !directory.empty() && resolve_real_path(directory, &resolved) ? resolved : "";
}

// A link to a file is taken where the file lies in the tree: below the walked folder or the
// table's base.
bool is_taken_link(const walk &walk, const std::string &link, std::string *target) {
    if (!resolve_real_path(link, target)) {
        return false;
    }
    return walk.rules.follow_links || path_is_within(*target, walk.root) ||
           (!walk.base.empty() && path_is_within(*target, walk.base));
}

// What the walk says of a link that leads out of the tree, to `target` ("" where it leads
// nowhere).
std::string link_out_of_tree_fault(const std::string &link, const std::string &target) {
    return "link " + link + " leads to " + (target.empty() ? "nothing" : target) +
           ", outside the table's folders: give FOLLOW_LINKS (--follow-links) to take the files "
           "that links lead to wherever they are";
}

// The first link on the path of the folder `directory`, as it was given, that lies below the
// resolved `base` and leads out of it, and where it leads; false when there is none. The path
// above the base is the caller's own, and judged by real paths, as is every link on it.
bool find_link_out_of_base(const std::string &directory, const std::string &base, std::string *link,
                           std::string *target) {
    std::string trimmed = directory;
    while (trimmed.size() > 1 && last_separator(trimmed) == trimmed.size() - 1) {
        trimmed.pop_back();
    }
    for (size_t end = 1; end <= trimmed.size(); ++end) {
        const bool part_ends = end == trimmed.size() || trimmed[end] == '/' ||
                               (native_separator == '\\' && trimmed[end] == '\\');
        if (!part_ends) {
            continue;
        }
        const std::string prefix = trimmed.substr(0, end);
        std::string folder;
        if (!is_symbolic_link(prefix) || !resolve_real_path(folder_of(prefix), &folder) ||
            !path_is_within(folder, base)) {
            continue;
        }
        std::string real;
        if (!resolve_real_path(prefix, &real) || !path_is_within(real, base)) {
            *link = prefix;
            *target = real;
            return true;
        }
    }
    return false;
}

// Whether `name` in the folder resolved as `directory` is the depfile or one of its temporaries.
bool is_own_depfile(const walk &walk, const std::string &directory, const std::string &name) {
    if (walk.depfile_name.empty() || !same_path(directory, walk.depfile_dir)) {
        return false;
    }
    return same_path(name, walk.depfile_name) || is_temporary_of(name, walk.depfile_name);
}

// One folder of a walk: what it adds to the table, and the folders below it that are walked.
struct walked_folder {
    std::string directory;
    std::string path;     // its own path in the table
    std::string relative; // below the item's folder, which the excludes are matched against
    std::string shown;    // below the base, or as walked, as a listing names what is left out
    bool listed = false;
    std::vector<table_file> files;
    std::vector<left_out_file> left_out;
    std::vector<std::string> faults;
    std::vector<std::string> subdirectories;
    std::vector<size_t> below; // their places in the walk
};

// Lists one folder: its regular files, what it leaves out and why, its faults and the folders
// below it. The folder is opened a part at a time where its path is long, so that a walk reaches
// any depth.
void list_folder(const walk &walk, walked_folder *folder) {
    const std::string &directory = folder->directory;
    const std::string &path = folder->path;
    const std::string &relative = folder->relative;
    const std::string resolved = resolved_or_empty(directory);
    for (const std::string &own : walk.own_folders) {
        if (same_path(resolved, own)) {
            folder->left_out.push_back({folder->shown, "the output folder"});
            return;
        }
    }
    std::vector<folder_entry> entries;
    if (!list_directory(directory, &entries)) {
        folder->faults.push_back("can't read directory " + directory + ": " + system_reason());
        return;
    }
    folder->listed = true;
    for (const folder_entry &entry : entries) {
        const std::string file = directory + "/" + entry.name;
        const std::string entry_path = joined(relative, entry.name);
        const std::string shown = joined(folder->shown, entry.name);
        // Includes choose among files; every folder is walked for them.
        const bool included = walk.rules.includes.empty() || entry.kind == directory_entry ||
                              entry.kind == directory_link_entry ||
                              matches_any(entry_path, walk.rules.includes);
        const std::string *excluded =
            included ? first_match(entry_path, walk.rules.excludes) : nullptr;
        if (!included || excluded != nullptr) {
            folder->left_out.push_back(
                {shown, included ? "excluded by " + *excluded : std::string("not included")});
            continue;
        }
        if (is_own_depfile(walk, resolved, entry.name)) {
            continue;
        }
        std::string target;
        switch (entry.kind) {
        case file_link_entry:
            if (!is_taken_link(walk, file, &target)) {
                folder->left_out.push_back({shown, "a link out of the tree"});
                folder->faults.push_back(link_out_of_tree_fault(file, target));
                break;
            }
            folder->files.push_back(
                {file, joined(path, entry.name), "", entry.identified, entry.identity});
            break;
        case regular_entry:
            folder->files.push_back(
                {file, joined(path, entry.name), "", entry.identified, entry.identity});
            break;
        case directory_entry:
            folder->subdirectories.push_back(entry.name);
            break;
        case directory_link_entry:
            folder->left_out.push_back({shown, "a link to a directory"});
            folder->faults.push_back("link " + file +
                                     " names a directory, which a walk does not follow: give its "
                                     "target as a DIRECTORY of its own");
            break;
        case unreadable_entry:
            folder->faults.push_back(unreadable_entry_fault(file));
            break;
        case irregular_entry:
            folder->left_out.push_back({shown, "not a regular file"});
            folder->faults.push_back("data file " + file + " is not a regular file");
            break;
        }
    }
}

// Adds a walked folder's files and faults to the table, then those of each folder below it, in
// turn: the order of a walk that goes down into each folder as it comes to it.
void add_walked_folder(const walk &walk, std::vector<walked_folder> *folders, size_t place) {
    walked_folder &folder = (*folders)[place];
    if (folder.listed) {
        walk.table->directories.push_back(folder.directory);
    }
    walk.table->files.insert(walk.table->files.end(), std::make_move_iterator(folder.files.begin()),
                             std::make_move_iterator(folder.files.end()));
    walk.table->left_out.insert(walk.table->left_out.end(), folder.left_out.begin(),
                                folder.left_out.end());
    walk.faults->insert(walk.faults->end(), folder.faults.begin(), folder.faults.end());
    for (const size_t below : folder.below) {
        add_walked_folder(walk, folders, below);
    }
}

// Adds the regular files below `directory`, whose own path in the table is `path` and which a
// listing names `shown`. The folders of each depth are listed at once over the cores, since a
// large tree's walk is mostly the file system's answers.
void walk_directory(const walk &walk, const std::string &directory, const std::string &path,
                    const std::string &shown) {
    std::vector<walked_folder> folders(1);
    folders[0].directory = directory;
    folders[0].path = path;
    folders[0].shown = shown;
    for (size_t depth_begin = 0; depth_begin < folders.size();) {
        const size_t depth_end = folders.size();
        run_in_parallel(depth_end - depth_begin,
                        [&](size_t k) { list_folder(walk, &folders[depth_begin + k]); });
        for (size_t place = depth_begin; place < depth_end; ++place) {
            for (const std::string &name : folders[place].subdirectories) {
                walked_folder below;
                below.directory = folders[place].directory + "/" + name;
                below.path = joined(folders[place].path, name);
                below.relative = joined(folders[place].relative, name);
                below.shown = joined(folders[place].shown, name);
                folders[place].below.push_back(folders.size());
                folders.push_back(std::move(below));
            }
        }
        depth_begin = depth_end;
    }
    add_walked_folder(walk, &folders, 0);
}

// Where a table's file was given, as the CMake function names it.
std::string given_by(const table_file &file) {
    return file.directory.empty() ? "in FILES" : "in directory " + file.directory;
}

// How a listing names the walked folder `directory`: by its path below the base, or as given
// where it lies outside.
std::string shown_folder(const walk &walk, const std::string &directory) {
    table_item below;
    std::string fault;
    return !walk.rules.base_dir.empty() &&
                   resolve_table_item(directory, walk.rules.base_dir, &below, &fault)
               ? below.path
               : directory;
}

void add_item(walk walk, const table_item &item) {
    if (is_directory(item.file)) {
        // The folder's own path below the base is the tree's as much as any name inside it.
        std::string link, target;
        if (!walk.rules.follow_links && !walk.base.empty() &&
            find_link_out_of_base(item.file, walk.base, &link, &target)) {
            walk.table->left_out.push_back({item.file, "a link out of the tree"});
            walk.faults->push_back(link_out_of_tree_fault(link, target));
            return;
        }
        const size_t first = walk.table->files.size();
        walk.root = resolved_or_empty(item.file);
        walk_directory(walk, item.file, joined(walk.rules.prefix, item.path),
                       shown_folder(walk, item.file));
        for (size_t i = first; i < walk.table->files.size(); ++i) {
            walk.table->files[i].directory = item.file;
        }
        return;
    }
    data_input data;
    std::string fault;
    if (!open_data(item.file, &data, &fault)) {
        walk.faults->push_back(fault);
        return;
    }
    fclose(data.stream);
    if (item.path.empty()) {
        walk.faults->push_back("data file " + item.file + " has no path in the table");
        return;
    }
    walk.table->files.push_back({item.file, joined(walk.rules.prefix, item.path), ""});
}

// Whether `path`, a blank escaped, is read back as it is by Ninja, with CMake's depfile handling
// between, and by Make too when `by_make`.
bool is_read_back(const std::string &path, bool by_make) {
    if (path.empty() || path.size() >= PATH_MAX || path.back() == ':') {
        return false; // no build tool can stat it, or Ninja reads a target
    }
    for (size_t i = 0; i < path.size(); ++i) {
        const char character = path[i];
        const unsigned char byte = static_cast<unsigned char>(character);
        const bool starts_part = i == 0 || path[i - 1] == '/';
        // Make on Windows takes a drive letter's colon.
        const bool drive =
            native_separator == '\\' && i == 1 && path.size() > 2 && path[2] == '/' &&
            ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
        const bool taken = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte >= 0x80 || byte == ' ' ||
                           std::string("+,/_.{}@!-").find(character) != std::string::npos ||
                           (character == '~' && (!starts_part || !by_make)) ||
                           (character == ':' && (drive || !by_make)) ||
                           (!by_make && std::string("()[]%=").find(character) != std::string::npos);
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

// The links of carray-embed's that name, for the build tools, the paths they can't read.
struct link_set {
    std::string directory;
    std::string resolved;           // the folder's absolute path, once made
    std::vector<std::string> kept;  // the names of the links made or kept
    std::vector<std::string> named; // each link's path, as the depfile names it
};

// Makes the link in `links` named by the digest of `target`, which leads there; false, with
// `fault` saying why, when it can't be made.
bool add_link(const std::string &target, link_set *links, std::string *fault) {
    if (links->resolved.empty()) {
        std::string resolved;
        if (!make_directories(links->directory) ||
            !resolve_real_path(links->directory, &resolved)) {
            *fault = "can't make directory " + links->directory + ": " + system_reason();
            return false;
        }
        links->resolved = with_forward_slashes(resolved);
    }
    const std::string name = digest_text(target);
    const std::string link = links->resolved + "/" + name;
    if (!is_read_back_exactly(link)) {
        *fault = "can't name links in " + links->directory +
                 " in a depfile: give --depfile a "
                 "path of letters, digits, `/`, `.`, `_` and `-`";
        return false;
    }
    if (!make_symbolic_link(target, link)) {
        *fault = "can't make link " + link + " to " + target + ", which stands for a name that " +
                 "Ninja and Make can't read in a depfile: " + system_reason();
        return false;
    }
    links->kept.push_back(name);
    links->named.push_back(link);
    return true;
}

// Gives the file or folder at `path` a link with a plain name that Ninja and Make stat through,
// so that its time reaches them whatever bytes its name holds. A path too long for one link's
// target is reached through links to its leading folders, a part at a time.
bool link_for_build_tools(const std::string &path, link_set *links, std::string *fault) {
    std::string target;
    resolved_directories resolved;
    bool too_long = false;
    // A folder too deep to resolve is named as it was given, when that is absolute.
    const bool named = absolute_path(path, &target, &resolved, &too_long);
    if (!named && too_long && path[0] == native_separator) {
        target = path;
    } else if (!named) {
        *fault = "can't name " + path + " in a depfile: " + system_reason();
        return false;
    }
    const size_t longest = PATH_MAX / 2;
    while (target.size() > longest) {
        const size_t cut = target.rfind(native_separator, longest);
        if (cut == std::string::npos || cut == 0 ||
            !add_link(target.substr(0, cut), links, fault)) {
            *fault = fault->empty() ? "can't name " + path + " in a depfile" : *fault;
            return false;
        }
        target = links->named.back() + target.substr(cut);
    }
    return add_link(target, links, fault);
}

} // namespace

bool check_base_directory(const std::string &base_dir, std::string *fault) {
    if (is_directory(base_dir)) {
        return true;
    }
    *fault = "base directory " + base_dir +
             (path_exists(base_dir) ? " is not a directory" : " does not exist");
    return false;
}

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
    if (same_path(absolute, base)) {
        *item = {file, ""};
    } else if (path_is_within(absolute, base)) {
        *item = {file, with_forward_slashes(absolute.substr(inside.size()))};
    } else {
        *fault = "data file " + file + " is not below base directory " + base_dir;
        return false;
    }
    return true;
}

bool read_table_list(const std::string &list_file, std::vector<table_item> *items,
                     std::string *fault) {
    FILE *stream = open_stream(list_file, "rb");
    if (stream == nullptr) {
        *fault = "can't read list file " + list_file + ": " + system_reason();
        return false;
    }
    std::string text;
    char block[64 * 1024];
    size_t count;
    while ((count = fread(block, 1, sizeof block, stream)) > 0) {
        text.append(block, count);
    }
    const bool read = ferror(stream) == 0;
    const std::string reason = read ? "" : strerror(errno);
    fclose(stream);
    if (!read) {
        *fault = "can't read list file " + list_file + ": " + reason;
        return false;
    }
    return parse_table_list(text, list_file, items, fault);
}

bool parse_table_list(const std::string &text, const std::string &list_file,
                      std::vector<table_item> *items, std::string *fault) {
    const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
    const char *ending = separator == '\0' ? "a NUL byte" : "a line feed";
    std::vector<std::string> fields;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            *fault = "list file " + list_file + ": item " + std::to_string(fields.size() / 2 + 1) +
                     " is not ended by " + ending;
            return false;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < fields.size(); i += 2) {
        const std::string item = "list file " + list_file + ": item " + std::to_string(i / 2 + 1);
        if (fields[i].empty()) {
            *fault = item + " has no path";
            return false;
        }
        if (i + 1 == fields.size()) {
            *fault = item + " has a path but no name";
            return false;
        }
        items->push_back({fields[i], fields[i + 1]});
    }
    return true;
}

bool collect_table_files(const std::vector<table_item> &items, const table_walk_rules &rules,
                         table_files *table, std::vector<std::string> *faults) {
    walk walk = {rules, "", resolved_or_empty(rules.base_dir), {}, "", "", table, faults};
    for (const std::string &own : rules.own_folders) {
        const std::string resolved = resolved_or_empty(own);
        if (!resolved.empty()) {
            walk.own_folders.push_back(resolved);
        }
    }
    if (!rules.depfile.empty()) {
        walk.depfile_dir = resolved_or_empty(folder_of(rules.depfile));
        walk.depfile_name = file_name(rules.depfile);
    }
    for (const table_item &item : items) {
        add_item(walk, item);
    }
    // std::string compares as unsigned bytes, as strcmp does.
    std::stable_sort(table->files.begin(), table->files.end(),
                     [](const table_file &a, const table_file &b) { return a.path < b.path; });
    // A folder's entries come in the file system's order: what is left out is listed by path.
    std::stable_sort(
        table->left_out.begin(), table->left_out.end(),
        [](const left_out_file &a, const left_out_file &b) { return a.path < b.path; });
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

bool is_read_back_exactly(const std::string &path) {
    return is_read_back(path, true);
}

bool depfile_paths(const table_files &table, const std::string &links_dir,
                   std::vector<std::string> *paths, std::string *fault) {
    std::vector<std::string> given;
    for (const table_file &file : table.files) {
        given.push_back(file.file);
    }
    std::vector<std::string> directories = table.directories;
    std::sort(directories.begin(), directories.end(),
              [](const std::string &a, const std::string &b) {
                  return with_forward_slashes(a) < with_forward_slashes(b);
              });
    given.insert(given.end(), directories.begin(), directories.end());
    link_set links = {links_dir, "", {}, {}};
    for (const std::string &path : given) {
        const std::string named = with_forward_slashes(path);
        if (is_read_back_exactly(named)) {
            paths->push_back(named);
        } else if (link_for_build_tools(path, &links, fault)) {
            paths->push_back(links.named.back());
        } else if (is_read_back(named, false)) {
            // A host that makes no link (Windows without Developer Mode): Ninja still reads it.
            paths->push_back(named);
        } else {
            return false;
        }
    }
    if (!links.kept.empty() || is_directory(links_dir)) {
        remove_links_but(links_dir, links.kept);
    }
    return true;
}

void write_depfile(FILE *output, const std::string &target, const std::vector<std::string> &paths) {
    fputs(depfile_path(target).c_str(), output);
    fputc(':', output);
    for (const std::string &path : paths) {
        fprintf(output, " \\\n  %s", depfile_path(path).c_str());
    }
    fputc('\n', output);
}
