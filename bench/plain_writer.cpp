// The plain way to write the format, one formatted write per entry: the benchmark's slow
// baseline. Linked with carray's own main, so that only the writer differs.
#include "array_declaration.h"

void write_array_declaration(FILE *data, FILE *output, const char *data_name) {
    fprintf(output, "unsigned char %s[] = { \n", data_name);
    unsigned char bytes[8];
    size_t count;
    do {
        count = fread(bytes, 1, sizeof bytes, data);
        for (size_t i = 0; i < count; ++i) {
            fprintf(output, "0x%02x, ", bytes[i]);
        }
        fprintf(output, "\n");
    } while (count > 0);
    fprintf(output, "};\n");
}
