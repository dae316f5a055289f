// The HTTP helpers of a table, which read header values that any client writes: the C that
// carray-embed wrote for a small table (a page with its codings, a file with its own bytes
// alone), given Accept-Encoding, If-None-Match and If-Range values of any bytes. Each value
// ends at its first NUL, in an allocation of its own, so a read past the NUL is out of bounds.
#include "carray/fuzzsite.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// `text` up to its first NUL, as a C string in an allocation of exactly its size.
std::vector<char> c_string(const std::string &text) {
    const std::string value = text.substr(0, text.find('\0'));
    return std::vector<char>(value.c_str(), value.c_str() + value.size() + 1);
}

std::string without_blanks_around(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The If-None-Match list read another way than the helpers read it: cut at the commas outside
// quotes, then each element, blanks aside, empty or an entity-tag (RFC 9110, 8.8.3). The
// quoted parts of its tags into `tags`; false when an element is neither.
bool read_tag_list(const std::string &text, std::vector<std::string> *tags) {
    std::vector<std::string> elements(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == ',' && !quoted) {
            elements.emplace_back();
            continue;
        }
        quoted = c == '"' ? !quoted : quoted;
        elements.back() += c;
    }
    for (const std::string &element : elements) {
        std::string tag = without_blanks_around(element);
        if (tag.empty()) {
            continue;
        }
        if (tag.compare(0, 2, "W/") == 0) {
            tag.erase(0, 2);
        }
        if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') {
            return false;
        }
        for (size_t i = 1; i + 1 < tag.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(tag[i]);
            if (c < 0x21 || c == '"' || c == 0x7F) {
                return false;
            }
        }
        tags->push_back(tag);
    }
    return true;
}

bool is_one_of(const carray_variant *variant, const carray_file &file) {
    for (const carray_variant &stored : carray::variants(file)) {
        if (variant == &stored) {
            return true;
        }
    }
    return false;
}

// The If-None-Match value `value` against each of `file`'s representations, and all of them.
void check_if_none_match(const carray_file &file, const std::vector<char> &value) {
    const std::string text = value.data();
    const bool star = without_blanks_around(text) == "*";
    std::vector<std::string> tags;
    const bool well_formed = read_tag_list(text, &tags);
    bool any = false;
    for (const carray_variant &variant : carray::variants(file)) {
        const int matches = fuzzsite_variant_matches(&variant, value.data());
        bool named = false;
        for (const std::string &tag : tags) {
            named = named || tag == carray_variant_etag(&variant);
        }
        fuzz_check(matches == (star || (well_formed && named) ? 1 : 0),
                   "a match is \"*\" or a list that names the representation's tag");
        any = any || matches == 1;
        if (star) {
            fuzz_check(matches == 1, "\"*\" matches every representation");
        } else if (matches == 1) {
            fuzz_check(text.find(carray_variant_etag(&variant)) != std::string::npos,
                       "a match names the representation's tag");
            // The same list with a tag more, before or after it, names it still.
            const std::vector<char> before = c_string("\"x\", " + text);
            const std::vector<char> after = c_string(text + " ,W/\"x\"");
            fuzz_check(fuzzsite_variant_matches(&variant, before.data()) == 1 &&
                           fuzzsite_variant_matches(&variant, after.data()) == 1,
                       "a tag more in the list changes nothing");
            // "*" stands alone: in a list it spoils the value.
            const std::vector<char> starred = c_string(text + ", *");
            fuzz_check(fuzzsite_variant_matches(&variant, starred.data()) == 0,
                       "\"*\" in a list is malformed");
        }
        if (text.find('"') == std::string::npos) {
            fuzz_check(matches == (star ? 1 : 0), "no quote: \"*\" alone matches");
        }
    }
    fuzz_check(fuzzsite_matches(&file, value.data()) == (any ? 1 : 0),
               "_matches is _variant_matches over the file's representations");
    fuzz_check(fuzzsite_variant_matches(nullptr, value.data()) == 0, "no representation");
    fuzz_check(fuzzsite_matches(nullptr, value.data()) == 0, "no file");
}

// The If-Range value `value`: a Range applies exactly where it is the representation's tag,
// blanks aside, since its tags are strong.
void check_if_range(const carray_file &file, const std::vector<char> &value) {
    const std::string tag = without_blanks_around(value.data());
    for (const carray_variant &variant : carray::variants(file)) {
        const int applies = fuzzsite_range_applies(&variant, value.data());
        fuzz_check(applies == (tag == carray_variant_etag(&variant) ? 1 : 0),
                   "a Range applies for the representation's own tag alone");
    }
    fuzz_check(fuzzsite_range_applies(nullptr, value.data()) == 0, "no representation");
}

void check_accept_encoding(const carray_file &file, const std::vector<char> &value) {
    const carray_variant *chosen = fuzzsite_negotiate(&file, value.data());
    fuzz_check(chosen == nullptr || is_one_of(chosen, file), "one of the file's representations");
    fuzz_check(fuzzsite_negotiate(nullptr, value.data()) == nullptr, "no file");
}

// What holds of every value: each representation's own tag, "*", and no header.
void check_fixed_values(const carray_file &file) {
    fuzz_check(fuzzsite_negotiate(&file, nullptr) == carray_file_variant(&file, 0),
               "no Accept-Encoding: the file's own bytes");
    fuzz_check(fuzzsite_matches(&file, nullptr) == 0, "no If-None-Match");
    for (const carray_variant &variant : carray::variants(file)) {
        const std::vector<char> own = c_string(carray_variant_etag(&variant));
        const std::vector<char> weak = c_string(std::string("W/") + carray_variant_etag(&variant));
        fuzz_check(fuzzsite_variant_matches(&variant, own.data()) == 1 &&
                       fuzzsite_variant_matches(&variant, weak.data()) == 1,
                   "a representation's own tag matches, weak or strong");
        fuzz_check(fuzzsite_range_applies(&variant, own.data()) == 1 &&
                       fuzzsite_range_applies(&variant, weak.data()) == 0,
                   "a Range applies for the strong tag alone");
        fuzz_check(fuzzsite_range_applies(&variant, nullptr) == 1, "no If-Range");
        fuzz_check(fuzzsite_variant_matches(&variant, nullptr) == 0, "no If-None-Match");
    }
}

} // namespace

// Three values, cut at newlines; each is also given as the other two headers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::vector<char>> values;
    for (const std::string &field : fuzz_fields(data, size, '\n', 3)) {
        values.push_back(c_string(field));
    }
    for (const carray_file &file : fuzzsite_list()) {
        check_fixed_values(file);
        for (const std::vector<char> &value : values) {
            check_accept_encoding(file, value);
            check_if_none_match(file, value);
            check_if_range(file, value);
        }
    }
    return 0;
}
