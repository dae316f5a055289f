// The heal's recognizer against the writer's own output: whatever the format becomes, every
// prefix that a stopped run can leave is recognized, and nothing else is. The framing is told
// apart from the data by the format as these tests know it, literally.
#include "array_declaration.h"
#include "test_support.h"
#include "unfinished_declaration.h"

#include <cstdio>
#include <string>

namespace {

// The writer's declaration of `data`.
std::string written_declaration(const std::string &data, const char *name) {
    FILE *input = tmpfile();
    FILE *output = tmpfile();
    fwrite(data.data(), 1, data.size(), input);
    rewind(input);
    write_array_declaration(input, output, name);
    std::string text(static_cast<size_t>(ftell(output)), '\0');
    rewind(output);
    size_t read = fread(&text[0], 1, text.size(), output);
    fclose(input);
    fclose(output);
    return text.substr(0, read);
}

bool is_unfinished(const std::string &text) {
    FILE *stream = tmpfile();
    fwrite(text.data(), 1, text.size(), stream);
    rewind(stream);
    bool unfinished = is_unfinished_declaration(stream);
    fclose(stream);
    return unfinished;
}

// Whether the character at `position` of a declaration is a hex digit of an entry: on a data
// line, past the header's `header_end`, "0x" and two digits, then ", ", six characters an entry.
bool is_entry_digit(const std::string &text, size_t header_end, size_t position) {
    if (position < header_end || text[position] == '\n') {
        return false;
    }
    size_t column = position - (text.rfind('\n', position - 1) + 1);
    return column % 6 == 2 || column % 6 == 3;
}

class WrittenDeclaration : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        text = written_declaration(random_bytes(GetParam(), 71), "blob");
        header_end = text.find('\n') + 1;
        closing = text.size() - 3; // "};\n"
        ASSERT_EQ(text.compare(closing, 3, "};\n"), 0) << text;
        ASSERT_EQ(text.compare(0, header_end, "unsigned char blob[] = { \n"), 0) << text;
    }

    std::string text;
    size_t header_end; // past the header's line feed
    size_t closing;    // where the closing line starts
};

TEST_P(WrittenDeclaration, EveryPrefixAStoppedRunLeavesIsUnfinished) {
    for (size_t length = header_end; length <= closing; ++length) {
        EXPECT_TRUE(is_unfinished(text.substr(0, length))) << length << " of " << text;
    }
}

TEST_P(WrittenDeclaration, TheWholeDeclarationIsNot) {
    EXPECT_FALSE(is_unfinished(text));
    EXPECT_FALSE(is_unfinished(text.substr(0, closing + 1))); // the closing brace begun
}

TEST_P(WrittenDeclaration, NorOneWithAChangedByteOfItsFraming) {
    const size_t name_start = sizeof "unsigned char " - 1;
    for (size_t position = 0; position < closing; ++position) {
        bool in_name = position >= name_start && position < name_start + 4;
        if (in_name || is_entry_digit(text, header_end, position)) {
            continue;
        }
        std::string changed = text.substr(0, closing);
        changed[position] = changed[position] == '#' ? '%' : '#';
        EXPECT_FALSE(is_unfinished(changed)) << "byte " << position << " of " << changed;
    }
}

INSTANTIATE_TEST_SUITE_P(DataSizes, WrittenDeclaration,
                         ::testing::Values(0u, 1u, 7u, 8u, 9u, 16u, 17u, 100u),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return "bytes_" + std::to_string(info.param);
                         });

} // namespace
