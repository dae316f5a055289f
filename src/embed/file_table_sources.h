#ifndef CARRAY_FILE_TABLE_SOURCES_H
#define CARRAY_FILE_TABLE_SOURCES_H

#include "coff_object.h"
#include "data_file.h"
#include "table_contents.h"

#include <cstdio>
#include <string>

// The texts of a table of files named `name`: the header, whose text depends on the name alone,
// and the sources to compile: the table's own, with the records in path order, their strings
// and the hash index, and the lookups; and its parts, which hold the files' bytes, each
// followed by a zero byte, read-only. A table in one part has it in its own source. Each reports
// nothing: the caller learns of a failed write from `output`.

void write_file_table_header(FILE *output, const std::string &name);

// How the bytes get into the program: carray's text read from the files, the assembler's
// .incbin of each file by its absolute path (or, hermetic, its relative path as given), or a
// COFF object of their own.
enum table_route { text_table, assembled_table, object_table };

// Which of `parts` parts holds the file at `path`: by the path alone, so that a file that comes
// or goes moves no other, and the same on every host.
size_t table_part_of(const std::string &path, size_t parts);

// The stem of the symbols of a table's part: the table's name when it has one part.
std::string table_part_stem(const std::string &name, size_t part, size_t parts);

// Where a table's stored bytes lie: each file's part, in the table's order, and where each of
// its stored bytes begins from the part's first byte; each part's first byte's symbol, empty
// for a part with no file.
struct table_places {
    std::vector<size_t> part_of;
    std::vector<std::vector<unsigned long long>> offsets;
    std::vector<std::string> bases;
};

// Where the stored bytes of `contents`, the files of `members` of each part, go in the parts
// of table `name` on `route`, each first byte placed by `alignment` when not 0. False, with a
// fault, when a part would pass 4 GiB, which the records' offsets can't reach.
bool place_table_files(const std::string &name, const std::vector<file_contents> &contents,
                       const std::vector<std::vector<size_t>> &members, table_route route,
                       unsigned alignment, table_places *places, std::vector<std::string> *faults);

// The object route's object of a part: its files' stored bytes, each followed by a zero byte,
// in one read-only section under the external symbol carray_<stem>_data, each first byte placed
// by `alignment` when not 0. False, with a fault, when one can't be read, changes its length
// meanwhile, or the section would pass 4 GiB.
bool write_file_table_object(FILE *object, const std::string &stem,
                             const std::vector<file_contents> &contents, coff_machine machine,
                             unsigned alignment, std::vector<std::string> *faults);

// The start and the end of every source of a table: its header included, after `prelude`
// when given, and C's linkage.
void begin_file_table_source(FILE *output, const std::string &name, const char *prelude = "");
void end_file_table_source(FILE *output);

// A part's stored bytes, under the symbol of stem `stem`, one block from which every file's
// offset is taken. `shared`, for a part with a source of its own, makes the symbol the
// program's. `alignment`, when not 0, places every first byte. False, with a fault for each
// that can't be taken, when one can't be read, changes its length meanwhile or, on the
// assembly route, has a path the assembler can't open; `resolved` holds the folders that the
// assembler's paths resolved so far, and with `paths_as_given` the assembler is given relative
// paths as they are.
bool write_file_table_part(FILE *output, const std::string &stem,
                           const std::vector<file_contents> &contents, table_route route,
                           unsigned alignment, bool shared, bool paths_as_given,
                           resolved_directories *resolved, std::vector<std::string> *faults);

// The index: every file's record, in path order, with the strings, entity-tags and hash index
// that they and the lookups read, the bytes where `places` puts them. `lookups_apart` when the
// lookups are in a source of their own, which reaches what they read in this one; `from_disk`
// when the lookups read the files at run time. `note` says so where no seed of the hash sets
// the paths apart and the lookups search the sorted paths. False, with a fault, when the table
// is more than its records can hold.
bool write_file_table_index(FILE *output, const std::string &name, const table_files &table,
                            const std::vector<file_contents> &contents, const table_places &places,
                            table_route route, bool lookups_apart, bool from_disk,
                            std::string *note, std::vector<std::string> *faults);

// The lookups over the index, and the helpers a server needs, whose text depends on the name
// alone; `apart` when they have a source of their own.
void write_file_table_lookups(FILE *output, const std::string &name, bool apart);

// How a table read from disk finds its files at run time.
struct disk_table_rules {
    std::string base_dir;             // where a walk's links may lead, as may the walked folder
    bool follow_links;                // links may lead anywhere
    unsigned alignment;               // of each file's first byte, when not 0
    media_type_overrides media_types; // as the stored table's
};

// A table with the same header and lookups, whose lookups read each file at run time from
// where the build saw it, its index the build's, with no bytes; its parts and lookups' own
// source, if any, hold nothing. False, with a fault, when a file's or a folder's absolute path
// can't be had.
bool write_file_table_from_disk(FILE *output, const std::string &name, const table_files &table,
                                const disk_table_rules &rules, std::vector<std::string> *faults);

#endif
