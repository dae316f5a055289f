#ifndef CARRAY_EMBED_SOURCES_H
#define CARRAY_EMBED_SOURCES_H

#include "data_digest.h"
#include "embed_command_line.h"

#include <cstdio>
#include <string>

// The texts that carray-embed makes for one array. Each writes to `output` and reports
// nothing: the caller learns of a failed write from the stream.

// The header: the array's declaration with its exact length, inside extern "C" for C++.
void write_embed_header(FILE *output, const embed_request &request, unsigned long long length);

// The assembly route's source: one top-level __asm__ statement whose .incbin has the assembler
// put the bytes of the data file at `data_path` (absolute) into the object, with the directives
// of the target's object format chosen by the compiler's predefined macros.
void write_assembly_source(FILE *output, const embed_request &request, const std::string &data_path,
                           const data_digest &digest);

// The text route's source: the header included, then carray's declaration of the bytes read
// from `data`, made const and aligned as asked.
void write_text_source(FILE *output, const embed_request &request, FILE *data);

#endif
