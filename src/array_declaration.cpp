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
        fputc('\n', output);
    } while (count > 0 && !ferror(output));
    fputs("};\n", output);
}
