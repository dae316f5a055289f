#ifndef CARRAY_FILE_TABLE_H
#define CARRAY_FILE_TABLE_H

#include <string>
#include <vector>

// The files of a table, each read from `file` and named `path` in the table, with `/` between
// the parts of a path. Directories contribute every regular file below them.
struct table_file {
    std::string file; // where the bytes are read
    std::string path; // the name the program looks it up by
};

// One item that a table is made of: a file, or a directory whose files are named below `path`
// ("" for the table's top).
struct table_item {
    std::string file;
    std::string path;
};

struct table_files {
    std::vector<table_file> files;        // in path order, the order of the bytes
    std::vector<std::string> directories; // those read, so that a build sees a file come or go
};

// Collects the items' files: `prefix`, when not empty, before every path; files whose path
// relative to their directory, or whose own name, matches one of `excludes` left out. False,
// with `fault` saying why and naming the file, when one can't be read or two share a path.
bool collect_table_files(const std::vector<table_item> &items, const std::string &prefix,
                         const std::vector<std::string> &excludes, table_files *table,
                         std::string *fault);

// The items that a list file names: each a path and its name in the table, separated and ended
// by NUL bytes, or by line feeds in a file that holds no NUL. False when it can't be read or
// holds a path without its name.
bool read_table_list(const std::string &list_file, std::vector<table_item> *items);

#endif
