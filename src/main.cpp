#include "array_declaration.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

int report_failure(const char *format, const char *program, const char *path = "") {
    fprintf(stderr, format, program, path);
    return 1;
}

bool is_directory(FILE *stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

// Appending to the file being read would grow it without end.
bool is_same_file(FILE *first, FILE *second) {
    struct stat first_status, second_status;
    return fstat(fileno(first), &first_status) == 0 && fstat(fileno(second), &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}

// Flushes and closes the output; false when any write, the flush or the close failed.
bool close_output(FILE *output) {
    bool written = fflush(output) == 0 && !ferror(output);
    return fclose(output) == 0 && written;
}

} // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : "carray";
    if (argc <= 3) {
        return report_failure("usage: %s <data_file> <output_file.c> <data_name>\n", program);
    }
    const char *data_file = argv[1];
    const char *output_file = argv[2];
    const char *data_name = argv[3];
    if (data_name[0] == '\0') {
        return report_failure("%s: can't use an empty data name\n", program);
    }

    FILE *data = fopen(data_file, "r");
    if (data == nullptr || is_directory(data)) {
        return report_failure("%s: can't open input data file %s\n", program, data_file);
    }
    FILE *output = fopen(output_file, "a");
    if (output == nullptr) {
        return report_failure("%s: can't open output data file %s\n", program, output_file);
    }
    if (is_same_file(data, output)) {
        return report_failure("%s: output data file is the input data file %s\n", program,
                              output_file);
    }

    write_array_declaration(data, output, data_name);

    bool read_failed = ferror(data) != 0;
    fclose(data);
    bool write_failed = !close_output(output);
    if (read_failed) {
        return report_failure("%s: can't read input data file %s\n", program, data_file);
    }
    if (write_failed) {
        return report_failure("%s: can't write output data file %s\n", program, output_file);
    }
    fputs("Done\n", stdout);
    return 0;
}
