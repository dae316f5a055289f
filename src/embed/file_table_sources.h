#ifndef CARRAY_FILE_TABLE_SOURCES_H
#define CARRAY_FILE_TABLE_SOURCES_H

#include "coff_object.h"
#include "data_file.h"
#include "table_contents.h"

#include <cstdio>
#include <string>

// The texts of a table of files named `name`: the header, whose text depends on the name alone,
// and the sources to compile: the table's own, with the sorted index and the lookups, and its
// parts, which hold the files' bytes, each followed by a zero byte, read-only, and their
// metadata. A table in one part has it in its own source. Each reports nothing: the caller
// learns of a failed write from `output`.

void write_file_table_header(FILE *output, const std::string &name);

// How the bytes get into the program: carray's text read from the files, the assembler's
// .incbin of each file by its absolute path, or a COFF object of their own.
enum table_route { text_table, assembled_table, object_table };

// Which of `parts` parts holds the file at `path`: by the path alone, so that a file that comes
// or goes moves no other, and the same on every host.
size_t table_part_of(const std::string &path, size_t parts);

// The stem of the symbols of a table's part: the table's name when it has one part.
std::string table_part_stem(const std::string &name, size_t part, size_t parts);

// Where the index finds one file of a part: its own bytes, and its metadata record.
struct table_entry_symbols {
    std::string data;
    std::string metadata;
};

// What the index needs of a part: the declarations of its symbols, when it has a source of its
// own, and its files', in the part's order.
struct table_part_symbols {
    std::vector<std::string> declarations;
    std::vector<table_entry_symbols> entries;
};

// The object route's object of a part: its files' stored bytes, each followed by a zero byte,
// in one read-only section under the external symbol carray_<stem>_data, each first byte placed
// by `alignment` when not 0; where each lies goes into `data`, for the part's source. False,
// with a fault, when one can't be read, changes its length meanwhile, or the section would pass
// 4 GiB.
bool write_file_table_object(FILE *object, const std::string &stem,
                             const std::vector<file_contents> &contents, coff_machine machine,
                             unsigned alignment, std::vector<std::string> *data,
                             std::vector<std::string> *faults);

// The start and the end of every source of a table: its header included, after `prelude`
// when given, and C's linkage.
void begin_file_table_source(FILE *output, const std::string &name, const char *prelude = "");
void end_file_table_source(FILE *output);

// A part's stored bytes, under symbols of stem `stem`, and its files' metadata. `shared`, for a
// part with a source of its own, makes the symbols that the index reaches the program's. On the
// object route `data` names where the object holds each stored bytes. `alignment`, when not 0,
// places every first byte. False, with a fault for each that can't be taken, when one
// can't be read, changes its length meanwhile or, on the assembly route, has a path the
// assembler can't open; `resolved` holds the folders that the assembler's paths resolved so far.
bool write_file_table_part(FILE *output, const std::string &stem,
                           const std::vector<file_contents> &contents, table_route route,
                           unsigned alignment, bool shared, std::vector<std::string> data,
                           table_part_symbols *symbols, resolved_directories *resolved,
                           std::vector<std::string> *faults);

// The index, where `entries` name each file's symbols in the table's order, after the parts'
// `declarations`; `from_disk` when the lookups read the files at run time.
void write_file_table_index(FILE *output, const std::string &name, const table_files &table,
                            const std::vector<file_contents> &contents,
                            const std::vector<table_entry_symbols> &entries,
                            const std::vector<std::string> &declarations, bool from_disk);

// The lookups over the index, and the helpers a server needs, whose text depends on the name
// alone.
void write_file_table_lookups(FILE *output, const std::string &name);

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
