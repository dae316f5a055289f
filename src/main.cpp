#include "array_declaration.h"

#include <cerrno>
#include <cstdio>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum run_outcome { run_done, run_read_failed, run_write_failed };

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

// Waits until no other run appends to this file, so that declarations never interleave. A file
// system that refuses locks gets none.
void lock_output(int descriptor) {
    while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// The length to cut a regular file back to if this run fails; -1 for a device or a pipe, which
// can't be rolled back.
off_t rollback_length(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return status.st_size;
}

// Larger fixed buffers than the default of a few kilobytes: far fewer system calls, and memory
// stays the same whatever the size of the data.
void set_stream_buffers(FILE *data, FILE *output) {
    static char data_buffer[64 * 1024];
    static char output_buffer[256 * 1024];
    setvbuf(data, data_buffer, _IOFBF, sizeof data_buffer);
    setvbuf(output, output_buffer, _IOFBF, sizeof output_buffer);
}

// Flushes and closes the output; false when any write, the flush or the close failed.
bool close_output(FILE *output) {
    bool written = fflush(output) == 0 && !ferror(output);
    return fclose(output) == 0 && written;
}

// Appends the declaration and closes both streams. `output_guard`, a second descriptor on the
// output, holds the lock from before the length is measured until after a failed run has been
// cut back, so the truncation can only remove this run's text. The stream is closed before the
// truncation, so nothing its buffer still held can land after it.
run_outcome append_declaration(FILE *data, FILE *output, int output_guard, const char *data_name) {
    set_stream_buffers(data, output);
    lock_output(output_guard);
    off_t original_length = rollback_length(output_guard);

    write_array_declaration(data, output, data_name);

    bool read_failed = ferror(data) != 0;
    fclose(data);
    bool write_failed = !close_output(output);
    if ((read_failed || write_failed) && original_length >= 0) {
        int truncated = ftruncate(output_guard, original_length);
        (void)truncated; // the run is reported as failed either way
    }
    close(output_guard); // releases the lock
    return read_failed ? run_read_failed : write_failed ? run_write_failed : run_done;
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
    int output_guard = output == nullptr ? -1 : dup(fileno(output));
    if (output_guard < 0) {
        return report_failure("%s: can't open output data file %s\n", program, output_file);
    }
    if (is_same_file(data, output)) {
        return report_failure("%s: output data file is the input data file %s\n", program,
                              output_file);
    }

    switch (append_declaration(data, output, output_guard, data_name)) {
    case run_read_failed:
        return report_failure("%s: can't read input data file %s\n", program, data_file);
    case run_write_failed:
        return report_failure("%s: can't write output data file %s\n", program, output_file);
    case run_done:
        break;
    }
    fputs("Done\n", stdout);
    return 0;
}
