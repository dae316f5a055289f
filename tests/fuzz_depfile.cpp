// The depfile writer: the paths it names as they are, read back by a reader with Ninja's rules
// and by one with GNU Make's, are the same paths, with the target before them. Paths are cut
// from the input at NUL bytes; those the writer would not name as they are go through links,
// whose names are read back too.
#include "fuzz_support.h"
#include "table_inputs.h"

namespace {

bool is_plain_for_ninja(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte >= 0x80 ||
           std::string("+,/_:.~(){}%=@[]!-").find(static_cast<char>(byte)) != std::string::npos;
}

// Ninja's depfile reader: names end at blanks and at any byte it doesn't take (a `&`, a `'`,
// a `;`); `\ ` is a blank, `\#` a `#`, `$$` a `$`, a backslash before anything else is kept
// with it; a name that ends in `:` is a target.
bool read_as_ninja(const std::string &text, std::vector<std::string> *targets,
                   std::vector<std::string> *inputs) {
    std::string name;
    bool past_target = false;
    auto end_name = [&]() {
        if (name.empty()) {
            return true;
        }
        if (name.back() == ':') {
            name.pop_back();
            if (past_target) {
                return false; // a second target: not what was written
            }
            targets->push_back(name);
            past_target = true;
        } else {
            inputs->push_back(name);
        }
        name.clear();
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            if (!end_name()) {
                return false;
            }
        } else if (byte == '\\' && i + 1 < text.size() &&
                   (text[i + 1] == ' ' || text[i + 1] == '#')) {
            name += text[++i];
        } else if (byte == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            name += text[++i];
        } else if (byte == '\\' && i + 1 < text.size()) {
            name += text.substr(i, 2);
            ++i;
        } else if (is_plain_for_ninja(byte)) {
            name += text[i];
        } else if (!end_name()) {
            return false;
        }
    }
    return end_name();
}

// GNU Make's reading of a rule: names end at unescaped blanks, `\ ` is a blank; the first `:`
// ends the targets. Past it, a byte that means something to Make (a second `:`, `=`, `;`, `#`,
// `$`, `%`, `( )`, a wildcard, a `~` that starts a name, a lone backslash) is no plain
// prerequisite, and the reading fails.
bool read_as_make(const std::string &text, std::vector<std::string> *targets,
                  std::vector<std::string> *inputs) {
    std::string name;
    bool past_target = false;
    auto end_name = [&]() {
        if (!name.empty()) {
            (past_target ? inputs : targets)->push_back(name);
            name.clear();
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char character = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (character == '\\' && (next == '\n' || next == ' ')) {
            ++i;
            if (next == '\n') {
                end_name(); // a continued line is a blank
            } else {
                name += ' ';
            }
        } else if (character == ' ' || character == '\t' || character == '\n') {
            end_name();
        } else if (character == ':' && !past_target) {
            end_name();
            past_target = true;
        } else if (past_target &&
                   (std::string(":=;#$%()*?[]\\").find(character) != std::string::npos ||
                    (character == '~' && (name.empty() || name.back() == '/')))) {
            return false;
        } else {
            name += character;
        }
    }
    end_name();
    return past_target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> paths;
    for (const std::string &path : fuzz_fields(data, size, '\0', 64)) {
        // What the writer can't name as it is, it names by a link such as this.
        paths.push_back(is_read_back_exactly(path) ? path : "build/web.d.links/0123456789abcdef");
    }
    const std::string target = "build/carray_embed/app/carray/web.c";
    char *text = nullptr;
    size_t length = 0;
    FILE *output = open_memstream(&text, &length);
    fuzz_check(output != nullptr, "a stream");
    write_depfile(output, target, paths);
    fclose(output);
    const std::string depfile(text, length);
    free(text);
    for (auto reader : {read_as_ninja, read_as_make}) {
        std::vector<std::string> targets, inputs;
        fuzz_check(reader(depfile, &targets, &inputs), "the depfile reads");
        fuzz_check(targets == std::vector<std::string>{target}, "the one target");
        fuzz_check(inputs == paths, "the paths read back as they were");
    }
    return 0;
}
