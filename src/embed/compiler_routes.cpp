#include "compiler_routes.h"

#include <cctype>

namespace {

std::string lower_case(const std::string &text) {
    std::string lower = text;
    for (char &character : lower) {
        character = static_cast<char>(tolower(static_cast<unsigned char>(character)));
    }
    return lower;
}

// Each route and the compilers that take it, from carray_routes.txt, which the build systems
// read too: {"asm", " gnu gcc ... "}.
struct compiler_route {
    const char *route;
    const char *compilers; // blanks around and between
};

const compiler_route routes[] = {
#include "compiler_routes.inc"
};

} // namespace

const char *route_for_compiler(const std::string &compiler) {
    // One name, matched whole among the route's: no blank, so no run of two names matches.
    const std::string name = " " + lower_case(compiler) + " ";
    const bool one_name = !compiler.empty() && compiler.find_first_of(" \t") == std::string::npos;
    for (const compiler_route &route : routes) {
        if (one_name && lower_case(route.compilers).find(name) != std::string::npos) {
            return route.route;
        }
    }
    // Any other (TinyCC's assembler has no .incbin) compiles carray's text.
    return "text";
}
