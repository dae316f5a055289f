/*
 * Checks a name's shape first and then looks it up in the lists of taken names; the first group
 * that holds it supplies the reason.
 */
#include "array_name_rules.h"

#include <cstring>

namespace {

struct refused_names {
    const char *reason;
    const char *names; // separated and surrounded by blanks
};

// Made from cmake/carray_refused_names.txt, which carray_embed reads too.
const refused_names refused[] = {
#include "refused_names.inc"
};

bool is_letter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           character == '_';
}

bool is_digit(char character) {
    return character >= '0' && character <= '9';
}

// An empty name fails here on its terminator, so the loop never starts past the end.
bool is_identifier(const char *name) {
    if (!is_letter(name[0])) {
        return false;
    }
    for (const char *character = name + 1; *character != '\0'; ++character) {
        if (!is_letter(*character) && !is_digit(*character)) {
            return false;
        }
    }
    return true;
}

// Matches whole words only: in " uint int " the search for "int" first hits inside "uint", after a
// `u`, and goes on to the next. The blank before the first name keeps found[-1] inside the list.
bool is_listed(const char *names, const char *name) {
    const size_t length = strlen(name);
    for (const char *found = strstr(names, name); found != nullptr;
         found = strstr(found + 1, name)) {
        if (found[-1] == ' ' && found[length] == ' ') {
            return true;
        }
    }
    return false;
}

} // namespace

const char *array_name_fault(const char *name) {
    if (!is_identifier(name)) {
        return "is not a C identifier (an ASCII letter or underscore, then letters, digits and "
               "underscores)";
    }
    for (const refused_names &group : refused) {
        if (is_listed(group.names, name)) {
            return group.reason;
        }
    }
    return nullptr;
}
