// The assembly route on other targets than the machine's own: programs cross-built through
// carray_embed and run under qemu-user or wine, with their bytes checked; objects for Mach-O
// and COFF, for which nothing here can run, checked with LLVM's tools. A test whose tools are
// missing is skipped, saying which.
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The full path of the first of `names` found on PATH, or "".
std::string find_tool(const std::vector<std::string> &names) {
    const std::string search = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    for (const std::string &name : names) {
        std::stringstream directories(search);
        std::string directory;
        while (std::getline(directories, directory, ':')) {
            const std::string candidate = directory + "/" + name;
            if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return "";
}

// A tool by its plain name or, as Debian installs LLVM's, with a version after it.
std::string find_versioned_tool(const std::string &name) {
    return find_tool(
        {name, name + "-19", name + "-18", name + "-17", name + "-16", name + "-15", name + "-14"});
}

std::string first_word(const std::string &command) {
    return command.substr(0, command.find(' '));
}

std::vector<std::string> words(const std::string &command) {
    std::vector<std::string> split;
    std::stringstream stream(command);
    std::string word;
    while (stream >> word) {
        split.push_back(word);
    }
    return split;
}

// The address of `symbol` in `object`, as llvm-nm prints it, or -1 when it is not defined there.
long long symbol_address(const std::string &object, const std::string &symbol) {
    child_result symbols = run_child(find_tool({"llvm-nm"}), {"llvm-nm", object});
    std::stringstream lines(symbols.standard_output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields = words(line);
        if (fields.size() == 3 && fields[2] == symbol && fields[1] != "U") {
            return std::stoll(fields[0], nullptr, 16);
        }
    }
    return -1;
}

// The contents of `section` from `llvm-objdump -s`, with the address of its first byte.
struct section_contents {
    long long start = -1;
    std::string bytes;
};

// A section's name without Mach-O's segment, as LLVM's tools take it.
std::string section_name(const std::string &section) {
    return section.substr(section.find(',') + 1);
}

section_contents dump_section(const std::string &object, const std::string &section) {
    child_result dump =
        run_child(find_tool({"llvm-objdump"}),
                  {"llvm-objdump", "-s", "--section=" + section_name(section), object});
    section_contents contents;
    std::stringstream lines(dump.standard_output);
    std::string line;
    while (std::getline(lines, line)) {
        // " 0000 68656c6c 6f0a0000  hello...": an address, then up to four groups of hex.
        if (line.size() < 2 || line[0] != ' ' || !isxdigit(static_cast<unsigned char>(line[1]))) {
            continue;
        }
        std::vector<std::string> fields = words(line.substr(0, line.find("  ", 1)));
        if (contents.start < 0) {
            contents.start = std::stoll(fields[0], nullptr, 16);
        }
        for (size_t group = 1; group < fields.size(); ++group) {
            for (size_t digit = 0; digit + 1 < fields[group].size(); digit += 2) {
                contents.bytes.push_back(
                    static_cast<char>(std::stoi(fields[group].substr(digit, 2), nullptr, 16)));
            }
        }
    }
    return contents;
}

// The `size` bytes at `symbol` in `section` of `object`.
std::string symbol_bytes(const std::string &object, const std::string &section,
                         const std::string &symbol, size_t size) {
    section_contents contents = dump_section(object, section);
    long long address = symbol_address(object, symbol);
    if (contents.start < 0 || address < contents.start ||
        static_cast<size_t>(address - contents.start) + size > contents.bytes.size()) {
        return "";
    }
    return contents.bytes.substr(static_cast<size_t>(address - contents.start), size);
}

// llvm-readobj's report on `section`, for any object format; empty when there is none. A
// Mach-O section is found in its own segment only.
std::string section_report(const std::string &object, const std::string &section) {
    child_result report =
        run_child(find_tool({"llvm-readobj"}), {"llvm-readobj", "--sections", object});
    const std::string &text = report.standard_output;
    for (size_t block = text.find("Name: " + section_name(section) + " (");
         block != std::string::npos;
         block = text.find("Name: " + section_name(section) + " (", block + 1)) {
        size_t end = text.find("Section {", block);
        std::string entry = text.substr(block, end == std::string::npos ? end : end - block);
        size_t comma = section.find(',');
        if (comma == std::string::npos ||
            contains(entry, "Segment: " + section.substr(0, comma) + " (")) {
            return entry;
        }
    }
    return "";
}

// The alignment that the report gives, in bytes, or -1.
long long section_alignment(const std::string &report) {
    size_t field = report.find("AddressAlignment: "); // ELF
    if (field != std::string::npos) {
        return std::stoll(report.substr(field + 18));
    }
    field = report.find("Alignment: "); // Mach-O: a power of two
    if (field != std::string::npos) {
        return 1LL << std::stoll(report.substr(field + 11));
    }
    field = report.find("IMAGE_SCN_ALIGN_"); // COFF
    if (field != std::string::npos) {
        return std::stoll(report.substr(field + 16));
    }
    return -1;
}

// Compares bytes without printing thousands of them.
::testing::AssertionResult same_bytes(const std::string &found, const std::string &expected) {
    if (found == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "found " << found.size() << " bytes, not the " << expected.size() << " expected";
}

// carray-embed run by hand for the assembly route, and its source compiled for another target.
struct object_case {
    const char *label;
    const char *compile;       // the compiler and its options; the source and the output follow
    const char *output_option; // before the object's path, joined to it when it ends in ':'
    const char *symbol;        // the array's symbol, with the target's prefix
    const char *data_section;  // as llvm-objdump names them
    const char *const_section;
};

void PrintTo(const object_case &c, std::ostream *stream) {
    *stream << c.label;
}

class AssembledObject : public TemporaryDirectoryTest,
                        public ::testing::WithParamInterface<object_case> {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        for (const std::string &tool : {first_word(GetParam().compile), std::string("llvm-nm"),
                                        std::string("llvm-objdump"), std::string("llvm-readobj")}) {
            if (find_versioned_tool(tool).empty()) {
                GTEST_SKIP() << tool << " not found";
            }
        }
    }

    // Compiles `source` into `object`; the compiler's messages on failure.
    std::string compile(const std::string &source, const std::string &object) {
        std::vector<std::string> argv = words(GetParam().compile);
        argv.push_back(source);
        const std::string output_option = GetParam().output_option;
        if (!output_option.empty() && output_option.back() == ':') {
            argv.push_back(output_option.substr(0, output_option.size() - 1) + object);
        } else {
            argv.push_back(output_option);
            argv.push_back(object);
        }
        child_result compiled = run_child(find_versioned_tool(argv[0]), argv);
        return compiled.status == 0 ? "" : compiled.standard_output + compiled.standard_error;
    }

    child_result embed(const std::vector<std::string> &options, const std::string &name) {
        std::vector<std::string> argv = {"carray-embed", "--asm"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {path("data.bin"), name, path("out")});
        return run_child(CARRAY_EMBED_BINARY, argv);
    }
};

// The symbol, in the format's writable or read-only data section, aligned at least as the ABI
// promises (16 bytes on x86, 8 on arm64) and as asked, holding the data's bytes.
TEST_P(AssembledObject, HoldsTheBytesAtTheSymbol) {
    const object_case &c = GetParam();
    const std::string data = random_bytes(1000, 61);
    write_file(path("data.bin"), data);
    struct variant {
        std::vector<std::string> options;
        const char *section;
        std::string bytes;
        long long alignment;
    };
    const variant variants[] = {
        {{}, c.data_section, data, 8},
        {{"--const", "--nul", "--align", "64"}, c.const_section, data + std::string(1, '\0'), 64},
    };
    for (const variant &v : variants) {
        SCOPED_TRACE(v.section);
        ASSERT_EQ(embed(v.options, "blob").status, 0);
        ASSERT_EQ(compile(path("out/blob.c"), path("blob.o")), "");
        EXPECT_TRUE(
            same_bytes(symbol_bytes(path("blob.o"), v.section, c.symbol, v.bytes.size()), v.bytes));
        const std::string report = section_report(path("blob.o"), v.section);
        EXPECT_GE(section_alignment(report), v.alignment) << report;
    }
}

// Compiled, the source sees the same short file as the assembler does: a build error.
TEST_P(AssembledObject, RefusesADataFileCutShort) {
    write_file(path("data.bin"), random_bytes(100, 62));
    ASSERT_EQ(embed({}, "blob").status, 0);
    write_file(path("data.bin"), random_bytes(99, 62));
    EXPECT_NE(compile(path("out/blob.c"), path("blob.o")), "");
}

const object_case object_cases[] = {
    {"macos_x86_64", "clang --target=x86_64-apple-macos11 -c", "-o", "_blob", "__DATA,__data",
     "__TEXT,__const"},
    {"macos_arm64", "clang --target=arm64-apple-macos11 -c", "-o", "_blob", "__DATA,__data",
     "__TEXT,__const"},
    {"mingw_x86_64_gcc", "x86_64-w64-mingw32-gcc -c", "-o", "blob", ".data", ".rdata"},
    {"mingw_i686_gcc", "i686-w64-mingw32-gcc -c", "-o", "_blob", ".data", ".rdata"},
    {"windows_gnu_clang", "clang --target=x86_64-w64-windows-gnu -c", "-o", "blob", ".data",
     ".rdata"},
    {"windows_i686_clang", "clang --target=i686-w64-windows-gnu -c", "-o", "_blob", ".data",
     ".rdata"},
    {"clang_cl", "clang-cl --target=x86_64-pc-windows-msvc /c", "/Fo:", "blob", ".data", ".rdata"},
    {"arm_linux_gnueabihf", "arm-linux-gnueabihf-gcc -c", "-o", "blob", ".data.blob",
     ".rodata.blob"},
    {"arm_none_eabi_clang", "clang --target=armv7m-none-eabi -c", "-o", "blob", ".data.blob",
     ".rodata.blob"},
};

INSTANTIATE_TEST_SUITE_P(Targets, AssembledObject, ::testing::ValuesIn(object_cases), case_label());

// Apple's linker drops what nothing uses under -dead_strip; an array that is used stays.
using MachOLink = AssembledObject;

TEST_P(MachOLink, KeepsAUsedArrayUnderDeadStrip) {
    const std::string linker = find_versioned_tool("ld64.lld");
    if (linker.empty()) {
        GTEST_SKIP() << "ld64.lld not found";
    }
    const std::string data = random_bytes(500, 63);
    write_file(path("data.bin"), data);
    ASSERT_EQ(embed({"--const"}, "blob").status, 0);
    ASSERT_EQ(compile(path("out/blob.c"), path("blob.o")), "");
    write_file(path("user.c"), "#include \"out/blob.h\"\n"
                               "const unsigned char *first_byte(void) { return blob; }\n");
    ASSERT_EQ(compile(path("user.c"), path("user.o")), "");
    const std::string architecture =
        contains(GetParam().compile, "arm64") ? std::string("arm64") : std::string("x86_64");
    child_result linked =
        run_child(linker, {"ld64.lld", "-arch", architecture, "-platform_version", "macos", "11.0",
                           "11.0", "-dylib", "-dead_strip", "-o", path("libuser.dylib"),
                           path("user.o"), path("blob.o")});
    ASSERT_EQ(linked.status, 0) << linked.standard_error;
    EXPECT_TRUE(same_bytes(
        symbol_bytes(path("libuser.dylib"), "__TEXT,__const", "_blob", data.size()), data));
}

INSTANTIATE_TEST_SUITE_P(Targets, MachOLink, ::testing::Values(object_cases[0], object_cases[1]),
                         case_label());

// A GCC or Clang target without known directives stops with a message that says how to ask
// for carray's text, not with broken assembly.
TEST(UnknownTarget, StopsWithAClearError) {
    const std::string clang = find_tool({"clang"});
    if (clang.empty()) {
        GTEST_SKIP() << "clang not found";
    }
    char directory_template[] = "/tmp/carray-unknown-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::string directory = directory_template;
    write_file(directory + "/data.bin", "abc");
    ASSERT_EQ(run_child(CARRAY_EMBED_BINARY,
                        {"carray-embed", "--asm", directory + "/data.bin", "blob", directory})
                  .status,
              0);
    child_result compiled = run_child(clang, {"clang", "--target=wasm32", "-c",
                                              directory + "/blob.c", "-o", directory + "/blob.o"});
    std::filesystem::remove_all(directory);
    EXPECT_NE(compiled.status, 0);
    EXPECT_TRUE(contains(compiled.standard_error,
                         "no assembler directives for this target; ask for carray's text "
                         "instead: TEXT or CARRAY_EMBED_TEXT=ON with CMake"))
        << compiled.standard_error;
    EXPECT_TRUE(contains(compiled.standard_error, "1 error generated")) << compiled.standard_error;
}

// A program cross-built through carray_embed with a CMake toolchain file.
struct cross_case {
    const char *label;
    const char *toolchain; // the toolchain file in cmake/toolchains, without its .cmake
    const char *compiler;  // the C++ compiler, which carray built along needs; the case is
                           // skipped where it is missing
    const char *runner;    // runs the program: a qemu-user or wine command; empty: none can
    const char *program;   // the program's file name in the build folder
    const char *embed_options;
    const char *const_section; // where the read-only array must land, in a program no runner runs
    const char *symbol;        // the array's symbol in the program
};

void PrintTo(const cross_case &c, std::ostream *stream) {
    *stream << c.label;
}

class CrossTarget : public TemporaryDirectoryTest,
                    public ::testing::WithParamInterface<cross_case> {};

TEST_P(CrossTarget, BuildsTheArrayByTheAssemblyRoute) {
    const cross_case &c = GetParam();
    std::vector<std::string> tools = {c.compiler, "llvm-nm", "llvm-objdump"};
    if (*c.runner) {
        tools.push_back(first_word(c.runner));
    }
    for (const std::string &tool : tools) {
        if (find_tool({tool}).empty()) {
            GTEST_SKIP() << tool << " not found";
        }
    }
    const std::string data = random_bytes(2000, 64);
    edit_file(path("consumer/data.bin"), data);
    edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.18)\n"
                                               "project(consumer LANGUAGES C)\n"
                                               "add_subdirectory(\"" +
                                                   source_dir +
                                                   "\" carray)\n"
                                                   "add_executable(app main.c)\n"
                                                   "carray_embed(app blob data.bin " +
                                                   c.embed_options + ")\n");
    edit_file(path("consumer/main.c"), "#include \"carray/blob.h\"\n"
                                       "#include <stdio.h>\n"
                                       "#include <stdint.h>\n"
                                       "int main(void) {\n"
                                       "    unsigned sum = 0, i;\n"
                                       "    for (i = 0; i < sizeof blob; ++i) sum += blob[i];\n"
                                       "    printf(\"%u %u %u\\n\", (unsigned)sizeof blob, sum,\n"
                                       "           (unsigned)((uintptr_t)blob % 64));\n"
                                       "    return 0;\n"
                                       "}\n");
    child_result configured = run_cmake(
        {"-S", path("consumer"), "-B", path("build"), "--toolchain", toolchain_file(c.toolchain)});
    ASSERT_EQ(configured.status, 0) << configured.standard_output << configured.standard_error;
    build(path("build"));
    EXPECT_TRUE(contains(read_file(path("build/carray_embed/app/carray/blob.c")), ".incbin"));

    std::string bytes = data;
    if (contains(c.embed_options, "NUL_TERMINATED")) {
        bytes.push_back('\0');
    }
    const std::string program = path("build/") + c.program;
    if (*c.runner) {
        std::vector<std::string> argv = words(c.runner);
        argv.push_back(program);
        child_options options;
        options.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all"};
        child_result ran = run_child(find_tool({argv[0]}), argv, options);
        std::string output = ran.standard_output;
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        EXPECT_EQ(output, summary(bytes, 0)) << ran.standard_error;
    } else {
        EXPECT_TRUE(
            same_bytes(symbol_bytes(program, c.const_section, c.symbol, bytes.size()), bytes));
    }
}

const cross_case cross_cases[] = {
    {"aarch64_linux", "aarch64-linux-gnu", "aarch64-linux-gnu-g++",
     "qemu-aarch64 -L /usr/aarch64-linux-gnu", "app", "ALIGN 64", "", "blob"},
    {"arm_linux_gnueabihf", "arm-linux-gnueabihf", "arm-linux-gnueabihf-g++",
     "qemu-arm -L /usr/arm-linux-gnueabihf", "app", "CONST NUL_TERMINATED ALIGN 64", "", "blob"},
    {"riscv64_linux", "riscv64-linux-gnu", "riscv64-linux-gnu-g++",
     "qemu-riscv64 -L /usr/riscv64-linux-gnu", "app", "CONST ALIGN 64", "", "blob"},
    {"mingw_x86_64", "x86_64-w64-mingw32", "x86_64-w64-mingw32-g++", "wine", "app.exe",
     "CONST NUL_TERMINATED ALIGN 64", "", "blob"},
    // wine runs 64-bit programs only here: the bytes are read from the program's section.
    {"mingw_i686", "i686-w64-mingw32", "i686-w64-mingw32-g++", "", "app.exe",
     "CONST NUL_TERMINATED ALIGN 64", ".rdata", "_blob"},
    {"arm_none_eabi_bare_metal", "arm-none-eabi", "arm-none-eabi-g++", "", "app",
     "CONST NUL_TERMINATED ALIGN 64", ".rodata", "blob"},
};

INSTANTIATE_TEST_SUITE_P(Toolchains, CrossTarget, ::testing::ValuesIn(cross_cases), case_label());

} // namespace
