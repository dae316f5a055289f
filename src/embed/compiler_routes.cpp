#include "compiler_routes.h"

#include <cctype>
#include <initializer_list>

namespace {

std::string lower_case(const std::string &text) {
    std::string lower = text;
    for (char &character : lower) {
        character = static_cast<char>(tolower(static_cast<unsigned char>(character)));
    }
    return lower;
}

bool is_one_of(const std::string &name, std::initializer_list<const char *> names) {
    for (const char *known : names) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

} // namespace

const char *route_for_compiler(const std::string &compiler) {
    const std::string name = lower_case(compiler);
    // GCC's and Clang's assemblers read the bytes themselves through .incbin, the fastest route:
    // CMake names them GNU, Clang and AppleClang, Meson gcc, clang and clang-cl, Bazel's
    // toolchains gcc, clang and clang-cl. clang-cl assembles GNU syntax as Clang does.
    if (is_one_of(name, {"gnu", "gcc", "clang", "appleclang", "clang-cl"})) {
        return "asm";
    }
    // MSVC's cl has no inline assembler on x64 or arm64, and its linker takes a COFF object.
    if (is_one_of(name, {"msvc", "msvc-cl"})) {
        return "coff";
    }
    // Any other (TinyCC's assembler has no .incbin) compiles carray's text.
    return "text";
}
