#ifndef CARRAY_TESTS_DECLARATION_PARSER_H
#define CARRAY_TESTS_DECLARATION_PARSER_H

#include <cstddef>
#include <string>
#include <vector>

struct parsed_declaration {
    std::string name;
    std::string bytes;
};

// Reads one declaration at `position`, which must follow carray's format to the byte, and moves
// `position` past it. Returns false on any deviation. Names may hold any byte but a line feed.
bool parse_declaration(const std::string &text, size_t &position, parsed_declaration &parsed);

// Reads `text` as nothing but a sequence of declarations.
bool parse_declarations(const std::string &text, std::vector<parsed_declaration> &parsed);

#endif
