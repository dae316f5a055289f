#include "glob_match.h"

#include <cctype>
#include <cstring>

namespace {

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

// One element's byte at `*p`: an escaped byte, or `[.c.]` or `[=c=]`, which in the C locale is
// the byte c. Moves `*p` past it; false at the pattern's end.
bool element_byte(const char **p, unsigned char *byte) {
    const char *at = *p;
    if (*at == '\\') {
        ++at;
    } else if (at[0] == '[' && (at[1] == '.' || at[1] == '=') && at[2] != '\0' && at[3] == at[1] &&
               at[4] == ']') {
        *byte = static_cast<unsigned char>(at[2]);
        *p = at + 5;
        return true;
    }
    if (*at == '\0') {
        return false;
    }
    *byte = static_cast<unsigned char>(*at);
    *p = at + 1;
    return true;
}

// The bracket expression after the `[` at `pattern` against `byte`; `*end` past its `]`.
bracket_result match_bracket(const char *pattern, unsigned char byte, const char **end) {
    const char *p = pattern;
    const bool negated = *p == '!' || *p == '^';
    if (negated) {
        ++p;
    }
    bool matched = false;
    for (bool first = true;; first = false) {
        if (*p == '\0') {
            return not_a_bracket;
        }
        if (*p == ']' && !first) {
            *end = p + 1;
            return matched != negated ? bracket_match : bracket_no_match;
        }
        if (p[0] == '[' && p[1] == ':') {
            const char *close = strstr(p + 2, ":]");
            if (close == nullptr) {
                return not_a_bracket;
            }
            const std::string name(p + 2, close);
            if (!is_class_name(name)) {
                return bracket_no_match; // an unknown class is an error, which matches nothing
            }
            matched = matched || in_class(name, byte);
            p = close + 2;
            continue;
        }
        unsigned char low;
        if (!element_byte(&p, &low)) {
            return not_a_bracket;
        }
        if (p[0] == '-' && p[1] != ']' && p[1] != '\0') {
            ++p;
            unsigned char high;
            if (!element_byte(&p, &high)) {
                return not_a_bracket;
            }
            matched = matched || (low <= byte && byte <= high);
        } else {
            matched = matched || low == byte;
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
