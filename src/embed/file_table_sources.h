#ifndef CARRAY_FILE_TABLE_SOURCES_H
#define CARRAY_FILE_TABLE_SOURCES_H

#include "table_inputs.h"

#include <cstdio>
#include <string>

// The texts of a table of files named `name`: the header, whose text depends on the name alone,
// and the table's source, the one file to compile, which holds every file's bytes followed by a
// zero byte, read-only, under symbols of its own, the sorted index and the lookups. Each reports
// nothing: the caller learns of a failed write from `output`.

void write_file_table_header(FILE *output, const std::string &name);

// The bytes go in by the assembler's .incbin with `assembly`, each file named by its absolute
// path, else as carray's text read from the files; `alignment`, when not empty, places every
// file's first byte. False, with a fault for each file that can't be taken, when one can't be
// read, changes its length meanwhile or, with `assembly`, has a path the assembler can't open.
bool write_file_table_source(FILE *output, const std::string &name, const table_files &table,
                             bool assembly, const std::string &alignment,
                             std::vector<std::string> *faults);

#endif
