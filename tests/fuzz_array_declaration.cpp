// Round trip for libFuzzer: the declaration of the fuzzer's bytes must parse back strictly into
// the same name and bytes, with the length the format promises.
#include "array_declaration.h"
#include "declaration_parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "round trip broken: %s\n", what);
        abort();
    }
}

// The first byte gives the name's length, 1 to 16; the name's bytes follow. A name holds no
// zero byte and no line feed, so those become underscores.
std::string name_from(const uint8_t *&input, size_t &size) {
    size_t length = size > 0 ? input[0] % 16 + 1 : 1;
    std::string name;
    for (size_t i = 1; i <= length; ++i) {
        char character = i < size ? static_cast<char>(input[i]) : 'n';
        name.push_back(character == '\0' || character == '\n' ? '_' : character);
    }
    size_t used = length + 1 < size ? length + 1 : size;
    input += used;
    size -= used;
    return name;
}

FILE *open_data(std::vector<char> &bytes) {
    return bytes.empty() ? fopen("/dev/null", "r") : fmemopen(bytes.data(), bytes.size(), "r");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    std::string name = name_from(input, size);
    std::vector<char> data(input, input + size);

    FILE *data_stream = open_data(data);
    char *text = nullptr;
    size_t text_size = 0;
    FILE *output_stream = open_memstream(&text, &text_size);
    check(data_stream != nullptr && output_stream != nullptr, "can't open the streams");
    write_array_declaration(data_stream, output_stream, name.c_str());
    check(!ferror(data_stream) && !ferror(output_stream), "stream error");
    fclose(data_stream);
    fclose(output_stream);

    std::string declaration(text, text_size);
    free(text);
    size_t position = 0;
    parsed_declaration parsed;
    check(parse_declaration(declaration, position, parsed), "format");
    check(position == declaration.size(), "text after the declaration");
    check(parsed.name == name, "name");
    check(parsed.bytes == std::string(data.begin(), data.end()), "bytes");
    check(declaration.size() == 26 + name.size() + 6 * size + (size + 7) / 8, "length");
    return 0;
}
