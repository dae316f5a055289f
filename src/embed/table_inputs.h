#ifndef CARRAY_TABLE_INPUTS_H
#define CARRAY_TABLE_INPUTS_H

#include "platform.h"

#include <cstdio>
#include <string>
#include <vector>

// What a table of files is made of: its items resolved, its folders walked, its excludes
// applied, and the depfile that tells the build tool what it read.

// One file of a table, read from `file` and named `path` in the table, with `/` between the
// parts of a path.
struct table_file {
    std::string file;        // where the bytes are read
    std::string path;        // the name the program looks it up by
    std::string directory;   // the folder whose walk found it; empty for a file given by itself
    bool identified = false; // whether the walk had the file's identity
    file_identity identity = {};
};

// One item that a table is made of: a file, or a folder whose files are named below `path`
// ("" for the table's top).
struct table_item {
    std::string file;
    std::string path;
};

// One entry that a walk came to and did not take, for a listing of the table: named by its path
// below the base, or as walked where its folder lies outside the base, and why it was left out.
struct left_out_file {
    std::string path;
    std::string reason; // "excluded by <glob>", "not included", "a link out of the tree",
                        // "a link to a directory", "the output folder", "not a regular file"
};

struct table_files {
    std::vector<table_file> files;        // in path order, the order of the bytes
    std::vector<std::string> directories; // those read, so that a build sees a file come or go
    std::vector<left_out_file> left_out;  // in path order; the build takes none of them
};

// Whether `base_dir` is a folder; false, with `fault` saying what it is instead.
bool check_base_directory(const std::string &base_dir, std::string *fault);

// The item for `file`, named by its path below `base_dir`: a last part `.` or `..` resolved,
// so that `site/.` is the folder itself, and any other last part kept, so that a link is
// named as itself. False, with `fault` naming it, when it lies outside `base_dir`.
bool resolve_table_item(const std::string &file, const std::string &base_dir, table_item *item,
                        std::string *fault);

// The items that a list file names: each a path and its name in the table, every field ended
// by a NUL byte, or by a line feed in a file that holds no NUL. False, with `fault` naming the
// file and the item, when it can't be read, or holds anything else: a field with no end, an
// empty path, a path without its name.
bool read_table_list(const std::string &list_file, std::vector<table_item> *items,
                     std::string *fault);

// The same for the list file's `text`, read from `list_file`.
bool parse_table_list(const std::string &text, const std::string &list_file,
                      std::vector<table_item> *items, std::string *fault);

// How a table's folders are walked, and what a walk never takes.
struct table_walk_rules {
    std::string prefix;                   // before every path, when not empty
    std::vector<std::string> includes;    // globs of the files kept, when not empty
    std::vector<std::string> excludes;    // globs of the paths left out
    std::string base_dir;                 // the table's base, where links may lead too
    bool follow_links;                    // links may lead anywhere
    std::vector<std::string> own_folders; // carray-embed's output folder and links, never walked
    std::string depfile;                  // and its depfile, never taken
};

// Collects the items' files: the prefix before every path; in a walked folder, with includes,
// only the files whose path relative to their folder, or whose own name, matches one; files
// whose path or name matches one of the excludes (by fnmatch(3)'s rules with no flags,
// through the project's own matcher) left out. In a walked folder, a link to a file is that
// file's bytes under the link's own path where the file lies below the walked folder or the
// base (anywhere with `follow_links`), and a link to a folder is refused, so that no walk can
// loop. A folder to walk whose path goes, below the base, through a link that leads out of it
// is refused too, unless `follow_links`: the path above the base, and files given one by one,
// are the caller's own. The output folder, with the lock and the temporaries, and the depfile
// with its temporaries, are never taken. False, with a fault for each entry that can't be taken,
// when one can't be read, is no regular file, is a link out of the tree, or two share a path (or
// one file is given twice). What the walk leaves out, and why, goes into `table->left_out`.
bool collect_table_files(const std::vector<table_item> &items, const table_walk_rules &rules,
                         table_files *table, std::vector<std::string> *faults);

// Whether Ninja and Make, with CMake's depfile handling between, read `path` back as it is in a
// depfile, a blank escaped: letters, digits, bytes past ASCII, blanks, `+ , / _ . { } @ ! -`,
// a `~` inside a part and a drive letter's `:`. Anything else means something to one of them:
// `&`, `'` and `;` end a name for Ninja, a `:` that ends one makes it a target; `#` and `$`
// lose their escapes in CMake's handling; Make reads `=` as a variable, `%` as a pattern,
// `( )` as an archive's member, `* ? [ ]` as a wildcard, a `:` as a static pattern and `~` at a
// part's start as a home folder.
bool is_read_back_exactly(const std::string &path);

// The paths that the depfile names, so that the build tool runs the step again when one
// changes or a file comes or goes: the table's files, then the folders it read, sorted, each
// with `/` between its parts, so that every host names the same. A path that Ninja or Make
// would not read back exactly, or can't stat (past PATH_MAX), is named
// by a link of carray-embed's in `links_dir` that leads to it, since both follow links to learn
// a file's time. Links there that no path needs any more are removed. False, with `fault`
// saying why, when a link can't be made.
bool depfile_paths(const table_files &table, const std::string &links_dir,
                   std::vector<std::string> *paths, std::string *fault);

// The depfile's text: `target`, then `paths`.
void write_depfile(FILE *output, const std::string &target, const std::vector<std::string> &paths);

#endif
