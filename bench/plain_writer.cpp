// The plain way to write the format, one formatted write per entry: the benchmark's slow
// baseline. Linked with carray's own main, so that only the writer differs.
#include "array_declaration.h"
#include "declaration_format.h"

using namespace declaration_format;

void write_array_declaration(FILE *data, FILE *output, const char *data_name) {
    fprintf(output, "%s%s%s", header_start, data_name, header_end);
    unsigned char bytes[line_entries];
    size_t count;
    do {
        count = fread(bytes, 1, sizeof bytes, data);
        for (size_t i = 0; i < count; ++i) {
            fprintf(output, "%s%0*x%s", entry_prefix, static_cast<int>(entry_digits), bytes[i],
                    entry_suffix);
        }
        fprintf(output, "%c", line_end);
    } while (count > 0);
    fprintf(output, "%s", closing_line);
}
