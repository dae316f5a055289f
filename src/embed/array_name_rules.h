#ifndef CARRAY_ARRAY_NAME_RULES_H
#define CARRAY_ARRAY_NAME_RULES_H

// Why `name` can't name an embedded array, as the end of a sentence that starts with the name,
// or nullptr when it can: it must be a C identifier that no C or C++ keyword, predefined macro
// or other name the program needs already takes.
const char *array_name_fault(const char *name);

#endif
