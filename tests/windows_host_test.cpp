// carray-embed on a Windows host: this tree cross-built with MinGW-w64, as a Windows user's
// build would make it, and run under wine, in folders whose names hold blanks and non-ASCII
// letters. It writes the bytes that the Linux build writes.
#include "consumer_support.h"
#include "test_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

class WindowsHost : public TemporaryDirectoryTest {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        std::string missing =
            missing_tool({"x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-g++", "wine", "winepath"});
        if (missing.empty() && std::string(NINJA_PROGRAM).empty()) {
            missing = "ninja";
        }
        if (!missing.empty()) {
            GTEST_SKIP() << missing << " not found";
        }
        // xxHash's header alone, away from the build machine's own headers.
        std::filesystem::create_directories(path("xxhash"));
        std::filesystem::copy_file("/usr/include/xxhash.h", path("xxhash/xxhash.h"));
        child_result configured = run_cmake(
            {"-S", source_dir, "-B", path("build"), "-G", "Ninja",
             "-DCMAKE_MAKE_PROGRAM=" NINJA_PROGRAM,
             "-DCMAKE_TOOLCHAIN_FILE=" + toolchain_file("x86_64-w64-mingw32"),
             "-DCARRAY_WARNINGS_AS_ERRORS=ON", "-DCARRAY_XXHASH_INCLUDE_DIR=" + path("xxhash")});
        ASSERT_EQ(configured.status, 0) << configured.standard_error;
        EXPECT_TRUE(contains(configured.standard_output,
                             "carray is a POSIX program, so it is not built for Windows; "
                             "carray-embed is"))
            << configured.standard_output;
        build(path("build"));
        wine.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all", "LANG=C.UTF-8"};
        wine.working_directory = path("d\xc3\xa4 ta");
        std::filesystem::create_directories(path("d\xc3\xa4 ta/site/css"));
        write_file(path("d\xc3\xa4 ta/blob file.bin"), random_bytes(3000, 77));
        write_file(path("d\xc3\xa4 ta/site/index.html"), "hello");
        write_file(path("d\xc3\xa4 ta/site/css/\xc3\xbc.css"), "body");
    }

    // carray-embed.exe under wine, then the Linux build, with the same relative arguments, `@`
    // standing for the output folder, which is each one's own.
    static std::vector<std::string> with_output(const std::vector<std::string> &arguments,
                                                const std::string &output) {
        std::vector<std::string> filled;
        for (const std::string &argument : arguments) {
            filled.push_back(argument == "@" ? output : argument);
        }
        return filled;
    }

    void expect_the_same_files(const std::vector<std::string> &arguments) {
        std::vector<std::string> windows = {"wine", path("build/carray-embed.exe")};
        const std::vector<std::string> windows_arguments = with_output(arguments, "windows");
        windows.insert(windows.end(), windows_arguments.begin(), windows_arguments.end());
        child_result ran = run_child("/usr/bin/wine", windows, wine);
        ASSERT_EQ(ran.status, 0) << ran.standard_error;
        std::vector<std::string> linux_run = {"carray-embed"};
        const std::vector<std::string> linux_arguments = with_output(arguments, "linux");
        linux_run.insert(linux_run.end(), linux_arguments.begin(), linux_arguments.end());
        child_options here;
        here.working_directory = wine.working_directory;
        ASSERT_EQ(run_child(CARRAY_EMBED_BINARY, linux_run, here).status, 0);
        size_t compared = 0;
        for (const auto &entry :
             std::filesystem::directory_iterator(wine.working_directory + "/linux")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(read_file(wine.working_directory + "/windows/" + name) ==
                        read_file(entry.path().string()))
                << name;
            ++compared;
        }
        EXPECT_GE(compared, 2u);
        std::filesystem::remove_all(wine.working_directory + "/windows");
        std::filesystem::remove_all(wine.working_directory + "/linux");
    }

    child_options wine;
};

// The install holds carray-embed, which runs from there with no DLL beside it, and the CMake
// package, and no carray.
TEST_F(WindowsHost, InstallsCarrayEmbedAndThePackage) {
    child_result installed = run_cmake({"--install", path("build"), "--prefix", path("prefix")});
    ASSERT_EQ(installed.status, 0) << installed.standard_error;
    for (const char *file :
         {"bin/carray-embed.exe", "lib/cmake/carray/carrayConfig.cmake",
          "lib/cmake/carray/carray_embed.cmake", "lib/cmake/carray/carray_embed_program.cmake",
          "lib/cmake/carray/carray_embed_checks.cmake", "lib/cmake/carray/carray_embed_steps.cmake",
          "lib/cmake/carray/carray_embed_arrays.cmake",
          "lib/cmake/carray/carray_embed_tables.cmake",
          "lib/cmake/carray/carray_refused_names.txt"}) {
        EXPECT_TRUE(file_exists(path("prefix/") + file)) << file;
    }
    EXPECT_FALSE(file_exists(path("prefix/bin/carray.exe")));
    size_t files_in_bin = 0;
    for (const auto &entry : std::filesystem::directory_iterator(path("prefix/bin"))) {
        EXPECT_EQ(entry.path().extension(), ".exe") << entry.path(); // no DLL
        ++files_in_bin;
    }
    EXPECT_EQ(files_in_bin, 1u);
    child_result ran =
        run_child("/usr/bin/wine",
                  {"wine", path("prefix/bin/carray-embed.exe"), "--name-fault", "int"}, wine);
    EXPECT_EQ(ran.standard_output, "is a C or C++ keyword\r\n") << ran.standard_error;
}

// Arrays on the text route, plain and const, NUL-terminated and aligned, tables on the text
// and coff routes, with their entity-tags and types, and COFF objects for two machines: the
// same bytes as on Linux.
TEST_F(WindowsHost, WritesTheBytesThatLinuxWrites) {
    expect_the_same_files({"blob file.bin", "blob", "@"});
    expect_the_same_files({"--const", "--nul", "--align", "64", "blob file.bin", "blob", "@"});
    expect_the_same_files({"--coff", "x64", "--const", "blob file.bin", "blob", "@"});
    expect_the_same_files({"--coff", "x86", "--nul", "blob file.bin", "blob", "@"});
    expect_the_same_files({"--files", "--exclude", "*.map", "web", "@", "site", "site"});
    expect_the_same_files(
        {"--files", "--coff", "x64", "--mime-type", "css=text/x-own", "web", "@", "site", "site"});
}

// Built for Windows without brotli's and gzip's libraries, carray-embed says where to get them.
TEST_F(WindowsHost, NamesTheLibrariesOfCodingsItLacks) {
    for (const char *coding : {"br", "gzip"}) {
        child_result ran = run_child("/usr/bin/wine",
                                     {"wine", path("build/carray-embed.exe"), "--files",
                                      "--compress", coding, "web", "out", "site", "site"},
                                     wine);
        EXPECT_EQ(ran.status, 1) << coding;
        EXPECT_TRUE(contains(ran.standard_error, "was built without")) << ran.standard_error;
        EXPECT_TRUE(contains(ran.standard_error, "vcpkg")) << ran.standard_error;
        EXPECT_TRUE(contains(ran.standard_error, "MSYS2")) << ran.standard_error;
    }
}

// A walk past MAX_PATH, ten folders of 200-byte names, takes the file at the bottom.
TEST_F(WindowsHost, WalksPastMaxPath) {
    std::string folder = wine.working_directory + "/deep";
    for (int level = 0; level < 10; ++level) {
        folder += "/" + std::string(200, 'y');
    }
    std::filesystem::create_directories(folder);
    write_file(folder + "/deep.txt", "deep bytes");
    write_file(wine.working_directory + "/deep/top.txt", "top");
    expect_the_same_files({"--files", "deep", "@", "deep", "deep"});
}

// Paths as Windows spells them: a folder given with `\` gives a depfile that names the same
// files, in the same order, with `/`, as on Linux; a folder in another case than its base, and
// a drive letter in the other case, are below the base, as Windows takes them.
TEST_F(WindowsHost, TakesWindowsSpellingsOfOneFolder) {
    const std::string tree = wine.working_directory + "/tree";
    for (const char *file : {"d0/a.txt", "d0/sub/b.txt", "d0/sub/c/d.txt", "d1/e.txt"}) {
        std::filesystem::create_directories(std::filesystem::path(tree + "/" + file).parent_path());
        write_file(tree + "/" + file, file);
    }
    const std::vector<std::string> windows = {"wine",    path("build/carray-embed.exe"),
                                              "--files", "--depfile",
                                              "w.d",     "--depfile-target",
                                              "site.c",  "site",
                                              "wout",    "tree",
                                              "tree\\d0"};
    child_result ran = run_child("/usr/bin/wine", windows, wine);
    ASSERT_EQ(ran.status, 0) << ran.standard_error;
    child_options here;
    here.working_directory = wine.working_directory;
    child_result linux_run = run_carray_embed({"--files", "--depfile", "l.d", "--depfile-target",
                                               "site.c", "site", "lout", "tree", "tree/d0"},
                                              here);
    ASSERT_EQ(linux_run.status, 0) << linux_run.standard_error;
    const std::string depfile = read_file(wine.working_directory + "/w.d");
    EXPECT_EQ(depfile, read_file(wine.working_directory + "/l.d"));
    EXPECT_TRUE(contains(depfile, "tree/d0/sub/c/d.txt")) << depfile;
    EXPECT_TRUE(read_file(wine.working_directory + "/wout/site.c") ==
                read_file(wine.working_directory + "/lout/site.c"));

    std::string base =
        run_child("/usr/bin/winepath", {"winepath", "-w", tree}, wine).standard_output;
    base.erase(base.find_last_not_of("\r\n") + 1);
    std::string lower_drive = base;
    lower_drive[0] = static_cast<char>(tolower(static_cast<unsigned char>(lower_drive[0])));
    for (const std::vector<std::string> &spelling :
         {std::vector<std::string>{"tree", "TREE/d0"},
          std::vector<std::string>{base, lower_drive + "\\d1"}}) {
        child_result taken = run_child("/usr/bin/wine",
                                       {"wine", path("build/carray-embed.exe"), "--files", "spelt",
                                        "sout", spelling[0], spelling[1]},
                                       wine);
        EXPECT_EQ(taken.status, 0) << spelling[1] << "\n" << taken.standard_error;
    }
    EXPECT_EQ(table_paths(wine.working_directory + "/sout", "spelt"),
              std::vector<std::string>{"d1/e.txt"});
}

// The assembly route names the data file by its absolute Windows path, exactly, escaped for
// the assembler and for C.
TEST_F(WindowsHost, AssemblyRouteNamesTheWindowsPath) {
    std::vector<std::string> arguments = {
        "wine", path("build/carray-embed.exe"), "--asm", "blob file.bin", "blob", "windows"};
    child_result ran = run_child("/usr/bin/wine", arguments, wine);
    ASSERT_EQ(ran.status, 0) << ran.standard_error;
    std::string windows_path =
        run_child("/usr/bin/winepath",
                  {"winepath", "-w", wine.working_directory + "/blob file.bin"}, wine)
            .standard_output;
    windows_path.erase(windows_path.find_last_not_of("\r\n") + 1);
    std::string escaped;
    for (char character : windows_path) {
        const unsigned char byte = static_cast<unsigned char>(character);
        if (character == '\\') {
            escaped += "\\\\\\\\";
        } else if (byte >= 0x80) {
            char octal[6];
            snprintf(octal, sizeof octal, "\\\\%03o", byte);
            escaped += octal;
        } else {
            escaped += character;
        }
    }
    const std::string source = read_file(wine.working_directory + "/windows/blob.c");
    EXPECT_TRUE(contains(source, "\\t.incbin \\\"" + escaped + "\\\", 0, 3000\\n")) << source;
}

} // namespace
