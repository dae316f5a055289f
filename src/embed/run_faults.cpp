#include "run_faults.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::string program = "carray-embed";

} // namespace

void set_program_name(const std::string &name) {
    program = name;
}

const char *program_name() {
    return program.c_str();
}

__attribute__((format(printf, 1, 2))) int fail(const char *format, ...) {
    fprintf(stderr, "%s: ", program.c_str());
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    return 1;
}

int fail_with(const std::string &fault) {
    return fail("%s", fault.c_str());
}

// Each fault on a line of its own, so that every entry a run can't take is named.
int fail_with_all(const std::vector<std::string> &faults) {
    for (const std::string &fault : faults) {
        fail_with(fault);
    }
    return 1;
}
