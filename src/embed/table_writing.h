#ifndef CARRAY_TABLE_WRITING_H
#define CARRAY_TABLE_WRITING_H

#include "data_file.h"
#include "table_contents.h"

#include <cstdio>
#include <string>
#include <vector>

// What the writers of a table's sources share, each in a unit of its own: the header
// (table_header.cpp), the index and its hash (table_index.cpp, path_index.cpp), the lookups
// and a server's helpers (table_lookups.cpp), the assembly part (table_assembly_part.cpp), the
// text part (table_text_part.cpp), the COFF part's object (table_object_part.cpp), and the
// lookups that read from disk (table_from_disk.cpp).

// Writes `text` with every `@` in it replaced by `name`, so that C reads as C.
void write_named(FILE *output, const char *text, const std::string &name);

// The table's symbols that its parts share with its index: local to the program, or to the
// library that holds it, where the target has visibility.
void write_local_macro(FILE *output);

// One stored bytes of a part: its file's place in the part, and which of the file's stored
// bytes it is.
struct stored_place {
    size_t file;
    size_t variant;
};

// The order of a part's stored bytes: every file's own first, in the part's order, so that
// where one lies moves with the lengths of the files before it only, not with their codings;
// then each file's codings. The metadata finds file k's own bytes at k.
std::vector<stored_place> stored_layout(const std::vector<const file_contents *> &files);

// The files of a part that holds `contents`, for the two above.
std::vector<const file_contents *> part_files(const std::vector<file_contents> &contents);

// Opens the file of `stored`; false, with a fault, when it can't be read or no longer has the
// length that was read before.
bool open_stored(const stored_bytes &stored, data_input *input, std::vector<std::string> *faults);

// Where each of a part's stored bytes begins from the part's first byte, in stored_layout's
// order, each placed by `alignment` when not 0 and followed by a zero byte and its entity-tag
// with its own zero, and after them the part's length: the one rule by which every route lays
// out a part and the index finds it.
std::vector<unsigned long long> stored_offsets(const std::vector<const file_contents *> &files,
                                               unsigned alignment);

// The assembly part: the section's directives and every stored bytes by the assembler, in one
// block under the part's label. `shared` makes the label the program's; `resolved` holds the
// folders resolved so far, which every part's paths share; with `paths_as_given` a relative
// path is named as it was given, for an assembler run from the same folder, and nothing is
// resolved. False, with a fault for each file whose path the assembler can't open.
bool write_assembled_part(FILE *output, const std::string &stem,
                          const std::vector<file_contents> &contents, unsigned alignment,
                          bool shared, bool paths_as_given, resolved_directories *resolved,
                          std::vector<std::string> *faults);

// The text part: every stored bytes as carray's text, in one array. False, with a fault, when
// one can't be read or changed its length.
bool write_text_part(FILE *output, const std::string &stem,
                     const std::vector<file_contents> &contents, unsigned alignment, bool shared,
                     std::vector<std::string> *faults);

// The search by path, the lookups and a server's helpers, over the carray_<name>_entry and
// carray_<name>_entries that the source defines before them: the entries as stored, or as
// read from disk.
void write_lookups_over_entries(FILE *output, const std::string &name);

#endif
