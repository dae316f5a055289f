// The practical upper bound for this output: whole 64 KiB blocks read with read(2), formatted
// into one buffer and written with write(2), with no stream, no lock and no guard in between;
// the benchmark measures carray against it. Same arguments and output as carray.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const size_t block_size = 64 * 1024;

bool write_all(int descriptor, const char *text, size_t size) {
    while (size > 0) {
        ssize_t written = write(descriptor, text, size);
        if (written <= 0) {
            return false;
        }
        text += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc <= 3) {
        fprintf(stderr, "usage: %s <data_file> <output_file.c> <data_name>\n", argv[0]);
        return 1;
    }
    int data = open(argv[1], O_RDONLY);
    int output = open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (data < 0 || output < 0) {
        fprintf(stderr, "%s: can't open the files\n", argv[0]);
        return 1;
    }
    static const char digits[] = "0123456789abcdef";
    char entries[256][6];
    for (int value = 0; value < 256; ++value) {
        memcpy(entries[value], "0x00, ", 6);
        entries[value][2] = digits[value >> 4];
        entries[value][3] = digits[value & 15];
    }

    static unsigned char block[block_size];
    static char text[block_size * 6 + block_size / 8 + 1];
    std::string header = std::string("unsigned char ") + argv[3] + "[] = { \n";
    bool ok = write_all(output, header.data(), header.size());
    size_t column = 0;
    ssize_t count = 0;
    while (ok && (count = read(data, block, block_size)) > 0) {
        char *end = text;
        for (ssize_t i = 0; i < count; ++i) {
            memcpy(end, entries[block[i]], 6);
            end += 6;
            if (++column == 8) {
                *end++ = '\n';
                column = 0;
            }
        }
        ok = write_all(output, text, static_cast<size_t>(end - text));
    }
    const char *closing = column > 0 ? "\n\n};\n" : "\n};\n";
    ok = ok && count == 0 && write_all(output, closing, strlen(closing));
    ok = close(output) == 0 && ok;
    close(data);
    if (!ok) {
        fprintf(stderr, "%s: failed\n", argv[0]);
        return 1;
    }
    puts("Done");
    return 0;
}
