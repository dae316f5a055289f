#ifndef CARRAY_COMPILER_ROUTES_H
#define CARRAY_COMPILER_ROUTES_H

#include <string>

// The route a build takes for a C compiler, as each build system names it: "asm", "coff" or
// "text". The one place this rule lives, which the build systems ask through --print-route.
const char *route_for_compiler(const std::string &compiler);

#endif
