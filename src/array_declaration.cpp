#include "array_declaration.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

const size_t entry_size = 6;
const size_t line_entries = 8;
// Each entry is padded to eight characters so that it is copied with one eight-byte store; the
// next entry or the line end overwrites the padding.
const size_t padded_entry_size = 8;
using entry_text = std::array<char, padded_entry_size>;

// "0x%02x, " for every byte value, made once at compile time.
constexpr std::array<entry_text, 256> make_entry_table() {
    const char digits[] = "0123456789abcdef";
    std::array<entry_text, 256> table{};
    for (size_t value = 0; value < 256; ++value) {
        table[value] = {'0', 'x', digits[value >> 4], digits[value & 15], ',', ' ', ' ', ' '};
    }
    return table;
}

constexpr std::array<entry_text, 256> entry_table = make_entry_table();

// The stream's own calls, under the lock the writer holds: always right, and the only way
// where the stream's buffer can't be seen.
size_t read_request_through_stream(FILE *data, unsigned char *bytes) {
    size_t count = 0;
    int character;
    while (count < line_entries && (character = getc_unlocked(data)) != EOF) {
        bytes[count++] = static_cast<unsigned char>(character);
    }
    return count;
}

void write_line_through_stream(FILE *output, const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < entry_size; ++j) {
            putc_unlocked(entry_table[bytes[i]][j], output);
        }
    }
    putc_unlocked('\n', output);
}

// Where the build found the C library's stream buffer visible, as its own getc and putc macros
// see it, a request is taken from the input buffer and each entry is put into the output buffer
// directly, as long as the buffer has room; the stream's own calls do the rest.
#if defined(CARRAY_STREAM_BUFFER_ACCESS)

size_t read_request(FILE *data, unsigned char *bytes) {
    if (data->_IO_read_end - data->_IO_read_ptr < static_cast<ptrdiff_t>(line_entries)) {
        return read_request_through_stream(data, bytes);
    }
    memcpy(bytes, data->_IO_read_ptr, line_entries);
    data->_IO_read_ptr += line_entries;
    return line_entries;
}

// The entries of `count` bytes and the line end, straight into the buffer, which has room.
inline char *put_line(char *position, const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        memcpy(position, entry_table[bytes[i]].data(), padded_entry_size);
        position += entry_size;
    }
    *position++ = '\n';
    return position;
}

// An entry per byte, then the line end; the last entry's padding must fit in the buffer too.
void write_line(FILE *output, const unsigned char *bytes, size_t count) {
    char *position = output->_IO_write_ptr;
    ptrdiff_t needed = static_cast<ptrdiff_t>(count * entry_size + padded_entry_size);
    if (output->_IO_write_end - position < needed) {
        write_line_through_stream(output, bytes, count);
    } else if (count == line_entries) { // the common case, with a constant count to unroll
        output->_IO_write_ptr = put_line(position, bytes, line_entries);
    } else {
        output->_IO_write_ptr = put_line(position, bytes, count);
    }
}

bool stream_failed(FILE *stream) {
    return ferror_unlocked(stream) != 0;
}

#else

size_t read_request(FILE *data, unsigned char *bytes) {
    return read_request_through_stream(data, bytes);
}

void write_line(FILE *output, const unsigned char *bytes, size_t count) {
    write_line_through_stream(output, bytes, count);
}

bool stream_failed(FILE *stream) {
    return ferror(stream) != 0;
}

#endif

// Writes the data lines and the empty line; false, with the declaration left open, at the
// first failed read, so that nothing reading the output can take it for the whole data.
bool write_data_lines(FILE *data, FILE *output) {
    unsigned char bytes[line_entries];
    size_t count;
    do {
        count = read_request(data, bytes);
        // Only a request through the stream can come up short, and only such a one can fail.
        if (count < line_entries && stream_failed(data)) {
            return false;
        }
        write_line(output, bytes, count);
    } while (count > 0 && !stream_failed(output));
    return true;
}

} // namespace

void write_array_declaration(FILE *data, FILE *output, const char *data_name) {
    // Both streams stay locked over the loop, so the per-character calls need not lock.
    flockfile(data);
    flockfile(output);
    fprintf(output, "unsigned char %s[] = { \n", data_name);
    if (write_data_lines(data, output)) {
        fputs("};\n", output);
    }
    funlockfile(output);
    funlockfile(data);
}
