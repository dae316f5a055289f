// The coff route: the object that carray-embed writes itself, checked field by field with
// LLVM's object tools, linked by lld-link (MSVC's linker's interface) with clang-cl's code and
// by MinGW-w64's linker, and run under wine where a program can run here.
#include "consumer_support.h"
#include "data_digest.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// Puts the program's name in front as argv[0] and starts the built binary by its path, so no
// installed carray-embed on PATH can answer instead. The result goes back unjudged: the link tests
// want status 0, the refusal tests want status 1 and the message.
child_result run_embed(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"carray-embed"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(CARRAY_EMBED_BINARY, argv);
}

// What llvm-readobj says of the object's headers and symbols.
std::string read_object(const std::string &object) {
    // File headers, sections and symbols come back as one text, which the test searches for single
    // lines. The tool's own status is dropped: if it fails and prints nothing, the searches for
    // wanted fields fail instead.
    return run_child("/usr/bin/llvm-readobj",
                     {"llvm-readobj", "--file-headers", "--sections", "--symbols", object})
        .standard_output;
}

// One run of carray-embed and what its object must then show. The options and the expectations are
// written out separately, so a change to a case's options has to be matched by hand in the fields
// below them.
struct object_case {
    const char *label;
    std::vector<std::string> options; // --coff <machine> and the rest
    const char *machine;              // as llvm-readobj names it
    const char *section;
    // Goes with the section: true for .data, false for the --const cases in .rdata. It also
    // decides whether the header must say const.
    bool writable;
    const char *alignment; // IMAGE_SCN_ALIGN_<n>BYTES
    // The name as the linker sees it. C names on 32-bit x86 Windows carry a leading underscore, so
    // blob_array is _blob_array there and unchanged on x64 and arm64.
    const char *symbol;
    bool safe_seh; // carries @feat.00
    // Set where the options have --nul. It adds one byte to the section and to the array's size in
    // the header, 1002 in place of 1001.
    bool nul;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const object_case &c, std::ostream *stream) {
    *stream << c.label;
}

class CoffObject : public TemporaryDirectoryTest,
                   public ::testing::WithParamInterface<object_case> {};

// Machine, section, flags, alignment and symbols as asked; the same bytes from two runs.
TEST_P(CoffObject, HoldsTheFieldsAskedFor) {
    // An empty string from missing_tool means that nothing is missing. GTEST_SKIP returns from the
    // test body, so nothing below runs without the tool.
    if (!missing_tool({"llvm-readobj"}).empty()) {
        GTEST_SKIP() << "llvm-readobj not found";
    }
    const object_case &c = GetParam();
    // 1001 is a multiple of none of the alignments in the cases, so a section size rounded up to
    // its alignment would show as something other than 1001 or 1002.
    write_file(path("data.bin"), random_bytes(1001, 3));
    std::vector<std::string> arguments = c.options;
    // The options come first, then the data file, the array's name and the output folder. The
    // array's name also names the results, out/blob_array.obj and out/blob_array.h.
    arguments.insert(arguments.end(), {path("data.bin"), "blob_array", path("out")});
    child_result made = run_embed(arguments);
    ASSERT_EQ(made.status, 0) << made.standard_error;
    // The raw bytes are kept from this first run: they are searched for the data below and
    // compared with what the second run writes.
    const std::string object = read_file(path("out/blob_array.obj"));
    const std::string fields = read_object(path("out/blob_array.obj"));
    EXPECT_TRUE(contains(fields, std::string("Machine: ") + c.machine)) << fields;
    // A real time here would make two runs at different moments differ, and the comparison at the
    // end of the test would fail.
    EXPECT_TRUE(contains(fields, "TimeDateStamp: 1970-01-01 00:00:00 (0x0)")) << fields;
    // The " (" closes the name, as llvm-readobj prints the name's bytes in brackets after it. A
    // longer section name that merely starts with .data or .rdata does not match.
    EXPECT_TRUE(contains(fields, std::string("Name: ") + c.section + " (")) << fields;
    EXPECT_TRUE(contains(fields, std::string("RawDataSize: ") + (c.nul ? "1002" : "1001")))
        << fields;
    // This is the alignment the object ends up with, not always the one asked for: without --align
    // the x64 case gets 16, and the arm64 case asks for 4 and gets 16 as well.
    EXPECT_TRUE(contains(fields, std::string("IMAGE_SCN_ALIGN_") + c.alignment + "BYTES"))
        << fields;
    // Comparing with the flag tests both ways: the write flag must be there for a writable array
    // and must be absent for a const one. The @feat.00 check below works alike.
    EXPECT_EQ(contains(fields, "IMAGE_SCN_MEM_WRITE"), c.writable) << fields;
    EXPECT_TRUE(contains(fields, std::string("Name: ") + c.symbol + "\n")) << fields;
    EXPECT_TRUE(contains(fields, "StorageClass: External (0x2)")) << fields;
    // On x86, linkers read this symbol to learn whether an object is fit for /safeseh. The x64 and
    // arm64 objects must not have it.
    EXPECT_EQ(contains(fields, "Name: @feat.00"), c.safe_seh) << fields;
    // The section's bytes are the file's, then the zero byte.
    const std::string data = read_file(path("data.bin")) + (c.nul ? std::string(1, '\0') : "");
    // A COFF file header takes 20 bytes and a section header 40, so in an object with one section
    // the data can start at 20 + 40 = 60. A second section header, or anything else put before the
    // data, would move this offset.
    EXPECT_EQ(object.substr(60, data.size()), data);
    // The same arguments again, into the same folder, so this run also shows that existing output
    // is no obstacle.
    ASSERT_EQ(run_embed(arguments).status, 0);
    // The comparison is made inside EXPECT_TRUE, so a mismatch does not print two binary objects
    // into the log.
    EXPECT_TRUE(read_file(path("out/blob_array.obj")) == object);
    EXPECT_TRUE(contains(read_file(path("out/blob_array.h")),
                         std::string("extern ") + (c.writable ? "" : "const ") +
                             "unsigned char blob_array[" + (c.nul ? "1002" : "1001") + "];"));
}

// Between them the cases cover the three machines, both sections, an array with and without the
// zero byte, and alignments from the default up to 4096, the largest that carray-embed takes.
INSTANTIATE_TEST_SUITE_P(
    Machines, CoffObject,
    ::testing::Values(object_case{"x64",
                                  {"--coff", "x64"},
                                  "IMAGE_FILE_MACHINE_AMD64",
                                  ".data",
                                  true,
                                  "16",
                                  "blob_array",
                                  false,
                                  false},
                      object_case{"x64_const_nul_align_64",
                                  {"--coff", "x64", "--const", "--nul", "--align", "64"},
                                  "IMAGE_FILE_MACHINE_AMD64",
                                  ".rdata",
                                  false,
                                  "64",
                                  "blob_array",
                                  false,
                                  true},
                      object_case{"x86_align_4096",
                                  {"--coff", "x86", "--align", "4096"},
                                  "IMAGE_FILE_MACHINE_I386",
                                  ".data",
                                  true,
                                  "4096",
                                  "_blob_array",
                                  true,
                                  false},
                      object_case{"arm64_const_align_4",
                                  {"--coff", "arm64", "--const", "--align", "4"},
                                  "IMAGE_FILE_MACHINE_ARM64",
                                  ".rdata",
                                  false,
                                  "16",
                                  "blob_array",
                                  false,
                                  false}),
    case_label());

using CoffLink = TemporaryDirectoryTest;

// A program of clang-cl's, with MSVC's front end and no C library, checks every byte against
// the sum it was built with, and says so by its exit status.
const char check_program[] = R"(#include "carray/blob.h"
int entry(void) {
    unsigned sum = 0, i;
    for (i = 0; i + 1 < sizeof blob; ++i) sum += blob[i];
    return sum == EXPECTED && blob[sizeof blob - 1] == 0 ? 42 : 1;
}
)";

// Must add up as check_program does, in unsigned arithmetic over the data without the ending zero
// byte. Its result is compiled into that program as EXPECTED.
unsigned byte_sum(const std::string &data) {
    unsigned sum = 0;
    for (char byte : data) {
        // char may be signed: without the cast a byte 0xff would be added as -1 instead of 255.
        // The largest sum here, 70000 * 255 = 17850000, fits in 32 bits, so nothing wraps on
        // either side.
        sum += static_cast<unsigned char>(byte);
    }
    return sum;
}

// x64: clang-cl compiles against the header, lld-link links with no C library, and wine runs it
// with the right bytes; MinGW-w64's gcc links the same object, and that program prints them.
TEST_F(CoffLink, X64ProgramsOfBothToolchainsSeeEveryByte) {
    const std::string missing =
        missing_tool({"clang-cl-14", "lld-link", "wine", "x86_64-w64-mingw32-gcc"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    // 70000 is more than 16 bits can count, so a size or an offset cut to 16 bits would lose bytes
    // and spoil the sum.
    const std::string data = random_bytes(70000, 8);
    write_file(path("data.bin"), data);
    // --nul is needed by check_program, which leaves the last byte out of its sum and wants it to
    // be zero. The output folder is called carray because the programs include "carray/blob.h"
    // with the test's directory as include path.
    ASSERT_EQ(
        run_embed({"--coff", "x64", "--const", "--nul", path("data.bin"), "blob", path("carray")})
            .status,
        0);
    write_file(path("main.c"), check_program);
    // /GS- leaves out the stack checks, which need the C runtime, and /Zl keeps the names of
    // default libraries out of the object; both are needed for a link with no library. /WX turns a
    // warning about the generated header into a failure.
    child_result compiled =
        run_child("/usr/bin/clang-cl-14",
                  {"clang-cl-14", "--target=x86_64-pc-windows-msvc", "/c", "/O2", "/GS-", "/Zl",
                   "/W4", "/WX", "-DEXPECTED=" + std::to_string(byte_sum(data)) + "u",
                   "/I" + directory, path("main.c"), "/Fo" + path("main.obj")});
    ASSERT_EQ(compiled.status, 0) << compiled.standard_output << compiled.standard_error;
    // With /entry:entry the process starts in entry() itself, and what it returns becomes the exit
    // status. No runtime start-up code runs before it.
    child_result linked = run_child(
        "/usr/bin/lld-link", {"lld-link", "/nodefaultlib", "/entry:entry", "/subsystem:console",
                              path("main.obj"), path("carray/blob.obj"), "/out:" + path("t.exe")});
    ASSERT_EQ(linked.status, 0) << linked.standard_output << linked.standard_error;
    child_options wine;
    // A prefix of its own keeps wine's files in the test's directory, away from those of the user
    // who runs the tests. WINEDEBUG=-all silences wine's debug messages.
    wine.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all"};
    // 42 is returned for a right sum and a right last byte, 1 otherwise. As it is not 0, a run
    // that ends early with plain success is not taken for a pass.
    EXPECT_EQ(run_child("/usr/bin/wine", {"wine", path("t.exe")}, wine).status, 42);

    // This one has a C library and prints its findings: the size, the sum and the last byte. Its
    // loop takes in the zero byte, which adds nothing, so for this data the line starts with 70001
    // and ends with 0.
    write_file(path("print.c"), "#include \"carray/blob.h\"\n"
                                "#include <stdio.h>\n"
                                "int main(void) {\n"
                                "    unsigned sum = 0, i;\n"
                                "    for (i = 0; i < sizeof blob; ++i) sum += blob[i];\n"
                                "    printf(\"%u %u %u\\n\", (unsigned)sizeof blob, sum,\n"
                                "           (unsigned)blob[sizeof blob - 1]);\n"
                                "    return 0;\n"
                                "}\n");
    // Links the blob.obj made above, not a new one, so both toolchains are shown to accept the
    // very same object.
    child_result mingw = run_child("/usr/bin/x86_64-w64-mingw32-gcc",
                                   {"x86_64-w64-mingw32-gcc", "-Wall", "-Werror", "-I" + directory,
                                    path("print.c"), path("carray/blob.obj"), "-o", path("p.exe")});
    ASSERT_EQ(mingw.status, 0) << mingw.standard_error;
    std::string printed = run_child("/usr/bin/wine", {"wine", path("p.exe")}, wine).standard_output;
    // Standard output is in text mode on Windows, where each \n is written as \r\n. The \r bytes
    // have to go before the text can equal the expected one.
    printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
    EXPECT_EQ(printed, summary(data + std::string(1, '\0'), 0));
}

// A table's lookups in a program of clang-cl's, MSVC's front end on the LLP64 model with no C
// library: its own length of a key, the hash index scaled through unsigned __int64, the codings'
// records, every file found by its path on the text and coff routes, under wine.
const char table_check_program[] = R"(#include "carray/site.h"
/* No C library: what the compiler may call to fill or copy. */
void *memset(void *to, int byte, size_t count) {
    unsigned char *at = (unsigned char *)to;
    while (count-- > 0) {
        *at++ = (unsigned char)byte;
    }
    return to;
}
void *memcpy(void *to, const void *from, size_t count) {
    unsigned char *at = (unsigned char *)to;
    const unsigned char *source = (const unsigned char *)from;
    while (count-- > 0) {
        *at++ = *source++;
    }
    return to;
}
int entry(void) {
    size_t i, j, bad = 0;
    const struct carray_file *first = site_find("d1/f1.txt");
    const char *coding;
    for (i = 0; i < site_count; ++i) {
        const struct carray_file *file = &site_files[i];
        bad += site_find(carray_file_path(file)) != file;
        bad += site_find_n(carray_file_path(file), carray_file_path_length(file)) != file;
        bad += carray_file_data(file)[carray_file_size(file)] != 0;
        for (j = 0; j < carray_file_variant_count(file); ++j) {
            const struct carray_variant *variant = carray_file_variant(file, j);
            bad += carray_variant_data(variant)[carray_variant_size(variant)] != 0;
            bad += site_variant_matches(variant, carray_variant_etag(variant)) != 1;
        }
    }
    bad += site_find("d1/f1.tx") != NULL || site_find_n("d1/f1.txt", 8) != NULL;
    coding = first == NULL ? "" : carray_variant_encoding(site_negotiate(first, "gzip"));
    return bad == 0 && site_count == 200 && first != NULL && carray_file_data(first)[5] == '1' &&
                   coding[0] == 'g' && coding[4] == '\0'
               ? 42
               : 1;
}
)";

// Writes 200 files, then embeds, compiles, links and runs the same program once for each route.
// The program looks up each table entry by its own path and must get that very entry back, and a
// shortened path must find nothing.
TEST_F(CoffLink, TableInClangClsProgramFindsEveryFile) {
    const std::string missing = missing_tool({"clang-cl-14", "lld-link", "wine"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    // The program relies on these names and contents. File 1 goes to d1/f1.txt, as 1 % 7 is 1, and
    // its text starts "file 1 ", so the byte at index 5 is '1'. The count of 200 is checked too.
    // The run of x's compresses well, and the program wants gzip chosen when it asks for it.
    for (int i = 1; i <= 200; ++i) {
        const std::string folder = path("site/d" + std::to_string(i % 7));
        std::filesystem::create_directories(folder);
        write_file(folder + "/f" + std::to_string(i) + ".txt",
                   "file " + std::to_string(i) + " " + std::string(200, 'x'));
    }
    write_file(path("main.c"), table_check_program);
    // Shared by the program and the generated index, so a warning in site.c stops the test just as
    // one in main.c does.
    const std::vector<std::string> compile = {
        "clang-cl-14", "--target=x86_64-pc-windows-msvc", "/c", "/O2", "/GS-", "/Zl", "/W4", "/WX"};
    child_options wine;
    wine.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all"};
    // The empty list adds no option and so gives the text route; the other adds --coff x64.
    // Everything else is the same for both.
    for (const std::vector<std::string> &route :
         {std::vector<std::string>{}, std::vector<std::string>{"--coff", "x64"}}) {
        SCOPED_TRACE(route.empty() ? "text" : "coff");
        // Clears what the pass before wrote, so the coff pass cannot compile or link a leftover of
        // the text pass.
        std::filesystem::remove_all(path("carray"));
        std::vector<std::string> arguments = {"--files", "--compress", "gzip"};
        arguments.insert(arguments.end(), route.begin(), route.end());
        arguments.insert(arguments.end(), {"site", path("carray"), path("site"), path("site")});
        ASSERT_EQ(run_embed(arguments).status, 0);
        std::vector<std::string> link = {"lld-link", "/nodefaultlib", "/entry:entry",
                                         "/subsystem:console", "/out:" + path("t.exe")};
        // site.c is compiled on both routes: with --coff it still holds the index, though not the
        // files' bytes.
        for (const char *unit : {"main.c", "carray/site.c"}) {
            const std::string object = path(std::string(unit) + ".obj");
            std::vector<std::string> compiling = compile;
            compiling.insert(compiling.end(), {"/I" + directory, path(unit), "/Fo" + object});
            child_result compiled = run_child("/usr/bin/clang-cl-14", compiling);
            ASSERT_EQ(compiled.status, 0) << compiled.standard_output << compiled.standard_error;
            link.push_back(object);
        }
        // On the coff route the index refers to bytes in this object, so the link needs it. The
        // text route has them in site.c already.
        if (!route.empty()) {
            link.push_back(path("carray/site.obj"));
        }
        child_result linked = run_child("/usr/bin/lld-link", link);
        ASSERT_EQ(linked.status, 0) << linked.standard_output << linked.standard_error;
        EXPECT_EQ(run_child("/usr/bin/wine", {"wine", path("t.exe")}, wine).status, 42);
    }
}

// x86 links under /safeseh, which lld-link asks of every object, and with MinGW-w64's i686
// linker; arm64 links with clang-cl's arm64 code. Nothing here runs them.
struct link_case {
    const char *label;
    // Given to --coff, and compared below to pick the case that also tries MinGW-w64's i686
    // linker.
    const char *machine;
    // clang-cl's target, which must name the same machine as the field above, or the linker would
    // be handed objects of two kinds.
    const char *target;
    // Added to the options that both cases share.
    std::vector<std::string> link_options;
};

void PrintTo(const link_case &c, std::ostream *stream) {
    *stream << c.label;
}

class CoffMachineLink : public TemporaryDirectoryTest,
                        public ::testing::WithParamInterface<link_case> {};

// Follows the x64 test up to the link and stops there: the status of the linker is the result, and
// the program is never started.
TEST_P(CoffMachineLink, LinksWithClangClsCode) {
    const std::string missing = missing_tool({"clang-cl-14", "lld-link"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    const link_case &c = GetParam();
    write_file(path("data.bin"), random_bytes(300, 9));
    ASSERT_EQ(
        run_embed({"--coff", c.machine, "--nul", path("data.bin"), "blob", path("carray")}).status,
        0);
    write_file(path("main.c"), check_program);
    // EXPECTED has to be defined for check_program to compile. Its value is of no account here,
    // since nothing runs the sum, so 0u serves.
    child_result compiled = run_child("/usr/bin/clang-cl-14",
                                      {"clang-cl-14", std::string("--target=") + c.target, "/c",
                                       "/O2", "/GS-", "/Zl", "/W4", "/WX", "-DEXPECTED=0u",
                                       "/I" + directory, path("main.c"), "/Fo" + path("main.obj")});
    ASSERT_EQ(compiled.status, 0) << compiled.standard_output << compiled.standard_error;
    std::vector<std::string> link = {"lld-link", "/nodefaultlib", "/entry:entry",
                                     "/subsystem:console"};
    link.insert(link.end(), c.link_options.begin(), c.link_options.end());
    link.insert(link.end(), {path("main.obj"), path("carray/blob.obj"), "/out:" + path("t.exe")});
    child_result linked = run_child("/usr/bin/lld-link", link);
    EXPECT_EQ(linked.status, 0) << linked.standard_output << linked.standard_error;
    // An extra for x86. If the i686 compiler is not installed this part is passed over without a
    // skip, and the result from lld-link still counts.
    if (std::string(c.machine) == "x86" && missing_tool({"i686-w64-mingw32-gcc"}).empty()) {
        // Reading an element makes the program refer to the symbol, so the link succeeds only if
        // the object defines it under the name that 32-bit code uses, with the leading underscore.
        write_file(path("mingw.c"), "#include \"carray/blob.h\"\n"
                                    "int main(void) { return blob[sizeof blob - 1]; }\n");
        child_result mingw = run_child("/usr/bin/i686-w64-mingw32-gcc",
                                       {"i686-w64-mingw32-gcc", "-I" + directory, path("mingw.c"),
                                        path("carray/blob.obj"), "-o", path("m.exe")});
        EXPECT_EQ(mingw.status, 0) << mingw.standard_error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, CoffMachineLink,
    ::testing::Values(
        link_case{"x86_safeseh", "x86", "i686-pc-windows-msvc", {"/machine:x86", "/safeseh"}},
        link_case{"arm64", "arm64", "aarch64-pc-windows-msvc", {"/machine:arm64"}}),
    case_label());

// The header compiles under clang-cl /W4 /WX as C and as C++.
TEST_F(CoffLink, HeaderCompilesCleanlyInCAndCxx) {
    if (!missing_tool({"clang-cl-14"}).empty()) {
        GTEST_SKIP() << "clang-cl-14 not found";
    }
    write_file(path("data.bin"), "abc");
    ASSERT_EQ(
        run_embed({"--coff", "x64", "--const", path("data.bin"), "blob", path("carray")}).status,
        0);
    // Uses both the size and an element, so the declaration has to give a complete array type and
    // not just a name.
    write_file(path("use.c"), "#include \"carray/blob.h\"\n"
                              "unsigned use(void) { return (unsigned)sizeof blob + blob[0]; }\n");
    // /TC and /TP make the compiler take the file as C and as C++ whatever its .c ending says. One
    // source therefore serves for both languages.
    for (const char *language : {"/TC", "/TP"}) {
        child_result compiled =
            run_child("/usr/bin/clang-cl-14",
                      {"clang-cl-14", "--target=x86_64-pc-windows-msvc", "/c", "/W4", "/WX",
                       language, "/I" + directory, path("use.c"), "/Fo" + path("use.obj")});
        // EXPECT and not ASSERT, so a failure in C does not keep the C++ round from running.
        EXPECT_EQ(compiled.status, 0) << language << compiled.standard_output;
    }
}

// Options that carray-embed must turn down, with the exact words it gives for them.
struct coff_refusal_case {
    const char *label;
    std::vector<std::string> options;
    const char *message; // after "carray-embed: "
};

void PrintTo(const coff_refusal_case &c, std::ostream *stream) {
    *stream << c.label;
}

class CoffRefusal : public TemporaryDirectoryTest,
                    public ::testing::WithParamInterface<coff_refusal_case> {};

// The data file exists and the array's name is one that other tests use, so the options are what
// is left to object to.
TEST_P(CoffRefusal, NamesWhatIsTaken) {
    write_file(path("data.bin"), "abc");
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {path("data.bin"), "blob", path("out")});
    child_result result = run_embed(arguments);
    EXPECT_EQ(result.status, 1);
    // The whole of standard error is compared, so a second message or a changed word fails the
    // test as well.
    EXPECT_EQ(result.standard_error, std::string("carray-embed: ") + GetParam().message + "\n");
    // The refusal has to come before the first write: not even the output folder may be there.
    EXPECT_FALSE(file_exists(path("out")));
}

// Each case sits close to something that is accepted: arm64ec begins with the valid name arm64,
// --asm and --coff are each fine alone, and 8192 is a power of two but past the limit of 4096 that
// the x86 object case uses.
INSTANTIATE_TEST_SUITE_P(
    Options, CoffRefusal,
    ::testing::Values(
        coff_refusal_case{"arm64ec",
                          {"--coff", "arm64ec"},
                          "machine 'arm64ec' is not x64, x86 or arm64 (see carray-embed --help)"},
        coff_refusal_case{"with_asm",
                          {"--asm", "--coff", "x64"},
                          "--asm and --coff are two routes: give one (see carray-embed --help)"},
        coff_refusal_case{
            "bad_alignment",
            {"--coff", "x64", "--align", "8192"},
            "alignment '8192' is not a power of two from 1 to 4096 (see carray-embed --help)"}),
    case_label());

} // namespace

namespace {

// carray_embed on the coff route, through MinGW-w64, whose objects are COFF too: the array's
// object is linked, no source of it compiled, the table's bytes are an object of their own
// beside its index, with the codings that the build machine's carray-embed makes, and the same
// entity-tags as on Linux; the program sees the bytes under wine, an edit reaches it, and a
// build after a build does nothing.
class CoffBuild : public TemporaryDirectoryTest,
                  public ::testing::WithParamInterface<const char *> {};

// Runs once for each CMake generator. It configures one project, then goes round twice: build,
// look at the files, run the program, build again and expect no work.
TEST_P(CoffBuild, MinGwProgramLinksTheObjectsAndFollowsTheBytes) {
    const std::string generator = GetParam();
    std::string missing =
        missing_tool({"x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-g++", "wine"});
    // Asked only when the compilers and wine are all there, so the skip message names one missing
    // thing, the tools before the generator's make program.
    if (missing.empty() && make_program_for(generator).empty()) {
        missing = generator + "'s make program";
    }
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    // Three uses in one program: an array, a table with two codings, and a table split into three
    // parts. Both tables take the same site folder, and their names web and parted become the
    // prefixes of the functions that main.c calls.
    edit_file(path("consumer/CMakeLists.txt"),
              consumer_project() +
                  "carray_embed(app blob data.bin CONST NUL_TERMINATED)\n"
                  "carray_embed_files(app web DIRECTORY site COMPRESS br gzip)\n"
                  "carray_embed_files(app parted DIRECTORY site PARTS 3 COMPRESS gzip)\n");
    // Prints four lines: the array's size, sum and last byte; the page's text; its entity-tag and
    // media type with the codings of big.txt; and the same page and file from the parted table.
    // Printing a page with %s needs the zero byte that a table keeps after each file's data.
    edit_file(
        path("consumer/main.c"),
        "#include \"carray/blob.h\"\n"
        "#include \"carray/web.h\"\n"
        "#include \"carray/parted.h\"\n"
        "#include <stdio.h>\n"
        "int main(void) {\n"
        "    unsigned sum = 0, i;\n"
        "    const struct carray_file *page = web_find(\"index.html\");\n"
        "    const struct carray_file *big = web_find(\"big.txt\");\n"
        "    for (i = 0; i < sizeof blob; ++i) sum += blob[i];\n"
        "    printf(\"%u %u %u\\n%s\\n\", (unsigned)sizeof blob, sum,\n"
        "           (unsigned)blob[sizeof blob - 1], (const char *)carray_file_data(page));\n"
        "    printf(\"%s %s %u %s %s\\n\", carray_file_etag(page), carray_file_media_type(page),\n"
        "           (unsigned)carray_file_variant_count(big),\n"
        "           carray_variant_encoding(carray_file_variant(big, 1)),\n"
        "           carray_variant_encoding(web_negotiate(big, \"gzip, deflate\")));\n"
        "    page = parted_find(\"index.html\");\n"
        "    big = parted_find(\"big.txt\");\n"
        "    printf(\"%s %u %s\\n\", (const char *)carray_file_data(page),\n"
        "           (unsigned)carray_file_size(big),\n"
        "           carray_variant_encoding(parted_negotiate(big, \"gzip\")));\n"
        "    return 0;\n"
        "}\n");
    edit_file(path("consumer/data.bin"), random_bytes(5000, 12));
    edit_file(path("consumer/site/index.html"), "hello");
    // 3000 equal bytes compress to very little, so there are codings for the program to list and
    // negotiate.
    edit_file(path("consumer/site/big.txt"), std::string(3000, 'z'));
    // The toolchain file makes this a cross build, and the route is set to coff outright instead
    // of being left to the build to choose.
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", generator,
                   "-DCMAKE_MAKE_PROGRAM=" + make_program_for(generator),
                   "-DCMAKE_TOOLCHAIN_FILE=" + toolchain_file("x86_64-w64-mingw32"),
                   "-DCARRAY_EMBED_ROUTE=coff"});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    child_options wine;
    wine.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all"};
    // The first round is the fresh build, the second a build after an edit. Both words have five
    // letters, so sizes stay as they were and the second round passes only if the new bytes
    // themselves reach the program.
    for (const char *page : {"hello", "HELLO"}) {
        if (page[0] == 'H') { // the same lengths, other bytes
            edit_file(path("consumer/data.bin"), random_bytes(5000, 13));
            edit_file(path("consumer/site/index.html"), page);
        }
        child_result built;
        build(path("build"), &built);
        // CMake's output names the sources it compiles, so blob.c turning up here would mean that
        // the array had gone through the compiler.
        EXPECT_FALSE(contains(built.standard_output, "blob.c")) << built.standard_output;
        EXPECT_TRUE(file_exists(path("build/carray_embed/app/carray/blob.obj")));
        EXPECT_TRUE(file_exists(path("build/carray_embed/app/carray/web.obj")));
        // One object of the three that PARTS 3 asks for, which shows that the parts are written as
        // objects of their own.
        EXPECT_TRUE(file_exists(path("build/carray_embed/app/carray/parted.part2.obj")));
        // The bytes are the object's: the source writes none of them as an entry ("0x2a, ").
        EXPECT_FALSE(std::regex_search(read_file(path("build/carray_embed/app/carray/web.c")),
                                       std::regex("0x[0-9a-f]{2},")));
        std::string printed =
            run_child("/usr/bin/wine", {"wine", path("build/app.exe")}, wine).standard_output;
        printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
        data_digest digest;
        // The entity-tag is the digest of the file's bytes in double quotes. It is worked out here
        // from the page's five bytes, so the tag has to change when hello becomes HELLO.
        digest_bytes(reinterpret_cast<const unsigned char *>(page), 5, &digest);
        // For the first round this reads: 5001, the sum and 0; hello; the tag, the type and "3 br
        // gzip"; then "hello 3000 gzip". The 3 counts the file as it stands along with br and
        // gzip. The last word of the third line is gzip because the program asks for "gzip,
        // deflate", which leaves br out.
        EXPECT_EQ(printed, summary(read_file(path("consumer/data.bin")) + std::string(1, '\0'), 0) +
                               page + "\n\"" + digest.hex +
                               "\" text/html; charset=utf-8 3 br gzip\n" + page + " 3000 gzip\n");
        // Nothing was edited since the last build, so neither an embedding step nor a compile may
        // appear in the output.
        child_result again;
        build(path("build"), &again);
        EXPECT_FALSE(contains(again.standard_output, "Embedding")) << again.standard_output;
        EXPECT_FALSE(contains(again.standard_output, "Building")) << again.standard_output;
    }
}

INSTANTIATE_TEST_SUITE_P(Generators, CoffBuild, ::testing::Values("Ninja", "Unix Makefiles"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // GoogleTest takes only letters, digits and underscores in a test's
                             // name, so "Unix Makefiles" with its space cannot be used as it is.
                             return std::string(info.param) == "Ninja" ? "ninja" : "makefiles";
                         });

} // namespace
