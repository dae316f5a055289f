#ifndef CARRAY_FILE_TABLE_SOURCES_H
#define CARRAY_FILE_TABLE_SOURCES_H

#include "coff_object.h"
#include "table_contents.h"

#include <cstdio>
#include <string>

// The texts of a table of files named `name`: the header, whose text depends on the name alone,
// and the table's source, the one file to compile, which holds every file's bytes followed by a
// zero byte, read-only, under symbols of its own, the sorted index and the lookups. Each reports
// nothing: the caller learns of a failed write from `output`.

void write_file_table_header(FILE *output, const std::string &name);

// How the bytes get into the program: carray's text read from the files, the assembler's
// .incbin of each file by its absolute path, or a COFF object of their own.
enum table_route { text_table, assembled_table, object_table };

// The object route's object: every file's stored bytes, each followed by a zero byte, in one
// read-only section under the external symbol carray_<name>_data, each first byte placed by
// `alignment` when not empty; where each lies goes into `data`, for the source. False, with a
// fault, when one can't be read, changes its length meanwhile, or the section would pass 4 GiB.
bool write_file_table_object(FILE *object, const std::string &name,
                             const std::vector<file_contents> &contents, coff_machine machine,
                             const std::string &alignment, std::vector<std::string> *data,
                             std::vector<std::string> *faults);

// The table's source: each file's stored bytes, the index with each file's metadata, the
// lookups, and the helpers a server needs. On the object route `data` names where the object
// holds each stored bytes. `alignment`, when not empty, places every first byte. False, with a
// fault for each that can't be taken, when one can't be read, changes its length meanwhile or,
// on the assembly route, has a path the assembler can't open.
bool write_file_table_source(FILE *output, const std::string &name, const table_files &table,
                             const std::vector<file_contents> &contents, table_route route,
                             const std::string &alignment, std::vector<std::string> data,
                             std::vector<std::string> *faults);

#endif
