/*
 * Tests the array writer and the check for a declaration left part-way. Most writer tests go
 * through one helper, which puts the data in a temporary file, runs the writer into a second one
 * and returns the text it finds there, to be compared with literals or with reference_declaration.
 * The failure tests call the writer directly on streams that fail, one on the output side and one
 * on the data side. The last group feeds texts and prefixes from memory to
 * is_unfinished_declaration, using the same layout of eight entries a line.
 */
#include "array_declaration.h"
#include "test_support.h"
#include "unfinished_declaration.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct stream_buffering {
    const char *label;
    int mode; // for setvbuf; -1 keeps the streams' default buffers
    size_t size;
};

// Runs the writer between two real files, the way the program does.
std::string declaration_of(const std::string &data, const char *name,
                           stream_buffering buffering = {"default", -1, 0}) {
    FILE *data_stream = tmpfile();
    FILE *output_stream = tmpfile();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; the
    // null check below does the stopping.
    EXPECT_NE(data_stream, nullptr);
    EXPECT_NE(output_stream, nullptr);
    if (data_stream == nullptr || output_stream == nullptr) {
        return "";
    }
    fwrite(data.data(), 1, data.size(), data_stream);
    rewind(data_stream);
    // Buffers of our own: the C library may ignore the size when it allocates one itself.
    std::vector<char> data_buffer(buffering.size + 1), output_buffer(buffering.size + 1);
    // The vectors hold one byte more than asked, so data() points at real storage even for size 0.
    // They must outlive both streams, which go on using them until fclose.
    if (buffering.mode != -1) {
        setvbuf(data_stream, data_buffer.data(), buffering.mode, buffering.size);
        setvbuf(output_stream, output_buffer.data(), buffering.mode, buffering.size);
    }
    write_array_declaration(data_stream, output_stream, name);
    // The error flags are read here because fclose ends the stream and the rewind below clears the
    // output's flag.
    EXPECT_FALSE(ferror(data_stream));
    EXPECT_FALSE(ferror(output_stream));
    fclose(data_stream);
    // Going from writing to reading on one stream needs a reposition, which also flushes what is
    // still buffered.
    rewind(output_stream);
    std::string text;
    // An int, so that a 0xff byte stays distinct from EOF.
    int character;
    while ((character = getc(output_stream)) != EOF) {
        text.push_back(static_cast<char>(character));
    }
    fclose(output_stream);
    return text;
}

struct format_case {
    const char *label;
    std::string data;
    const char *name;
    std::string expected;
};

std::string all_byte_values() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// Each entry is "0x..", a comma and a space; a line ends after eight entries or at the end of the
// data, and "\n};\n" closes the text. Nine bytes thus give a full line and a line of one entry,
// while eight give no extra line. Data holding a zero byte is built with an explicit length, as
// the literal would otherwise stop there. The name with percent signs has to come out unchanged,
// not be taken as a format.
const format_case format_cases[] = {
    {"empty", "", "abc", "unsigned char abc[] = { \n\n};\n"},
    {"abc", "abc", "abc", "unsigned char abc[] = { \n0x61, 0x62, 0x63, \n\n};\n"},
    {"eight_bytes", "01234567", "d",
     "unsigned char d[] = { \n0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, \n\n};\n"},
    {"nine_bytes", "012345678", "d",
     "unsigned char d[] = { \n0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, \n0x38, \n\n};\n"},
    {"sixteen_bytes", "0123456789abcdef", "d",
     "unsigned char d[] = { \n0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, \n"
     "0x38, 0x39, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, \n\n};\n"},
    {"zero_ten_and_255", std::string("\x00\x0a\xff", 3), "v",
     "unsigned char v[] = { \n0x00, 0x0a, 0xff, \n\n};\n"},
    {"carriage_return_line_feed_and_zero", std::string("\r\n\0\r", 4), "crlf",
     "unsigned char crlf[] = { \n0x0d, 0x0a, 0x00, 0x0d, \n\n};\n"},
    {"name_with_percent_signs", "A", "a%sb%n%%", "unsigned char a%sb%n%%[] = { \n0x41, \n\n};\n"},
    {"all_byte_values", all_byte_values(), "all", reference_declaration(all_byte_values(), "all")},
};

// gtest finds this by argument type and prints the label in place of the whole data.
void PrintTo(const format_case &c, std::ostream *stream) {
    *stream << c.label;
}

class WriterFormat : public ::testing::TestWithParam<format_case> {};

TEST_P(WriterFormat, WritesExactBytes) {
    const format_case &c = GetParam();
    EXPECT_EQ(declaration_of(c.data, c.name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterFormat, ::testing::ValuesIn(format_cases), case_label());

TEST(WriterByteValues, AreTwoLowercaseDigitsNeverSignExtended) {
    std::string text = declaration_of(all_byte_values(), "all");
    // 0x7f is the 128th value and so ends the 16th line, which puts the line end between it and
    // 0x80.
    EXPECT_NE(text.find("0x7e, 0x7f, \n0x80, 0x81, "), std::string::npos);
    EXPECT_NE(text.find("0xfe, 0xff, \n\n};\n"), std::string::npos);
    // A negative char widened to int would print 0x80 as 0xffffff80.
    EXPECT_EQ(text.find("0xffffff"), std::string::npos);
    // Neither the header nor the name has an uppercase letter, so a hit could come only from a
    // digit or a carriage return.
    EXPECT_EQ(text.find_first_of("ABCDEF\r"), std::string::npos);
}

TEST(WriterLength, FollowsTheFormulaOverManySizes) {
    const std::string name = "blob_name";
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 70; ++n) {
        sizes.push_back(n);
    }
    // Around the writer's block of 32 KiB and its multiples, and several blocks with a short last
    // one.
    for (size_t n :
         {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 131071u, 131072u, 131073u, 1000003u}) {
        sizes.push_back(n);
    }
    for (size_t n : sizes) {
        std::string data = random_bytes(n, static_cast<unsigned>(n));
        std::string text = declaration_of(data, name.c_str());
        // 22 characters of header around the name and 4 of closing make 26; each byte takes 6 and
        // each line begun one line end. For 9 bytes and this 9-letter name: 26 + 9 + 54 + 2 = 91.
        size_t expected_length = 26 + name.size() + 6 * n + (n + 7) / 8;
        ASSERT_EQ(text.size(), expected_length) << "for " << n << " bytes";
        ASSERT_EQ(text, reference_declaration(data, name)) << "for " << n << " bytes";
    }
}

// The writer hands the streams whole blocks; any buffering of theirs gives the same text.
class WriterBuffering : public ::testing::TestWithParam<stream_buffering> {};

TEST_P(WriterBuffering, GivesTheSameText) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 4099u, 65536u, 100001u}) {
        std::string data = random_bytes(n, static_cast<unsigned>(n) + 1);
        ASSERT_EQ(declaration_of(data, "b", GetParam()), reference_declaration(data, "b"))
            << "for " << n << " bytes";
    }
}

void PrintTo(const stream_buffering &buffering, std::ostream *stream) {
    *stream << buffering.label;
}

INSTANTIATE_TEST_SUITE_P(Modes, WriterBuffering,
                         ::testing::Values(stream_buffering{"unbuffered", _IONBF, 0},
                                           stream_buffering{"line_buffered", _IOLBF, 1024},
                                           stream_buffering{"seven_byte_buffer", _IOFBF, 7},
                                           stream_buffering{"fifty_byte_buffer", _IOFBF, 50},
                                           stream_buffering{"large_buffer", _IOFBF, 1 << 20}),
                         case_label());

TEST(WriterFailure, StopsReadingOnceTheOutputHasFailed) {
    FILE *data = tmpfile();
    // On Linux this device opens normally, but writes to it fail as on a full disk.
    FILE *output = fopen("/dev/full", "w");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(output, nullptr);
    const long size = 8L << 20;
    std::string block(1 << 16, 'x');
    for (long written = 0; written < size; written += static_cast<long>(block.size())) {
        fwrite(block.data(), 1, block.size(), data);
    }
    rewind(data);
    write_array_declaration(data, output, "full");
    EXPECT_TRUE(ferror(output));
    // The position in the data tells how much was read: under 4 of the 8 MiB.
    EXPECT_LT(ftell(data), size / 2);
    fclose(data);
    fclose(output);
}

// A data stream that yields its bytes and then fails, as a disk with a bad sector does.
struct failing_data {
    std::string bytes;
    // Next byte to hand out; equal to bytes.size() once the failure is due.
    size_t position;
};

// Read callback for fopencookie. Returning 0 would mean end of file; -1 sets the stream's error
// flag instead. With 20 bytes and a larger buffer, the first call gives 20 and the next one fails;
// with none, the first call fails.
ssize_t read_then_fail(void *cookie, char *buffer, size_t size) {
    failing_data *data = static_cast<failing_data *>(cookie);
    if (data->position == data->bytes.size()) {
        errno = EIO;
        return -1;
    }
    size_t count = std::min(size, data->bytes.size() - data->position);
    memcpy(buffer, data->bytes.data() + data->position, count);
    data->position += count;
    return static_cast<ssize_t>(count);
}

class WriterReadFailure : public ::testing::TestWithParam<size_t> {};

// The bytes read before the failure are written, but the declaration stays open.
TEST_P(WriterReadFailure, WritesTheBytesReadAndNoClosingLines) {
    failing_data source = {random_bytes(GetParam(), 7), 0};
    cookie_io_functions_t functions = {read_then_fail, nullptr, nullptr, nullptr};
    FILE *data = fopencookie(&source, "r", functions);
    char *text = nullptr;
    size_t text_size = 0;
    // text and text_size are brought up to date by a flush or close, so they are read only after
    // fclose; the buffer is then ours to free.
    FILE *output = open_memstream(&text, &text_size);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(output, nullptr);
    write_array_declaration(data, output, "bad");
    EXPECT_TRUE(ferror(data));
    fclose(data);
    fclose(output);
    std::string whole = reference_declaration(source.bytes, "bad");
    // The line end of a short last line stays: 5 bytes leave the header, five entries and "\n".
    // With no bytes only the header is left.
    EXPECT_EQ(std::string(text, text_size), whole.substr(0, whole.size() - 4)); // less "\n};\n"
    free(text);
}

// No data, a short line, one full line, two and a half lines, exactly 32 KiB, and more than that.
INSTANTIATE_TEST_SUITE_P(BytesBeforeTheFailure, WriterReadFailure,
                         ::testing::Values(0, 5, 8, 20, 32768, 40000));

// What a run stopped part-way leaves is told apart from every other text, strictly.
struct unfinished_case {
    const char *label;
    std::string text;
    bool unfinished;
};

void PrintTo(const unfinished_case &c, std::ostream *stream) {
    *stream << c.label;
}

// Defined before the table that uses them, as objects in one source file are initialised in order
// of definition.
const std::string header = "unsigned char blob[] = { \n";
const std::string full_line = "0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xff, \n";

// Unfinished means a whole header with a name, then lowercase entries, eight to a line, where only
// the last line may be short, and at most the empty line after them. A "}" or anything foreign
// makes it false, as does a text that ends before the header does.
const unfinished_case unfinished_cases[] = {
    {"header_alone", header, true},
    {"cut_inside_an_entry", header + full_line + "0x1", true},
    {"cut_after_an_entry", header + full_line + "0x1f, ", true},
    {"full_line_without_its_line_end", header + full_line.substr(0, 48), true},
    {"short_line", header + full_line + "0xab, \n", true},
    {"up_to_the_empty_line", header + full_line + "0xab, \n\n", true},
    {"no_data_up_to_the_empty_line", header + "\n", true},
    {"whole_declaration", header + full_line + "\n};\n", false},
    {"closing_begun", header + full_line + "\n}", false},
    {"empty", "", false},
    {"cut_inside_the_header", "unsigned char blo", false},
    {"empty_name", "unsigned char [] = { \n", false},
    {"other_type", "unsigned int blob[] = { \n", false},
    {"uppercase_digits", header + "0xAB, \n", false},
    {"nine_entries", header + full_line.substr(0, 48) + "0x00, \n", false},
    {"entry_after_a_short_line", header + "0xab, \n0x00, ", false},
    {"short_line_twice", header + "0xab, \n0xab, \n", false},
    {"hand_edit_after_it", header + full_line + "int later;\n", false},
    {"second_header", header + full_line + header, false},
};

class UnfinishedDeclaration : public ::testing::TestWithParam<unfinished_case> {};

TEST_P(UnfinishedDeclaration, IsToldApart) {
    std::string text = GetParam().text;
    // fmemopen may refuse a size of zero, so the empty text is read from /dev/null.
    FILE *stream = text.empty() ? fopen("/dev/null", "r")
                                : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(is_unfinished_declaration(stream), GetParam().unfinished);
    fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(Texts, UnfinishedDeclaration, ::testing::ValuesIn(unfinished_cases),
                         case_label());

// Every prefix of a real declaration but the whole one, with its header, is unfinished.
TEST(UnfinishedDeclarationPrefixes, AreAllUnfinished) {
    std::string whole = reference_declaration(random_bytes(30, 21), "name");
    // The last length tried is size - 3, which ends with the empty line just before "}". For 30
    // bytes the whole is 26 + 4 + 180 + 4 = 214 characters, so lengths run from 26 to 211.
    for (size_t length = strlen("unsigned char name[] = { \n"); length < whole.size() - 2;
         ++length) {
        FILE *stream = fmemopen(const_cast<char *>(whole.data()), length, "r");
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(is_unfinished_declaration(stream)) << "at " << length;
        fclose(stream);
    }
}

} // namespace
