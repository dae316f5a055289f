#include "array_declaration.h"
#include "output_guard.h"

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every message goes through here, with a literal format that the compiler checks.
__attribute__((format(printf, 1, 2))) int report_failure(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    return 1;
}

bool is_directory(FILE *stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_same_file(int first, int second) {
    struct stat first_status, second_status;
    return fstat(first, &first_status) == 0 && fstat(second, &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}

// Reading back the declaration being appended would grow the file without end. A character
// device (/dev/null, a terminal) as both files is fine: nothing read there is what was written.
bool is_output_read_back(FILE *data, FILE *output) {
    struct stat status;
    return is_same_file(fileno(data), fileno(output)) &&
           (fstat(fileno(output), &status) != 0 || !S_ISCHR(status.st_mode));
}

// Flushes and closes the output; false when any write, the flush or the close failed.
bool close_output(FILE *output) {
    bool written = fflush(output) == 0 && !ferror(output);
    return fclose(output) == 0 && written;
}

} // namespace

// The guarded run, step by step: prepare the process; open and lock the output; heal what a
// killed run left; record the file's state; open the stream; begin the append; write; close
// the stream; end the append, undoing it if the run failed.
int main(int argc, char **argv) {
    if (!prepare_guarded_run()) {
        return 1;
    }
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
    if (!open_locked_output(output_file)) {
        return report_failure("%s: can't open output data file %s\n", program, output_file);
    }
    if (heal_after_killed_run()) {
        fprintf(stderr,
                "%s: cut the unfinished declaration of a killed run from output data file %s\n",
                program, output_file);
    }
    record_original_state();
    FILE *output = open_output_stream();
    if (output == nullptr) {
        end_guarded_append(true); // a file this run created goes again
        return report_failure("%s: can't open output data file %s\n", program, output_file);
    }
    if (is_output_read_back(data, output)) {
        fclose(output);
        end_guarded_append(true);
        return report_failure("%s: output data file is the input data file %s\n", program,
                              output_file);
    }
    // When standard output is the output itself, the declaration is the run's output, and
    // "Done" would land after it.
    bool output_is_standard_output = is_same_file(fileno(output), STDOUT_FILENO);

    begin_guarded_append();
    write_array_declaration(data, output, data_name);
    bool read_failed = ferror(data) != 0;
    fclose(data);
    // The stream is closed before a cut-back, so nothing its buffer held can land after it.
    bool write_failed = !close_output(output);
    if (!end_guarded_append(read_failed || write_failed)) {
        return report_failure("%s: can't restore output data file %s\n", program, output_file);
    }
    if (read_failed) {
        return report_failure("%s: can't read input data file %s\n", program, data_file);
    }
    if (write_failed) {
        return report_failure("%s: can't write output data file %s\n", program, output_file);
    }
    // The output file is whole and stays; a success that could not be reported is no success.
    if (!output_is_standard_output && (fputs("Done\n", stdout) == EOF || fflush(stdout) != 0)) {
        return report_failure("%s: can't write Done to standard output\n", program);
    }
    return 0;
}
