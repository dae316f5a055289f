#ifndef CARRAY_TABLE_BUILD_H
#define CARRAY_TABLE_BUILD_H

#include "embed_command_line.h"

// A table of files looked up by path, as `request` asks for it (--files): its header, its
// sources, and, when asked, its objects and depfiles, all written before any replaces its old
// text; 0, or the status after a message.
int embed_table(const embed_request &request);

#endif
