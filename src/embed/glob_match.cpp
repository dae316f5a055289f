#include "glob_match.h"

#include <cctype>
#include <cstring>

namespace {

// A bracket expression matches a byte or not, or is no bracket: its `[` is itself. One that
// fnmatch can't read matches no byte.
enum bracket_result { bracket_no_match, bracket_match, not_a_bracket };

bool in_class(const std::string &name, unsigned char byte) {
    const int c = byte;
    if (name == "alnum")
        return isalnum(c);
    if (name == "alpha")
        return isalpha(c);
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return iscntrl(c);
    if (name == "digit")
        return isdigit(c);
    if (name == "graph")
        return isgraph(c);
    if (name == "lower")
        return islower(c);
    if (name == "print")
        return isprint(c);
    if (name == "punct")
        return ispunct(c);
    if (name == "space")
        return isspace(c);
    if (name == "upper")
        return isupper(c);
    return name == "xdigit" && isxdigit(c);
}

bool is_class_name(const std::string &name) {
    static const char *const names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                        "lower", "print", "punct", "space", "upper", "xdigit"};
    for (const char *known : names) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Where the `:]` of a class name that starts at `p` with `[:` is, or nullptr where `p` starts
// none. As fnmatch reads one, the name holds only the letters `a` to `y`: at any other byte the
// `[` is a member like any other.
const char *class_end(const char *p) {
    if (p[0] != '[' || p[1] != ':') {
        return nullptr;
    }
    for (const char *at = p + 2;; ++at) {
        if (at[0] == ':' && at[1] == ']') {
            return at;
        }
        if (*at < 'a' || *at >= 'z') {
            return nullptr;
        }
    }
}

enum element_result { element_taken, element_missing, element_broken };

// One element's byte at `*p`, moving `*p` past it: an escaped byte; `[.c.]`, which in the C
// locale is the byte c, and any other `[.` up to `.]` breaks the pattern, as fnmatch reads it;
// `[=c=]`, where any other `[=` is a `[`, as it is at a range's end; or the byte itself.
// Missing at the pattern's end.
element_result element_byte(const char **p, unsigned char *byte, bool range_end = false) {
    const char *at = *p;
    if (at[0] == '\\') {
        if (at[1] == '\0') {
            return element_broken;
        }
        ++at;
    } else if (at[0] == '[' && at[1] == '.') {
        const char *end = at + 2;
        while (end[0] != '\0' && !(end[0] == '.' && end[1] == ']')) {
            ++end;
        }
        if (end[0] == '\0' || end != at + 3) {
            return element_broken;
        }
        *byte = static_cast<unsigned char>(at[2]);
        *p = end + 2;
        return element_taken;
    } else if (!range_end && at[0] == '[' && at[1] == '=' && at[2] != '\0' && at[3] == '=' &&
               at[4] == ']') {
        *byte = static_cast<unsigned char>(at[2]);
        *p = at + 5;
        return element_taken;
    }
    if (*at == '\0') {
        return element_missing;
    }
    *byte = static_cast<unsigned char>(*at);
    *p = at + 1;
    return element_taken;
}

// Skips the rest of a bracket expression whose member matched, from `*p` to past its `]`, as
// fnmatch does: a class, `[=c=]` and `[.…]` each as one, any other byte but a backslash's as
// itself. Missing where the pattern ends before the `]`, which makes the `[` itself; broken at
// a backslash or a `[.` that the end cuts off, or a `[=` that is not `[=c=]`.
element_result skip_bracket_rest(const char **p) {
    const char *at = *p;
    for (char c = *at++; c != ']'; c = *at++) {
        if (c == '\0') {
            return element_missing;
        }
        if (c == '\\') {
            if (*at++ == '\0') {
                return element_broken;
            }
        } else if (c == '[' && *at == ':') {
            const char *close = class_end(at - 1);
            at = close != nullptr ? close + 2 : at; // else the `[` is a member like any other
        } else if (c == '[' && *at == '=') {
            if (at[1] == '\0' || at[2] != '=' || at[3] != ']') {
                return element_broken;
            }
            at += 4;
        } else if (c == '[' && *at == '.') {
            const char *close = at + 1;
            while (*close != '\0' && !(close[0] == '.' && close[1] == ']')) {
                ++close;
            }
            if (*close == '\0') {
                return element_broken;
            }
            at = close + 2;
        }
    }
    *p = at;
    return element_taken;
}

// One member of a bracket expression at `*p` against `byte`, moving `*p` past it: a class, a
// range or one byte. `*matched` says whether `byte` is in it.
element_result match_member(const char **p, unsigned char byte, bool *matched) {
    const char *close = class_end(*p);
    if (close != nullptr) {
        const std::string name(*p + 2, close);
        if (!is_class_name(name)) {
            return element_broken; // an unknown class is an error, which matches nothing
        }
        *matched = in_class(name, byte);
        *p = close + 2;
        return element_taken;
    }
    const char *start = *p;
    unsigned char low;
    const element_result low_result = element_byte(p, &low);
    if (low_result != element_taken) {
        return low_result;
    }
    // `[=c=]` starts no range: a `-` after it is a member of its own.
    if (start[0] == '[' && start[1] == '=' && *p == start + 5) {
        *matched = low == byte;
        return element_taken;
    }
    // `[.c.]` with `-]` after it is no member, as fnmatch reads it: the `-` is one of its own.
    if (start[0] == '[' && start[1] == '.' && (*p)[0] == '-' && (*p)[1] == ']') {
        *matched = false;
        return element_taken;
    }
    // A `-` that the pattern's end follows makes no range, but only once the byte was tried.
    if ((*p)[0] == '-' && (*p)[1] == '\0') {
        *matched = low == byte;
        return *matched ? element_taken : element_broken;
    }
    if ((*p)[0] == '-' && (*p)[1] != ']') {
        ++*p;
        unsigned char high;
        if (element_byte(p, &high, true) != element_taken) {
            return element_broken; // the range has no end
        }
        *matched = low <= byte && byte <= high;
    } else {
        *matched = low == byte;
    }
    return element_taken;
}

// The bracket expression after the `[` at `pattern` against `byte`; `*end` past its `]`. Its
// members are tried in turn, and at the first that matches, the rest is skipped.
bracket_result match_bracket(const char *pattern, unsigned char byte, const char **end) {
    const char *p = pattern;
    const bool negated = *p == '!' || *p == '^';
    if (negated) {
        ++p;
    }
    for (bool first = true;; first = false) {
        if (*p == ']' && !first) {
            *end = p + 1;
            return negated ? bracket_match : bracket_no_match;
        }
        bool matched = false;
        switch (match_member(&p, byte, &matched)) {
        case element_missing:
            return not_a_bracket;
        case element_broken:
            return bracket_no_match;
        case element_taken:
            break;
        }
        if (matched) {
            switch (skip_bracket_rest(&p)) {
            case element_missing:
                return not_a_bracket;
            case element_broken:
                return bracket_no_match;
            case element_taken:
                break;
            }
            *end = p;
            return negated ? bracket_no_match : bracket_match;
        }
    }
}

// Whether one pattern element at `*p`, not a `*`, matches `byte`; moves `*p` past it. False
// also when the pattern can match nothing more.
bool element_matches(const char **p, unsigned char byte, bool *dead) {
    const char *at = *p;
    if (*at == '?') {
        *p = at + 1;
        return true;
    }
    if (*at == '[') {
        const char *end = nullptr;
        switch (match_bracket(at + 1, byte, &end)) {
        case bracket_match:
            *p = end;
            return true;
        case bracket_no_match:
            *p = end != nullptr ? end : at + 1;
            return false;
        case not_a_bracket:
            *p = at + 1;
            return byte == '[';
        }
    }
    if (*at == '\\') {
        ++at;
        if (*at == '\0') {
            *dead = true; // a trailing backslash matches nothing
            return false;
        }
    }
    *p = at + 1;
    return static_cast<unsigned char>(*at) == byte;
}

} // namespace

bool glob_matches(const std::string &pattern, const std::string &text) {
    const char *p = pattern.c_str();
    size_t t = 0;
    // The last `*` and the text position it was tried at, to go back to on a mismatch.
    const char *star = nullptr;
    size_t star_text = 0;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') {
                ++p;
            }
            star = p;
            star_text = t;
            continue;
        }
        if (t == text.size()) {
            if (*p == '\0') {
                return true;
            }
        } else if (*p != '\0') {
            const char *next = p;
            bool dead = false;
            if (element_matches(&next, static_cast<unsigned char>(text[t]), &dead)) {
                p = next;
                ++t;
                continue;
            }
            if (dead) {
                return false;
            }
        }
        if (star == nullptr || star_text == text.size()) {
            return false;
        }
        p = star;
        t = ++star_text;
    }
}
