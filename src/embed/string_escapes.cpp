/*
 * Turns text of any bytes into the body of a string literal for assembler or C source, without the
 * quotes around it. Both forms share one pass that copies plain runs and escapes the bytes between
 * them; they differ only in the question mark. The third form nests one in the other.
 */
#include "string_escapes.h"
namespace {

bool is_printable_ascii(unsigned char byte) {
    // A fixed range, where isprint would depend on the locale.
    return byte >= 0x20 && byte < 0x7f;
}

// Whether `byte` goes as it is.
bool is_plain(unsigned char byte, bool question_mark) {
    return is_printable_ascii(byte) && byte != '"' && byte != '\\' &&
           !(question_mark && byte == '?');
}

void append_escape(unsigned char byte, std::string *body) {
    if (byte == '"' || byte == '\\' || byte == '?') {
        *body += '\\';
        *body += static_cast<char>(byte);
    } else if (byte == '\n') {
        *body += "\\n";
    } else if (byte == '\t') {
        *body += "\\t";
    } else {
        // Three digits are written even for small values, so that a digit that follows isn't taken
        // in: byte 1 before "2" gives \0012. Byte 233 gives \351.
        const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                              static_cast<char>('0' + ((byte >> 3) & 7)),
                              static_cast<char>('0' + (byte & 7))};
        body->append(octal, sizeof octal);
    }
}

// C's escapes, which the assemblers know too but for the question mark. The runs between
// escapes are copied whole: a table's source is mostly such text.
std::string escaped(const std::string &text, bool question_mark) {
    std::string body;
    body.reserve(text.size() + text.size() / 8);
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (!is_plain(byte, question_mark)) {
            // For "a", newline, "b", this copies "a" at i = 1 and the next run starts at 2.
            body.append(text, run, i - run);
            append_escape(byte, &body);
            run = i + 1;
        }
    }
    // After a final escape `run` equals the size, and nothing is added.
    body.append(text, run, std::string::npos);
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
    // The C compiler undoes the outer layer first: a newline becomes \n, then \\n.
    return c_string_body(assembler_string_body(text));
}
