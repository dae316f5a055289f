#ifndef CARRAY_RUN_FAULTS_H
#define CARRAY_RUN_FAULTS_H

#include <string>
#include <vector>

// What stops a run of carray-embed, on standard error, each message after the name the program
// was run by; each returns the run's status, 1.

// The name put before every message: "carray-embed" until it is set.
void set_program_name(const std::string &name);
const char *program_name();

__attribute__((format(printf, 1, 2))) int fail(const char *format, ...);

int fail_with(const std::string &fault);

// Each fault on a line of its own, so that every entry a run can't take is named.
int fail_with_all(const std::vector<std::string> &faults);

#endif
