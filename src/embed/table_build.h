#ifndef CARRAY_TABLE_BUILD_H
#define CARRAY_TABLE_BUILD_H

#include "embed_command_line.h"

// A table of files looked up by path, as `request` asks for it (--files): its header, its
// sources, and, when asked, its objects and depfiles, all written before any replaces its old
// text; 0, or the status after a message.
int embed_table(const embed_request &request);

// What the table that `request` asks for would hold, on standard output (--print-table): a line
// for each file, in the table's order, of its path, size, media type and the codings that pay
// where the codings' cache knows them, then a line for each entry the walk left out, and why.
// Nothing is written: no output folder, lock or cache. 0 where the table could be made, or 1
// after the build's messages where it couldn't.
int list_table(const embed_request &request);

#endif
