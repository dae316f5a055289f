/* Built by the tests as C and as C++ around carray's output: checks that the compiled array
   holds exactly the bytes of the data file named by the first argument. */
#include <stdio.h>

#include "embedded.c"

int main(int argc, char **argv) {
    FILE *data;
    size_t count = 0;
    int byte;
    if (argc < 2 || (data = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "usage: client_check <data_file>\n");
        return 2;
    }
    while ((byte = getc(data)) != EOF) {
        if (count >= sizeof embedded || embedded[count] != (unsigned char)byte) {
            fprintf(stderr, "byte %lu differs\n", (unsigned long)count);
            return 1;
        }
        ++count;
    }
    fclose(data);
    if (count != sizeof embedded) {
        fprintf(stderr, "array has %lu bytes, file %lu\n", (unsigned long)sizeof embedded,
                (unsigned long)count);
        return 1;
    }
    printf("%lu bytes match\n", (unsigned long)count);
    return 0;
}
