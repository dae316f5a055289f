#ifndef CARRAY_UNFINISHED_DECLARATION_H
#define CARRAY_UNFINISHED_DECLARATION_H

#include <cstdio>

// True when `text`, read from its position to its end, is what a run stopped part-way leaves of
// one declaration: the whole header line, then whole and partial data lines of the exact format
// (the empty line at most), and no closing line. Anything else, a failed read included, is
// someone else's text.
bool is_unfinished_declaration(FILE *text);

#endif
