#include "string_escapes.h"

#include <cstdio>

namespace {

bool is_printable_ascii(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f;
}

std::string octal_escape(unsigned char byte) {
    char escape[5];
    snprintf(escape, sizeof escape, "\\%03o", byte);
    return escape;
}

// C's escapes, which the assemblers know too but for the question mark.
std::string escaped(const std::string &text, bool question_mark) {
    std::string body;
    for (char character : text) {
        const unsigned char byte = static_cast<unsigned char>(character);
        if (byte == '"' || byte == '\\' || (question_mark && byte == '?')) {
            body += '\\';
            body += character;
        } else if (byte == '\n') {
            body += "\\n";
        } else if (byte == '\t') {
            body += "\\t";
        } else if (is_printable_ascii(byte)) {
            body += character;
        } else {
            body += octal_escape(byte);
        }
    }
    return body;
}

} // namespace

std::string assembler_string_body(const std::string &text) {
    return escaped(text, false);
}

std::string c_string_body(const std::string &text) {
    return escaped(text, true);
}

std::string assembler_string_in_c(const std::string &text) {
    return c_string_body(assembler_string_body(text));
}
