// The project's own glob matcher for --exclude, which must decide as fnmatch(3) with no flags
// does in the C locale, so that an exclude means the same on every host.
#include "glob_match.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <random>
#include <string>

namespace {

struct glob_case {
    const char *pattern;
    const char *text;
    bool matches;
};

class GlobMatch : public ::testing::TestWithParam<glob_case> {};

TEST_P(GlobMatch, DecidesAsFnmatch) {
    const glob_case &c = GetParam();
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
    EXPECT_EQ(fnmatch(c.pattern, c.text, 0) == 0, c.matches) << c.pattern << " " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GlobMatch,
    ::testing::Values(glob_case{"*.map", "js/app.js.map", true}, // `*` crosses `/`
                      glob_case{"*", ".hidden", true},           // and takes a leading `.`
                      glob_case{"a?c", "a/c", true}, glob_case{"a?c", "ac", false},
                      glob_case{"[abc]x", "bx", true}, glob_case{"[!abc]x", "bx", false},
                      glob_case{"[^abc]x", "dx", true}, glob_case{"[]]", "]", true},
                      glob_case{"[!]]", "a", true}, glob_case{"[a-c]", "b", true},
                      glob_case{"[c-a]", "b", false}, glob_case{"[a-]", "-", true},
                      glob_case{"[[:digit:]]*", "7up", true},
                      glob_case{"[[:upper:][:digit:]]", "q", false},
                      glob_case{"[[:nope:]]", "n", false}, glob_case{"[[=a=]]", "a", true},
                      glob_case{"[[.-.]]", "-", true}, glob_case{"[ab", "[ab", true},
                      glob_case{"[ab", "a", false}, glob_case{"\\*", "*", true},
                      glob_case{"\\*", "a", false}, glob_case{"a\\", "a\\", false},
                      glob_case{"[\\]]", "]", true}, glob_case{"**a*b*", "xxaybz", true},
                      glob_case{"*a*b", "xxaybz", false}, glob_case{"\xff*", "\xff\xfe", true},
                      // A `[:` that starts no class name, as found by fuzzing: its `[` is a
                      // member; the name holds only `a` to `y`.
                      glob_case{"[[:]", "[", true}, glob_case{"[[:]", ":", true},
                      glob_case{"*[!cX[:[?]?\\*", "d1\\*", true}, glob_case{"[a[:b]", "b", true},
                      glob_case{"[[:xz:]]", "z]", true}, glob_case{"[[:xz:]]", "x", false},
                      // A range or an escape that the pattern's end cuts off breaks the whole
                      // pattern, where a bracket with no `]` is itself.
                      glob_case{"*[a-", "x[a-", false}, glob_case{"[a\\", "[a\\", false},
                      glob_case{"[ab", "[ab", true}, glob_case{"*[[[[-", "ca?%[[[[-", true},
                      // Members are tried in turn; once one matches, the rest is skipped.
                      glob_case{"[x[.bc.]]", "x", true}, glob_case{"[y[.bc.]]", "x", false},
                      glob_case{"[h[:q:]]", "h", true}, glob_case{"[[:q:]h]", "h", false},
                      glob_case{"[a[:alpha:][:digit:]]*", "a1", true},
                      glob_case{"[a[=bc]", "a", false}, glob_case{"[a[:b]", "a", true},
                      glob_case{"[a-[=b=]]", "b", false}, glob_case{"[a-[=b=]]", "=]", true},
                      // `[=c=]` starts no range, `[.c.]` does.
                      glob_case{"[[=c=]-e]", "d", false}, glob_case{"[[=c=]-e]", "-", true},
                      glob_case{"[[===]-a-c]", "b", true}, glob_case{"[[.c.]-e]", "d", true},
                      glob_case{"[[.c.]-e]", "-", false},
                      // `[.c.]` with `-]` after it is no member; the `-` is one.
                      glob_case{"[[.c.]-]", "c", false}, glob_case{"[[.c.]-]", "-", true},
                      glob_case{"[![.c.]-]", "c", true}, glob_case{"*[[[.i.]-]*", "xik", false}));

// A random well-formed pattern: literal bytes (special ones escaped), `*`, `?` and bracket
// expressions of bytes, ranges and classes, each closed, perhaps negated. Where a pattern is not
// well-formed (a `[` whose `]` is missing or taken by a class) fnmatch(3) implementations differ
// from one another, and the matcher keeps the plain rule: the `[` is itself.
std::string random_pattern(std::mt19937 &random) {
    const std::string literals = "ab/.-1:!^";
    const std::string bracket_bytes = "ab/.1:*?";
    const char *const classes[] = {"[:alpha:]", "[:digit:]", "[:punct:]", "[=a=]", "[.b.]"};
    std::string pattern;
    for (int i = static_cast<int>(random() % 7); i > 0; --i) {
        switch (random() % 6) {
        case 0:
            pattern += '*';
            break;
        case 1:
            pattern += '?';
            break;
        case 2: {
            pattern += '[';
            const unsigned negation = random() % 4;
            pattern += negation == 0 ? "!" : negation == 1 ? "^" : "";
            for (int item = 1 + static_cast<int>(random() % 3); item > 0; --item) {
                const unsigned kind = random() % 4;
                if (kind == 0) {
                    pattern += classes[random() % 5];
                } else if (kind == 1) {
                    pattern += bracket_bytes[random() % bracket_bytes.size()];
                    pattern += '-';
                    pattern += bracket_bytes[random() % bracket_bytes.size()];
                } else {
                    pattern += bracket_bytes[random() % bracket_bytes.size()];
                }
            }
            pattern += ']';
            break;
        }
        case 3:
            pattern += '\\';
            pattern += "*?[]\\a"[random() % 6];
            break;
        default:
            pattern += literals[random() % literals.size()];
        }
    }
    return pattern;
}

// The two matchers agree on every pair of a random pattern and a text of the bytes it names.
TEST(GlobMatchAgainstFnmatch, AgreesOnRandomWellFormedPatterns) {
    const std::string text_bytes = "ab/.-]1[\\!:*?^";
    std::mt19937 random(20261218);
    int disagreements = 0;
    for (int round = 0; round < 200000 && disagreements < 5; ++round) {
        const std::string pattern = random_pattern(random);
        std::string text;
        for (int i = static_cast<int>(random() % 7); i > 0; --i) {
            text += text_bytes[random() % text_bytes.size()];
        }
        const bool expected = fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
        if (glob_matches(pattern, text) != expected) {
            ADD_FAILURE() << "pattern '" << pattern << "' text '" << text << "': fnmatch says "
                          << expected;
            ++disagreements;
        }
    }
}

} // namespace
