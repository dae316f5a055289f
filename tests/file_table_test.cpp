// Tables of files: carray-embed --files run by hand and compiled for real, with the lookups
// driven by a C program; carray_embed_files through CMake, with its rebuilds and refusals.
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the built carray-embed with the given arguments and hands back its exit status and both
// output streams; the program's name goes in front as argv[0]. It passes no child_options, so a
// case that must run inside a certain folder, as TableItems and WalkedFolderPath do, calls
// run_child itself.
child_result run_embed(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"carray-embed"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(CARRAY_EMBED_BINARY, argv);
}

// A tree of files with the paths that must round-trip: a space, quotes, a backslash, a question
// mark, a line feed, a carriage return, UTF-8, a byte that is no UTF-8, an empty file, and one
// that the excludes leave out.
const std::map<std::string, std::string> tree_files = {
    {"index.html", "<html>hi</html>"},
    {"css/site.css", "body { }"},
    {"css/print.css", ""},
    {"js/app.js", "let x = 1;"},
    {"js/app.js.map", "{}"},
    {"odd/a \"q\" \\?.txt", "quoted"},
    {"odd/new\nline", "line feed"},
    {"odd/\xc3\xbc.txt", "umlaut"},
    {"odd/carriage\rreturn", "carriage return"},
    {"odd/\xff.bin", "no UTF-8"},
};

// Writes the files of tree_files below `root`. The FileTable fixture calls it once its compiler is
// known to be there; the tests run by hand call it themselves.
void write_tree(const std::string &root) {
    for (const auto &file : tree_files) {
        // The parent is made for every file: for index.html that is `root` itself, and for
        // css/site.css it is root/css. A folder that is already there is no error, so the two
        // files below css can follow each other.
        std::filesystem::create_directories(
            std::filesystem::path(root + "/" + file.first).parent_path());
        write_file(root + "/" + file.first, file.second);
    }
}

// What the lookup program prints for the tree with the map excluded: every file in path order
// with its size, byte sum and the byte after it, then the lookups' answers.
std::string expected_report(const std::string &prefix) {
    // The loop leans on std::map's order: std::string compares bytes as unsigned, so
    // odd/\xc3\xbc.txt comes before odd/\xff.bin and both come after the ASCII names. The table
    // must list its files in the same byte order, or the reports differ.
    std::string report;
    for (const auto &file : tree_files) {
        // FileTable and the shared library's test pass --exclude *.map, so this one of the ten
        // files must be missing from the table, which leaves the nine that "count" and "list all"
        // state below.
        if (file.first == "js/app.js.map") {
            continue;
        }
        unsigned sum = 0;
        for (char byte : file.second) {
            // The cast makes a byte count as 0 to 255 where char is signed, as the lookup
            // program's sum over the table's data does.
            sum += static_cast<unsigned char>(byte);
        }
        // The file that holds "quoted" gives `[odd/a "q" \?.txt] 6 658 0`: six bytes, 113 + 117 +
        // 111 + 116 + 101 + 100, then the zero byte that follows a file's data. The empty
        // css/print.css gives `0 0 0`, so a zero must follow it too.
        report += "[" + prefix + file.first + "] " + std::to_string(file.second.size()) + " " +
                  std::to_string(sum) + " 0\n";
    }
    // The lookups' answers are fixed by the tree. A folder's name finds no file, with or without
    // its slash. find_n is given css/site.cssjunk cut to the length of css/site.css. Listing css/
    // starts at print.css, as p sorts before s, and listing a file's own path or an absent folder
    // counts 0.
    report += "count 9\n"
              "index " +
              prefix +
              "index.html\n"
              "absent 1 prefix 1 slash 1\n"
              "find_n " +
              prefix +
              "css/site.css\n"
              "list css 2 " +
              prefix +
              "css/print.css\n"
              "list all 9\n"
              "list file 0 absent 0\n";
    return report;
}

// Prints what expected_report says, for the table `web`; `prefix` is what the table's paths
// start with.
std::string lookup_program(const std::string &prefix) {
    // The prefix is spliced between two raw strings as the macro P, and C joins adjacent literals:
    // with static/ the key P "index.html" becomes "static/index.html". It goes in unescaped, so a
    // prefix must hold no quote or backslash. The program keeps to C89, with declarations first in
    // a block and sizes cast for %u, because a warning under the strict flags fails build_and_run.
    return R"(#include "carray/web.h"
#include <stdio.h>
#include <string.h>
#define P ")" +
           prefix +
           R"("
int main(void) {
    size_t i, n;
    const struct carray_file *list;
    for (i = 0; i < web_count; ++i) {
        const struct carray_file *file = &web_files[i];
        unsigned sum = 0;
        size_t j;
        for (j = 0; j < carray_file_size(file); ++j) sum += carray_file_data(file)[j];
        printf("[%s] %u %u %u\n", carray_file_path(file), (unsigned)carray_file_size(file), sum,
               (unsigned)carray_file_data(file)[carray_file_size(file)]);
    }
    printf("count %u\n", (unsigned)web_count);
    printf("index %s\n", carray_file_path(web_find(P "index.html")));
    printf("absent %d prefix %d slash %d\n", web_find(P "index.htm") == NULL,
           web_find(P "css") == NULL, web_find(P "css/") == NULL);
    printf("find_n %s\n",
           carray_file_path(web_find_n(P "css/site.cssjunk", strlen(P "css/site.css"))));
    list = web_list(P "css/", &n);
    printf("list css %u %s\n", (unsigned)n, carray_file_path(list));
    web_list("", &n);
    printf("list all %u\n", (unsigned)n);
    web_list(P "index.html", &n);
    printf("list file %u", (unsigned)n);
    web_list(P "nothing", &n);
    printf(" absent %u\n", (unsigned)n);
    return 0;
}
)";
}

// One way to make and compile the table: `assembly` adds --asm, `compiler` is a program's name
// below /usr/bin, and `flags` go before the sources on its command line. The label is what PrintTo
// shows for a case.
struct route_case {
    const char *label;
    bool assembly;
    const char *compiler;
    std::vector<std::string> flags;
    // Kept as text because it goes straight onto the command line after --parts; a case that
    // leaves it out asks for a single part.
    std::string parts = "1";
};

// GoogleTest finds this overload by the type's namespace and uses it to print a parameter. Without
// it a failure would show the struct as a dump of its bytes. The other case types here have one
// for the same reason.
void PrintTo(const route_case &c, std::ostream *stream) {
    *stream << c.label;
}

// Runs the whole way from files to answers for one route_case: SetUp writes the tree,
// build_and_run embeds it, writes the lookup program, compiles both and returns what the program
// prints, and the tests compare that with expected_report. The prefix must be given twice, as an
// option to carray-embed and as the text the program's keys start with.
class FileTable : public TemporaryDirectoryTest, public ::testing::WithParamInterface<route_case> {
  protected:
    // Makes the table `web` of the tree, compiles it with the lookup program and runs it.
    std::string build_and_run(const std::vector<std::string> &options, const std::string &prefix) {
        const route_case &c = GetParam();
        std::vector<std::string> arguments = {"--files", "--exclude", "*.map"};
        if (c.assembly) {
            arguments.push_back("--asm");
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        // After the options come the positional arguments: the table's name, the output folder,
        // the base that the paths are taken from and the item to embed. Base and item are the same
        // folder here, so the paths are plain, such as css/site.css, before any prefix.
        arguments.insert(arguments.end(), {"--parts", c.parts, "web", path("out/carray"),
                                           path("tree"), path("tree")});
        child_result made = run_embed(arguments);
        // EXPECT and not ASSERT, since an ASSERT returns without a value and can't stand in a
        // function that returns a string. After a failure the steps go on, and the caller's
        // comparison fails as well.
        EXPECT_EQ(made.status, 0) << made.standard_error;
        write_file(path("main.c"), lookup_program(prefix));
        std::vector<std::string> compile = {c.compiler};
        compile.insert(compile.end(), c.flags.begin(), c.flags.end());
        compile.insert(compile.end(), {"-I" + path("out"), path("main.c")});
        // Every source the table has: its own alone, or with its lookups' and its parts'.
        for (const std::string &name : entries("out/carray")) {
            // The length is tested first because size() - 2 would wrap round for a name of one
            // byte, and compare throws on a start past the end. web.c and a part such as
            // web.part1.c pass, while the header web.h is left out.
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0) {
                compile.push_back(path("out/carray/" + name));
            }
        }
        compile.insert(compile.end(), {"-o", path("app")});
        child_result compiled = run_child("/usr/bin/" + std::string(c.compiler), compile);
        EXPECT_EQ(compiled.status, 0) << compiled.standard_error;
        // A warning leaves the status at 0 but writes to standard error, so this line makes the
        // generated sources and headers answer for every warning that the case's flags turn on.
        EXPECT_EQ(compiled.standard_error, "");
        return run_child(path("app"), {"app"}).standard_output;
    }

    // The base's SetUp runs first, as path() needs the test's folder. A missing compiler skips the
    // test rather than failing it: GTEST_SKIP returns from here, and GoogleTest then doesn't run
    // the body.
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        if (!file_exists("/usr/bin/" + std::string(GetParam().compiler))) {
            GTEST_SKIP() << GetParam().compiler << " not found";
        }
        write_tree(path("tree"));
    }
};

// One comparison covers the order, sizes, bytes and lookups of the nine files, on each route that
// the suite below lists.
TEST_P(FileTable, FindsEveryFileByItsExactPath) {
    EXPECT_EQ(build_and_run({}, ""), expected_report(""));
}

// The prefix must be part of the stored paths and not just of the output: the keys of web_find,
// web_find_n and web_list carry it too, so a table that stored plain paths would miss them all.
TEST_P(FileTable, PutsThePrefixBeforeEveryPath) {
    EXPECT_EQ(build_and_run({"--prefix", "static/"}, "static/"), expected_report("static/"));
}

// -Wpedantic reports what C89 lacks, such as a declaration after a statement or a literal that is
// too long. Through build_and_run's check of standard error each such warning is a failure,
// although -Werror isn't given.
const std::vector<std::string> strict_c89 = {"-std=gnu89", "-Wall", "-Wextra", "-Wpedantic"};

// Both routes run with one part and with several. The tree gives nine files, so 3 parts can each
// hold some, while 16 parts must leave at least seven with none, and an empty part has to compile
// and link as well.
INSTANTIATE_TEST_SUITE_P(
    Routes, FileTable,
    ::testing::Values(route_case{"gcc_asm", true, "gcc", strict_c89},
                      route_case{"clang_asm_fpic_shared_code",
                                 true,
                                 "clang",
                                 {"-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-fPIC", "-O2"}},
                      route_case{"gcc_text", false, "gcc", strict_c89},
                      route_case{"clang_text", false, "clang", {"-std=c11", "-Wall", "-Wextra"}},
                      route_case{"tcc_text", false, "tcc", {}},
                      // In parts: more than the files, so that one is empty.
                      route_case{"gcc_asm_parts", true, "gcc", strict_c89, "3"},
                      route_case{"clang_asm_parts_fpic_shared_code",
                                 true,
                                 "clang",
                                 {"-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-fPIC", "-O2"},
                                 "16"},
                      route_case{"gcc_text_parts", false, "gcc", strict_c89, "3"},
                      route_case{"tcc_text_parts", false, "tcc", {}, "16"}),
    case_label());

using FileTableByHand = TemporaryDirectoryTest;

// No files at all is a table with no entries, in C89 and C++98 too, where an empty initializer
// is an error; two tables' headers go together in one translation unit.
TEST_F(FileTableByHand, EmptyTablesCompileStrictly) {
    // The folder has to exist: an absent one would be a missing item, while this is a table whose
    // walk finds nothing.
    std::filesystem::create_directories(path("empty"));
    for (const char *name : {"first", "second"}) {
        ASSERT_EQ(
            run_embed({"--files", "--asm", name, path("out/carray"), path("empty"), path("empty")})
                .status,
            0);
    }
    // The program exits with 0 only if its terms add up to nothing: both counts are 0, first_find
    // knows no "x", and second_list gives a pointer that isn't NULL although it lists no file.
    write_file(path("main.c"), "#include \"carray/first.h\"\n#include \"carray/second.h\"\n"
                               "int main(void) { size_t n; return (int)(first_count + second_count"
                               " + (first_find(\"x\") != NULL) + (second_list(\"\", &n) == NULL)"
                               " + n); }\n");
    // Compiles the same three sources twice. -x c++ comes before the files, so g++ takes those
    // named .c as C++98, and -Werror turns a warning into a failed status in both runs.
    for (const std::vector<std::string> &compile :
         {std::vector<std::string>{"gcc", "-std=c89", "-Wall", "-Wextra", "-Wpedantic", "-Werror"},
          std::vector<std::string>{"g++", "-x", "c++", "-std=c++98", "-Wall", "-Wextra",
                                   "-Wpedantic", "-Werror"}}) {
        std::vector<std::string> argv = compile;
        argv.insert(argv.end(), {"-I" + path("out"), path("main.c"), path("out/carray/first.c"),
                                 path("out/carray/second.c"), "-o", path("app")});
        // The compiler's bare name is argv[0] and its path below /usr/bin is what runs. The second
        // round writes over the first one's app, so each program is run before the next is linked.
        child_result compiled = run_child("/usr/bin/" + compile[0], argv);
        ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
        EXPECT_EQ(run_child(path("app"), {"app"}).status, 0);
    }
}

// The parts are written at once, each by its own thread: files larger than a read's block, on
// the text route, whose bytes each part formats, come out whole in every part.
TEST_F(FileTableByHand, PartsWrittenAtOnceKeepEachFilesBytes) {
    // File k has 40000 + 97k bytes, from 40000 for f0 to 43007 for f31, and a seed of its own.
    // With lengths and contents all different, bytes that land in the wrong file change the sum
    // printed for it.
    const int files = 32;
    std::string expected;
    std::filesystem::create_directories(path("tree"));
    for (int k = 0; k < files; ++k) {
        const std::string bytes = random_bytes(40000 + 97 * k, 100 + k);
        write_file(path("tree/f" + std::to_string(k)), bytes);
        // This sum depends on the order of the bytes, which a plain total doesn't: bytes 1, 2 give
        // 1 * 31 + 2 = 33 and bytes 2, 1 give 63. Blocks swapped within a file would therefore
        // show.
        unsigned long sum = 0;
        for (const char byte : bytes) {
            sum = sum * 31 + static_cast<unsigned char>(byte);
        }
        // Masking once at the end is enough: unsigned arithmetic wraps, so the low 32 bits come
        // out the same whether unsigned long has 32 or 64 bits. The generated program masks in the
        // same way.
        expected += std::to_string(sum & 0xffffffffUL) + "\n";
    }
    child_result made = run_embed(
        {"--files", "--parts", "8", "web", path("out/carray"), path("tree"), path("tree")});
    ASSERT_EQ(made.status, 0) << made.standard_error;
    // The program looks files up by name in the order f0, f1, f2, as `expected` was built, while
    // the table's own order is f0, f1, f10. A name that isn't found ends it with status 1, which
    // leaves the output short, so the comparison fails. name[8] has room for "f31" and its zero
    // byte.
    write_file(path("main.c"), "#include \"carray/web.h\"\n#include <stdio.h>\n"
                               "int main(void) {\n"
                               "    char name[8]; int k; size_t i;\n"
                               "    for (k = 0; k < " +
                                   std::to_string(files) +
                                   "; ++k) {\n"
                                   "        const struct carray_file *file;\n"
                                   "        unsigned long sum = 0;\n"
                                   "        sprintf(name, \"f%d\", k);\n"
                                   "        file = web_find(name);\n"
                                   "        if (file == NULL) return 1;\n"
                                   "        for (i = 0; i < carray_file_size(file); ++i)\n"
                                   "            sum = sum * 31 + carray_file_data(file)[i];\n"
                                   "        printf(\"%lu\\n\", sum & 0xffffffffUL);\n"
                                   "    }\n"
                                   "    return 0;\n"
                                   "}\n");
    std::vector<std::string> compile = {"gcc", "-I" + path("out"), path("main.c")};
    // The folder is read rather than the names assumed: the table has an index, lookups and part
    // sources, and the program links only if all of them are given to the compiler.
    for (const std::string &name : entries("out/carray")) {
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0) {
            compile.push_back(path("out/carray/" + name));
        }
    }
    compile.insert(compile.end(), {"-o", path("app")});
    child_result compiled = run_child("/usr/bin/gcc", compile);
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    EXPECT_EQ(run_child(path("app"), {"app"}).standard_output, expected);
}

// The bytes are read-only and their symbols the table's own; nothing runs before main.
TEST_F(FileTableByHand, DataIsReadOnlyLocalAndStatic) {
    // The checks below read the object file itself and run nothing: readelf tells how the section
    // of the bytes is flagged, and nm tells how far each symbol is seen.
    write_tree(path("tree"));
    ASSERT_EQ(run_embed({"--files", "--asm", "web", path("out/carray"), path("tree"), path("tree")})
                  .status,
              0);
    child_result compiled =
        run_child("/usr/bin/gcc",
                  {"gcc", "-c", "-I" + path("out"), path("out/carray/web.c"), "-o", path("web.o")});
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    // -W keeps a section's entry on one line, which the cut up to the next line feed below relies
    // on.
    const std::string sections =
        run_child("/usr/bin/readelf", {"readelf", "-SW", path("web.o")}).standard_output;
    // .init_array holds the functions that run before main; the table must be complete as linked
    // and need none.
    EXPECT_FALSE(contains(sections, ".init_array")) << sections;
    size_t data = sections.find(".rodata.carray_web");
    ASSERT_NE(data, std::string::npos) << sections;
    const std::string line = sections.substr(data, sections.find('\n', data) - data);
    EXPECT_TRUE(contains(line, " A ")) << line; // allocated, neither writable nor executable
    // nm writes a lower-case letter for a local symbol and an upper-case one for a global. So ` r
    // carray_web` is read-only data seen in this object alone, which lets two tables' bytes link
    // together, while ` T web_find` is code that a program can call.
    const std::string symbols = run_child("/usr/bin/nm", {"nm", path("web.o")}).standard_output;
    EXPECT_TRUE(contains(symbols, " r carray_web\n")) << symbols;
    EXPECT_TRUE(contains(symbols, " T web_find\n")) << symbols;
    // The index holds pointers: read-only after relocation (.data.rel.ro) in a position
    // independent build.
    EXPECT_TRUE(contains(symbols, " R web_files\n") || contains(symbols, " D web_files\n"))
        << symbols;
}

// A table in a shared library, built position-independent, serves the program that loads it.
TEST_F(FileTableByHand, WorksFromASharedLibrary) {
    // The program is compiled from main.c alone and gets data, index and lookups from the library.
    // The table's pointers are then set by the loader, and the report must still equal the one for
    // a table that is linked in.
    write_tree(path("tree"));
    ASSERT_EQ(run_embed({"--files", "--asm", "--exclude", "*.map", "web", path("out/carray"),
                         path("tree"), path("tree")})
                  .status,
              0);
    child_result library =
        run_child("/usr/bin/gcc", {"gcc", "-shared", "-fPIC", "-O2", "-I" + path("out"),
                                   path("out/carray/web.c"), "-o", path("libweb.so")});
    ASSERT_EQ(library.status, 0) << library.standard_error;
    write_file(path("main.c"), lookup_program(""));
    // -rpath puts the test's folder on the program's library search path, so the run doesn't
    // depend on the environment.
    child_result program =
        run_child("/usr/bin/gcc", {"gcc", "-I" + path("out"), path("main.c"), path("libweb.so"),
                                   "-Wl,-rpath," + directory, "-o", path("app")});
    ASSERT_EQ(program.status, 0) << program.standard_error;
    EXPECT_EQ(run_child(path("app"), {"app"}).standard_output, expected_report(""));
}

// A long list of files reaches carray-embed through a file, NUL-separated so any path fits.
TEST_F(FileTableByHand, ReadsItsFilesFromAList) {
    write_tree(path("tree"));
    // The list holds pairs, a file to read and its path in the table, each ended by a NUL:
    // <tree>/index.html, NUL, docs/index.html, NUL. The NUL is added as std::string(1, '\0')
    // because appending the literal "\0" would add nothing.
    std::string list;
    for (const char *file : {"odd/new\nline", "index.html"}) {
        list += path("tree/") + file + std::string(1, '\0') + "docs/" + file + std::string(1, '\0');
    }
    write_file(path("list"), list);
    // No item follows the base, so the table's files come from the list alone. The list names
    // odd/new\nline first, yet index.html is expected first: a table is sorted by path, not kept
    // in the order given.
    ASSERT_EQ(run_embed({"--files", "--list", path("list"), "web", path("out/carray"), "."}).status,
              0);
    const std::vector<table_entry> table = table_entries(path("out/carray"), "web");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].path, "docs/index.html");
    EXPECT_EQ(table[0].bytes, "<html>hi</html>");
    EXPECT_EQ(table[1].path, "docs/odd/new\nline");
    EXPECT_EQ(table[1].bytes, "line feed");
}

struct table_failure_case {
    const char *label;
    std::vector<std::string> arguments; // after --files; @ stands for the test's directory
    const char *message;                // after "carray-embed: "; @ as above
};

void PrintTo(const table_failure_case &c, std::ostream *stream) {
    *stream << c.label;
}

class FileTableFailure : public TemporaryDirectoryTest,
                         public ::testing::WithParamInterface<table_failure_case> {};

// The message is compared whole, so a second line on standard error fails the case too. `out` must
// not exist afterwards: a refusal comes before the output folder is made, and a build is left with
// no half-written table.
TEST_P(FileTableFailure, ReportsAndWritesNothing) {
    write_tree(path("tree"));
    // The file for the outside_the_base case: it exists and could be read, so where it lies is the
    // reason left to refuse it. The other cases don't use it.
    edit_file(path("other/index.html"), "x");
    std::vector<std::string> arguments = {"--files"};
    for (const std::string &argument : GetParam().arguments) {
        arguments.push_back(filled(argument));
    }
    child_result result = run_embed(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: " + filled(GetParam().message) + "\n");
    EXPECT_FALSE(file_exists(path("out")));
}

// The numbers for --parts sit just past both ends of the range 1 to 256, at 0 and 257, and 4x
// checks that the whole argument is read and not just its leading digit.
INSTANTIATE_TEST_SUITE_P(
    Failures, FileTableFailure,
    ::testing::Values(
        table_failure_case{"missing_file",
                           {"web", "@/out", "@/tree", "@/tree/absent"},
                           "can't read data file @/tree/absent: No such file or directory"},
        table_failure_case{"outside_the_base",
                           {"web", "@/out", "@/tree", "@/other/index.html"},
                           "data file @/other/index.html is not below base directory @/tree"},
        table_failure_case{"refused_name",
                           {"main", "@/out", "@/tree"},
                           "array name 'main' is the program's entry point"},
        table_failure_case{"no_parts",
                           {"--parts", "0", "web", "@/out", "@/tree"},
                           "--parts takes a number from 1 to 256, not '0' (see carray-embed "
                           "--help)"},
        table_failure_case{"too_many_parts",
                           {"--parts", "257", "web", "@/out", "@/tree"},
                           "--parts takes a number from 1 to 256, not '257' (see carray-embed "
                           "--help)"},
        table_failure_case{"part_depfile_target_alone",
                           {"--part-depfile-target", "t.part", "web", "@/out", "@/tree"},
                           "option --part-depfile-target needs --part-depfiles (see "
                           "carray-embed --help)"},
        table_failure_case{"parts_not_a_number",
                           {"--parts", "4x", "web", "@/out", "@/tree"},
                           "--parts takes a number from 1 to 256, not '4x' (see carray-embed "
                           "--help)"}),
    case_label());

// This list uses line feeds where ReadsItsFilesFromAList uses NULs, again as pairs of a file and
// its path. Two different files claim index.html, so a lookup could have no single answer; the
// message names both in the order given.
TEST_F(FileTableByHand, RefusesTwoFilesWithOnePath) {
    edit_file(path("a/index.html"), "a");
    edit_file(path("b/index.html"), "b");
    write_file(path("list"),
               path("a/index.html") + "\nindex.html\n" + path("b/index.html") + "\nindex.html\n");
    child_result result =
        run_embed({"--files", "--list", path("list"), "web", path("out"), directory});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: files " + path("a/index.html") + " and " +
                                         path("b/index.html") + " have the same path index.html\n");
    EXPECT_FALSE(file_exists(path("out")));
}

// The same file through the list and a folder's walk under one path: named once, as given twice.
TEST_F(FileTableByHand, NamesAFileGivenTwiceAsOne) {
    // The list's second pair is the folder d with an empty path, so its files get their names
    // below d alone. The walk then finds f.txt under the path that the first pair gave the same
    // file. The message says where each came from, unlike the one for two different files.
    edit_file(path("d/f.txt"), "f");
    write_file(path("list"), path("d/f.txt") + "\nf.txt\n" + path("d") + "\n\n");
    child_result result =
        run_embed({"--files", "--list", path("list"), "web", path("out"), directory});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: file " + path("d/f.txt") +
                                         " is given twice, in FILES and in directory " + path("d") +
                                         ", both as f.txt\n");
    EXPECT_FALSE(file_exists(path("out")));
}

// Items are resolved before they are named: `site/.` is the folder itself, whatever lies outside
// the base is refused, and `. .` gives plain paths.
struct item_case {
    const char *label;
    std::vector<std::string> arguments; // the base, then the items, run in the test's folder
    std::vector<std::string> paths;     // the table's, or empty when the run is refused
    const char *message;                // then its message, after "carray-embed: "
};

void PrintTo(const item_case &c, std::ostream *stream) {
    *stream << c.label;
}

class TableItems : public TemporaryDirectoryTest,
                   public ::testing::WithParamInterface<item_case> {};

// Runs carray-embed with the test's folder as its working directory, since the cases are about
// relative spellings. top.txt lies beside site, so a run that wrongly took site/.. would have a
// file to show for it.
TEST_P(TableItems, AreNamedByWhereTheyResolve) {
    edit_file(path("site/a.txt"), "a");
    edit_file(path("site/sub/s.txt"), "s");
    edit_file(path("top.txt"), "t");
    std::vector<std::string> arguments = {"--files", "t", "out"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    std::vector<std::string> argv = {"carray-embed"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child_options in_the_folder;
    in_the_folder.working_directory = directory;
    child_result result = run_child(CARRAY_EMBED_BINARY, argv, in_the_folder);
    // An empty `paths` marks a refusal, so a case can't expect a table without files. A refusal
    // must print exactly the case's message and leave no out/t.c.
    if (GetParam().paths.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standard_error, std::string("carray-embed: ") + GetParam().message + "\n");
        EXPECT_FALSE(file_exists(path("out/t.c")));
        return;
    }
    ASSERT_EQ(result.status, 0) << result.standard_error;
    // Compares the full list in its order, so an extra file or a path that still holds a dot or
    // dot-dot fails as well as a missing one.
    EXPECT_EQ(table_paths(path("out"), "t"), GetParam().paths);
}

// Worked through: site/sub/.. resolves to site, whose files are a.txt and sub/s.txt, while site/..
// resolves to the folder above the base and is refused. The messages quote the item and the base
// as they were typed, not as they resolve.
INSTANTIATE_TEST_SUITE_P(
    Items, TableItems,
    ::testing::Values(
        item_case{"folder_dot", {"site", "site/."}, {"a.txt", "sub/s.txt"}, ""},
        item_case{"folder_dot_slash", {"site", "site/./"}, {"a.txt", "sub/s.txt"}, ""},
        item_case{"up_and_back", {"site", "site/sub/.."}, {"a.txt", "sub/s.txt"}, ""},
        item_case{"base_spelt_with_a_dot", {"site/.", "site/sub"}, {"sub/s.txt"}, ""},
        item_case{"sub_through_dot", {"site", "site/./sub"}, {"sub/s.txt"}, ""},
        item_case{"parent_of_the_base",
                  {"site", "site/.."},
                  {},
                  "data file site/.. is not below base directory site"},
        item_case{"file_outside_through_dot_dot",
                  {"site/sub", "site/sub/../a.txt"},
                  {},
                  "data file site/sub/../a.txt is not below base directory site/sub"}),
    case_label());

// A folder to walk whose path goes, below the base, through a link that leads out of it is
// refused as the walk refuses a link out of the tree, unless --follow-links; a link that stays
// below the base, a linked path above the base and a file named by itself through a link are
// taken. Run in the test's folder, a list file `l.txt` given where the case has one.
struct walked_path_case {
    // One spelling of a walked folder and what becomes of it. `link` and `target` count only where
    // `paths` is empty, and @ in them, in the arguments and in the list stands for the test's
    // folder.
    const char *label;
    std::vector<std::string> arguments; // options, then after `t out` the base and the items
    std::string list;                   // the list file's text, or "" for none
    std::vector<std::string> paths;     // the table's, or empty when the run is refused
    std::string link;                   // then the link named, and where it leads
    std::string target;
};

void PrintTo(const walked_path_case &c, std::ostream *stream) {
    *stream << c.label;
}

class WalkedFolderPath : public TemporaryDirectoryTest,
                         public ::testing::WithParamInterface<walked_path_case> {};

// Builds one tree for all the cases: below home-real/proj are `away`, a link out to
// outside/secret, and `inner`, a link to the site folder beside it, while `home` is a link to
// home-real above the base. The case then chooses which of these its base and items go through.
TEST_P(WalkedFolderPath, FollowsTheWalksRuleForLinks) {
    const walked_path_case &c = GetParam();
    edit_file(path("outside/secret/id_ed25519"), "private key");
    edit_file(path("outside/secret/sub/x.txt"), "x");
    edit_file(path("home-real/proj/site/own.txt"), "own");
    // A relative target is read from the folder that holds the link: from home-real/proj,
    // ../../outside/secret climbs to the test's folder and down again. It therefore lies outside
    // both the base and home-real.
    ASSERT_EQ(symlink("../../outside/secret", path("home-real/proj/away").c_str()), 0);
    ASSERT_EQ(symlink("site", path("home-real/proj/inner").c_str()), 0);
    ASSERT_EQ(symlink("home-real", path("home").c_str()), 0);
    std::vector<std::string> argv = {"carray-embed", "--files"};
    if (!c.list.empty()) {
        write_file(path("l.txt"), filled(c.list));
        argv.insert(argv.end(), {"--list", "l.txt"});
    }
    // The case's arguments are sorted in two passes: those that start with -- go before the
    // table's name and output folder, and the rest go after them as base and items. rfind with
    // position 0 matches at the start alone. An option with a separate value can't be given here,
    // as the value would land among the items.
    for (const std::string &argument : c.arguments) {
        if (argument.rfind("--", 0) == 0) {
            argv.push_back(argument);
        }
    }
    argv.insert(argv.end(), {"t", "out"});
    for (const std::string &argument : c.arguments) {
        if (argument.rfind("--", 0) != 0) {
            argv.push_back(filled(argument));
        }
    }
    child_options in_the_folder;
    in_the_folder.working_directory = directory;
    child_result result = run_child(CARRAY_EMBED_BINARY, argv, in_the_folder);
    // The link is named in the spelling of the item that reached it, relative or absolute, and the
    // target as an absolute path. For home/proj/away the message therefore says home and not
    // home-real.
    if (c.paths.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standard_error,
                  "carray-embed: link " + filled(c.link) + " leads to " + filled(c.target) +
                      ", outside the table's folders: give FOLLOW_LINKS (--follow-links) to "
                      "take the files that links lead to wherever they are\n");
        EXPECT_FALSE(file_exists(path("out/t.c")));
        return;
    }
    ASSERT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(table_paths(path("out"), "t"), c.paths);
}

// In listed_folder_below_a_link_out the walked folder is away/sub, yet the message must name
// `away`, the step that leaves the base. listed_file_through_a_link_out goes through the same link
// and is taken, because that file is named by itself and no walk finds it.
INSTANTIATE_TEST_SUITE_P(
    Paths, WalkedFolderPath,
    ::testing::Values(
        walked_path_case{"folder_is_a_link_out",
                         {"home-real/proj", "home-real/proj/away"},
                         "",
                         {},
                         "home-real/proj/away",
                         "@/outside/secret"},
        walked_path_case{"absolute_folder_is_a_link_out",
                         {"@/home-real/proj", "@/home-real/proj/away"},
                         "",
                         {},
                         "@/home-real/proj/away",
                         "@/outside/secret"},
        walked_path_case{"listed_folder_below_a_link_out",
                         {"home-real/proj"},
                         "@/home-real/proj/away/sub\nsub\n",
                         {},
                         "@/home-real/proj/away",
                         "@/outside/secret"},
        walked_path_case{"linked_above_the_base_and_out_below",
                         {"home/proj", "home/proj/away"},
                         "",
                         {},
                         "home/proj/away",
                         "@/outside/secret"},
        walked_path_case{"followed_with_follow_links",
                         {"--follow-links", "home-real/proj", "home-real/proj/away"},
                         "",
                         {"away/id_ed25519", "away/sub/x.txt"},
                         "",
                         ""},
        walked_path_case{"link_within_the_base",
                         {"home-real/proj", "home-real/proj/inner"},
                         "",
                         {"inner/own.txt"},
                         "",
                         ""},
        walked_path_case{
            "linked_above_the_base", {"home/proj", "home/proj/site"}, "", {"site/own.txt"}, "", ""},
        walked_path_case{"listed_file_through_a_link_out",
                         {"home-real/proj"},
                         "home-real/proj/away/id_ed25519\nkey\n",
                         {"key"},
                         "",
                         ""}),
    case_label());

// The same folders with the plain spelling of Make, `. .`, in the folder itself.
TEST_F(FileTableByHand, DotAsBaseAndItemGivesPlainPaths) {
    edit_file(path("top.txt"), "t");
    edit_file(path("site/a.txt"), "a");
    child_options in_the_folder;
    in_the_folder.working_directory = directory;
    // The output folder lies inside the folder that is walked, so --exclude out keeps the table's
    // own files from becoming its entries. The expected paths have no leading ./ although base and
    // item are both a dot.
    child_result result = run_child(
        CARRAY_EMBED_BINARY, {"carray-embed", "--files", "--exclude", "out", "t", "out", ".", "."},
        in_the_folder);
    ASSERT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(table_paths(path("out"), "t"), (std::vector<std::string>{"site/a.txt", "top.txt"}));
}

// Links in a walked folder: one to a file is that file's bytes under the link's own path
// where the file lies in the tree, or anywhere with --follow-links; one that leaves the tree is
// refused, naming its target, and so are one to a folder and one that names nothing, each
// named on a line of its own, unless an exclude leaves it out.
TEST_F(FileTableByHand, WalkTakesLinksToFilesAndNamesTheRest) {
    // Sets up the four kinds of link a walk can meet: to a file elsewhere, to a folder elsewhere,
    // to nothing, and to the folder above, which holds the tree itself and would make a walk that
    // followed it go round.
    edit_file(path("elsewhere/file.txt"), "linked bytes");
    edit_file(path("tree/own.txt"), "own");
    std::filesystem::create_directories(path("elsewhere/folder"));
    ASSERT_EQ(symlink(path("elsewhere/file.txt").c_str(), path("tree/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(path("elsewhere/folder").c_str(), path("tree/folder").c_str()), 0);
    ASSERT_EQ(symlink(path("nothing").c_str(), path("tree/dangling").c_str()), 0);
    ASSERT_EQ(symlink("..", path("tree/loop").c_str()), 0);
    child_result refused =
        run_embed({"--files", "--asm", "t", path("out"), path("tree"), path("tree")});
    EXPECT_EQ(refused.status, 1);
    // The messages are looked for one by one, not compared as a whole, so their order isn't fixed.
    // All of them must come from a single run: the first bad link doesn't end the walk, and a user
    // sees the full list at once.
    for (const char *link : {"folder", "loop"}) {
        EXPECT_TRUE(contains(refused.standard_error,
                             "carray-embed: link " + path("tree/") + link +
                                 " names a directory, which a walk does not follow: give its "
                                 "target as a DIRECTORY of its own\n"))
            << refused.standard_error;
    }
    EXPECT_TRUE(contains(refused.standard_error, "carray-embed: can't read data file " +
                                                     path("tree/dangling") +
                                                     ": No such file or directory\n"))
        << refused.standard_error;
    EXPECT_TRUE(contains(refused.standard_error,
                         "carray-embed: link " + path("tree/link.txt") + " leads to " +
                             path("elsewhere/file.txt") +
                             ", outside the table's folders: give FOLLOW_LINKS (--follow-links) "
                             "to take the files that links lead to wherever they are\n"))
        << refused.standard_error;
    EXPECT_FALSE(file_exists(path("out/t.c")));

    // The three links that --follow-links doesn't help are excluded by name. link.txt is left, and
    // it comes in under its own path with the bytes of elsewhere/file.txt.
    child_result taken =
        run_embed({"--files", "--follow-links", "--exclude", "folder", "--exclude", "loop",
                   "--exclude", "dangling", "t", path("out"), path("tree"), path("tree")});
    ASSERT_EQ(taken.status, 0) << taken.standard_error;
    const std::vector<table_entry> table = table_entries(path("out"), "t");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].path, "link.txt");
    EXPECT_EQ(table[0].bytes, "linked bytes");
    EXPECT_EQ(table[1].path, "own.txt");
}

// Makes `depth` nested folders of 200-byte names below `root`, past PATH_MAX, with a file at
// the bottom, a part at a time, as no path that long can be named at once; its path.
std::string make_deep_file(const std::string &root, int depth, const std::string &bytes) {
    // `root` has a short path and may be made by name. From there on each folder is made and
    // opened relative to the descriptor of the one above, so the kernel sees one name of 200 bytes
    // at a time and no limit on whole paths is reached.
    std::filesystem::create_directories(root);
    int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = root;
    const std::string name(200, 'x');
    for (int level = 0; level < depth; ++level) {
        EXPECT_EQ(mkdirat(folder, name.c_str(), 0700), 0);
        int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed once its child is open, so one folder's descriptor is carried from
        // level to level however deep the tree goes.
        close(folder);
        folder = next;
        // Built for the caller as text only; a call given this path whole would fail once it
        // passes PATH_MAX.
        path += "/" + name;
    }
    int file = openat(folder, "deep.txt", O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(file);
    close(folder);
    return path + "/deep.txt";
}

// A tree deeper than PATH_MAX: carray's text takes every file, the assembly route refuses the
// file that the assembler could not open, naming it, and the depfile names only what the build
// tools can stat. No file is left out silently.
TEST_F(FileTableByHand, TreePastPathMaxIsWholeOrRefused) {
    edit_file(path("tree/top.txt"), "top");
    const std::string deep = make_deep_file(path("tree"), 25, "deep bytes");
    // Makes sure the tree tests what it should. The 25 levels add 25 * 201 = 5025 bytes and
    // /deep.txt nine more, so the path is beyond 4096 bytes whatever the test's folder is called.
    ASSERT_GT(deep.size(), 4096u);
    child_result text = run_embed(
        {"--files", "--depfile", path("t.d"), "t", path("out"), path("tree"), path("tree")});
    ASSERT_EQ(text.status, 0) << text.standard_error;
    const std::vector<table_entry> table = table_entries(path("out"), "t");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].path, "top.txt");
    EXPECT_EQ(table[0].bytes, "top");
    // Taking off the length of <folder>/tree/ leaves the path below the base, which is what a
    // table stores: 25 names, 24 slashes between them and /deep.txt, 5033 bytes in all.
    EXPECT_EQ(table[1].path, deep.substr(path("tree/").size()));
    EXPECT_EQ(table[1].bytes, "deep bytes");
    // No build tool can stat the deep file by its path; they reach it through links of
    // carray-embed's, each short enough.
    const std::string depfile = read_file(path("t.d"));
    EXPECT_TRUE(contains(depfile, path("tree/top.txt"))) << depfile;
    EXPECT_FALSE(contains(depfile, "deep.txt")) << depfile;
    // Shows that starting at the tree doesn't help a build tool: the path below it is still 5033
    // bytes, so even fstatat with the tree's descriptor fails. This is why the depfile must reach
    // the file another way.
    struct stat deep_status, linked_status;
    int top = open(path("tree").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(fstatat(top, deep.substr(path("tree/").size()).c_str(), &deep_status, 0), -1);
    close(top);
    // Looks in the folder beside the depfile for a link that the depfile names and that stat can
    // follow to a file of 10 bytes, the length of "deep bytes". top.txt has 3 bytes and can't be
    // mistaken for it.
    bool reached = false;
    for (const auto &entry : std::filesystem::directory_iterator(path("t.d.links"))) {
        const std::string link = entry.path().string();
        reached = reached || (contains(depfile, link) && stat(link.c_str(), &linked_status) == 0 &&
                              linked_status.st_size == 10);
    }
    EXPECT_TRUE(reached) << depfile;

    // On this route the assembler opens the data files itself by path, so a file it can't reach
    // must end the run. The output folder may not be left with a t.c that fails to assemble later.
    child_result assembled =
        run_embed({"--files", "--asm", "t", path("out2"), path("tree"), path("tree")});
    EXPECT_EQ(assembled.status, 1);
    EXPECT_EQ(assembled.standard_error,
              "carray-embed: can't name data file " + deep +
                  " to the assembler: its path is longer than PATH_MAX (4096 bytes)\n");
    EXPECT_FALSE(file_exists(path("out2/t.c")));
}

// The lookups read no byte past a stored path, whatever the key holds past its end; a program
// built with AddressSanitizer sees every read.
TEST_F(FileTableByHand, FindNReadsNothingPastAStoredPath) {
    // In path order `a` is t_files[0], `a.txt` is t_files[1] and `b` is t_files[2], which the
    // program's pointer comparisons rely on. `a` begins `a.txt`, so a lookup that stopped at the
    // shorter length would confuse the two.
    edit_file(path("tree/a"), "a");
    edit_file(path("tree/a.txt"), "a.txt");
    edit_file(path("tree/b"), "b");
    ASSERT_EQ(run_embed({"--files", "t", path("out/carray"), path("tree"), path("tree")}).status,
              0);
    // Each answer is 1 when it is right. A key of "a" and a NUL with length 2 must not match the
    // stored `a`, although the byte after that path is zero as well. "a.txtx" with length 5 must
    // match a.txt, and "a.t" with length 3 is just the start of a path and finds nothing.
    write_file(path("main.c"), R"(#include "carray/t.h"
#include <stdio.h>
int main(void) {
    printf("%d %d %d %d %d %d\n", t_find_n("a\0", 2) == NULL, t_find_n("a.txt\0", 6) == NULL,
           t_find_n("a\0\0\0", 4) == NULL, t_find_n("a.txtx", 5) == &t_files[1],
           t_find_n("b\0", 1) == &t_files[2], t_find_n("a.t", 3) == NULL);
    return 0;
}
)");
    // t.c is compiled with the sanitizer along with main.c, since the reads to watch are inside
    // the lookups. A read outside an object ends the program with a report and a status other than
    // 0, so the status below is as much a result as the printed line.
    child_result compiled =
        run_child("/usr/bin/gcc",
                  {"gcc", "-fsanitize=address", "-fno-omit-frame-pointer", "-g", "-I" + path("out"),
                   path("main.c"), path("out/carray/t.c"), "-o", path("app")});
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    child_result ran = run_child(path("app"), {"app"});
    EXPECT_EQ(ran.status, 0) << ran.standard_error;
    EXPECT_EQ(ran.standard_output, "1 1 1 1 1 1\n") << ran.standard_error;
}

// Paths of up to 400 bytes in a table and an array by the assembly route compile as strict C89,
// whose compilers take string literals of up to 509 characters.
TEST_F(FileTableByHand, LongPathsCompileAsStrictC89) {
    // Fills the path up to exactly 400 bytes whatever the length of the test's folder: if `folder`
    // has 230 bytes, 400 - 230 - 1 = 169 letters follow the slash. `folder` must stay shorter than
    // 399 bytes, or the unsigned subtraction would wrap.
    const std::string folder = path("tree/" + std::string(200, 'd'));
    const std::string file = folder + "/" + std::string(400 - folder.size() - 1, 'f');
    ASSERT_EQ(file.size(), 400u);
    edit_file(file, "long path");
    edit_file(folder + "/short", "short");
    ASSERT_EQ(run_embed({"--files", "--asm", "--align", "16", "t", path("out/carray"), path("tree"),
                         path("tree")})
                  .status,
              0);
    // Embeds the same long file as a single array, without --files, where the data file comes
    // first, then the array's name and the output folder. The sources of both forms are compiled
    // below.
    ASSERT_EQ(run_embed({"--asm", "--nul", file, "blob", path("out/carray")}).status, 0);
    for (const char *compiler : {"gcc", "clang"}) {
        if (!file_exists(std::string("/usr/bin/") + compiler)) {
            continue;
        }
        for (const char *source : {"out/carray/t.c", "out/carray/blob.c"}) {
            // Compiles to an object and links nothing, since the question is whether the compiler
            // takes the text. -pedantic warns of literals over C89's 509 characters, and -Werror
            // makes that a failure.
            child_result compiled =
                run_child(std::string("/usr/bin/") + compiler,
                          {compiler, "-std=c89", "-pedantic", "-Wall", "-Werror",
                           "-I" + path("out"), "-c", path(source), "-o", path("object.o")});
            EXPECT_EQ(compiled.status, 0) << compiler << " " << source << compiled.standard_error;
        }
    }
}

} // namespace

namespace {

// carray_embed_files in a consumer project, built for real: a DIRECTORY with an EXCLUDE and a
// PREFIX, and FILES under a BASE_DIR, through both generators and routes.
struct table_build_case {
    // One way to configure the consumer: the generator as CMake names it, and cache entries as
    // NAME=VALUE, to which configure_consumer adds the -D.
    const char *label;
    const char *generator;
    std::vector<std::string> cache;
};

void PrintTo(const table_build_case &c, std::ostream *stream) {
    *stream << c.label;
}

// Prints a file's data with %s, which works because one zero byte follows each file; the test
// files hold no zero byte of their own. docs_list is given "docs" without a slash, where
// lookup_program gives its folder as "css/": both spellings must list the folder.
const char table_program[] = R"(#include "carray/web.h"
#include "carray/docs.h"
#include <stdio.h>
int main(void) {
    size_t i, n;
    for (i = 0; i < web_count; ++i) {
        printf("%s %u %s\n", carray_file_path(&web_files[i]),
               (unsigned)carray_file_size(&web_files[i]),
               (const char *)carray_file_data(&web_files[i]));
    }
    docs_list("docs", &n);
    printf("docs %u %s\n", (unsigned)n, docs_find("docs/sub/b.txt") ? "found" : "missing");
    return 0;
}
)";

// Whether the case's generator can't run here: a Ninja one without ninja.
bool lacks_its_generator(const table_build_case &c) {
    // Comparing the first five characters covers both "Ninja" and "Ninja Multi-Config". Makefiles
    // cases are never held back here.
    return std::string(c.generator).compare(0, 5, "Ninja") == 0 &&
           std::string(NINJA_PROGRAM).empty();
}

// Whether the case has carray-embed look at a table's files on every build, in place of the
// build tool.
bool checks_its_files(const table_build_case &c) {
    // Looks for a cache entry that sets this variable, whatever its number:
    // CARRAY_EMBED_CHECK_FILES_FROM=1 answers true and CARRAY_EMBED_TEXT=ON false. The tests use
    // the answer to decide whether an idle build should still say "Embedding".
    const std::string count = "CARRAY_EMBED_CHECK_FILES_FROM=";
    return std::find_if(c.cache.begin(), c.cache.end(), [&count](const std::string &setting) {
               return setting.compare(0, count.size(), count) == 0;
           }) != c.cache.end();
}

// Configures the consumer project in `consumer` into `build` with the case's generator and
// cache settings.
child_result configure_consumer(const std::string &consumer, const std::string &build,
                                const table_build_case &c) {
    // Names the make program outright, so the case's generator uses the one the tests found. The
    // result is returned unchecked; both fixtures' SetUp assert on it.
    std::vector<std::string> configure = {"-S",
                                          consumer,
                                          "-B",
                                          build,
                                          "-G",
                                          c.generator,
                                          "-DCMAKE_MAKE_PROGRAM=" + make_program_for(c.generator)};
    for (const std::string &setting : c.cache) {
        configure.push_back("-D" + setting);
    }
    return run_cmake(configure);
}

// Builds a consumer project with two tables through one generator and set of cache entries. SetUp
// writes and configures it and builds nothing, so a test sees the first build too; after each
// change the tests build, run the program and call expect_no_work.
class TableBuild : public ConsumerBuildTest,
                   public ::testing::WithParamInterface<table_build_case> {
  protected:
    void SetUp() override {
        ConsumerBuildTest::SetUp();
        if (lacks_its_generator(GetParam())) {
            GTEST_SKIP() << "ninja not found";
        }
        // The two tables cover both ways to name files. `web` walks site, so its paths start below
        // site and get static/ in front, while `docs` has the project's folder as its base, so its
        // paths keep docs/.
        edit_file(
            path("consumer/CMakeLists.txt"),
            consumer_project() +
                "carray_embed_files(app web DIRECTORY site EXCLUDE \"*.map\" PREFIX static/)\n"
                "carray_embed_files(app docs BASE_DIR . FILES docs/a.txt docs/sub/b.txt)\n");
        edit_file(path("consumer/main.c"), table_program);
        edit_file(path("consumer/site/index.html"), "hello");
        edit_file(path("consumer/site/css/site.css"), "body");
        edit_file(path("consumer/site/css/site.css.map"), "{}");
        edit_file(path("consumer/docs/a.txt"), "a");
        edit_file(path("consumer/docs/sub/b.txt"), "b");
        child_result configured = configure_consumer(path("consumer"), path("build"), GetParam());
        ASSERT_EQ(configured.status, 0) << configured.standard_error;
    }

    // A build with nothing changed runs no step and compiles nothing; where carray-embed looks
    // at the files itself, its steps run and write nothing new.
    void expect_no_work() {
        // "Embedding" must appear exactly when the case checks its files itself, so a step that
        // fails to run there is an error just as a needless one elsewhere is. Compiling and
        // linking must stay away in both kinds.
        const std::string again = build_consumer();
        EXPECT_EQ(contains(again, "Embedding"), checks_its_files(GetParam())) << again;
        EXPECT_FALSE(contains(again, "Building")) << again;
        EXPECT_FALSE(contains(again, "Linking")) << again;
    }
};

// Follows one build folder through adding, removing, touching and editing a file and then losing a
// generated one. The order matters, as each stage starts from the state the last one left, and
// expect_no_work between them shows that a change is dealt with once and then over.
TEST_P(TableBuild, FollowsTheFilesAndRunsNothingMore) {
    build_consumer();
    EXPECT_EQ(run_app(), "static/css/site.css 4 body\nstatic/index.html 5 hello\ndocs 2 found\n");
    expect_no_work();

    // A new file in a walked folder is named nowhere in the project, so no recorded dependency can
    // announce it; the build has to notice that the folder's contents changed. css/new.css sorts
    // before css/site.css in the output.
    edit_file(path("consumer/site/css/new.css"), "new");
    std::string added = build_consumer();
    EXPECT_TRUE(contains(added, "Embedding the files of table web")) << added;
    EXPECT_EQ(run_app(), "static/css/new.css 3 new\nstatic/css/site.css 4 body\n"
                         "static/index.html 5 hello\ndocs 2 found\n");
    expect_no_work();

    ASSERT_EQ(unlink(path("consumer/site/css/new.css").c_str()), 0);
    build_consumer();
    EXPECT_EQ(run_app(), "static/css/site.css 4 body\nstatic/index.html 5 hello\ndocs 2 found\n");
    expect_no_work();

    // A touch embeds nothing new; an edit recompiles the table and not the program's source.
    edit_file(path("consumer/site/index.html"), "hello");
    // The file was written again with the bytes it already had. This build may run the table's
    // step, and its output isn't checked; what counts is that the next one finds nothing left to
    // do.
    build_consumer();
    expect_no_work();
    // HELLO is as long as hello, so neither size nor path changes and the bytes alone must be
    // enough to compile the table again. The program's source includes only the header, whose text
    // stays the same, so main.c.o must not be named.
    edit_file(path("consumer/site/index.html"), "HELLO");
    std::string edited = build_consumer();
    EXPECT_TRUE(contains(edited, "web.c.o")) << edited;
    EXPECT_FALSE(contains(edited, "main.c.o")) << edited;
    EXPECT_EQ(run_app(), "static/css/site.css 4 body\nstatic/index.html 5 HELLO\ndocs 2 found\n");
    expect_no_work();

    // A deleted generated file is made again.
    ASSERT_EQ(unlink(path("build/carray_embed/app/carray/web.h").c_str()), 0);
    // The missing header must count as an output of the step, or the build would think itself up
    // to date while main.c's include is gone.
    build_consumer();
    EXPECT_TRUE(file_exists(path("build/carray_embed/app/carray/web.h")));
    expect_no_work();
}

// The table's listing target prints what the built table holds, a line a file, and the file
// its EXCLUDE leaves out with the glob; it makes no table, so it answers before any build.
TEST_P(TableBuild, ListingTargetPrintsWhatTheTableHolds) {
    // The target is one command, the same for every compiler and route: each generator once.
    const std::string label = GetParam().label;
    // The label is held as a std::string, because comparing two char pointers would compare
    // addresses and not text.
    if (label != "ninja" && label != "ninja_multi_config" && label != "makefiles") {
        GTEST_SKIP() << "the listing is the same command for " << label;
    }
    // Runs the target app_web_list, named after the program and the table. It uses EXPECT because
    // the lambda returns the text; on a failure the caller still gets what was printed.
    const auto listing = [&] {
        const child_result listed =
            run_cmake({"--build", path("build"), "--target", "app_web_list"});
        EXPECT_EQ(listed.status, 0) << listed.standard_output << listed.standard_error;
        return listed.standard_output;
    };
    const std::string before = listing();
    EXPECT_FALSE(file_exists(path("build/carray_embed/app/carray/web.c")));
    // Columns are parted by tabs: path, size, media type and stored codings, with - for none. A
    // file left out has - in place of its path, then where it lies and the reason. Its path is
    // site/css/site.css.map, without static/, as it never got a path in the table.
    for (const char *line : {"static/css/site.css\t4\ttext/css; charset=utf-8\t-\n",
                             "static/index.html\t5\ttext/html; charset=utf-8\t-\n",
                             "-\tsite/css/site.css.map\texcluded by *.map\n"}) {
        EXPECT_TRUE(contains(before, line)) << line << " is not in:\n" << before;
    }
    build_consumer();
    std::string files;
    // Rebuilds the listing's lines from the table as compiled. They are looked for as one block,
    // so the order has to agree and no other line may stand between two of them.
    for (const table_entry &entry : table_entries(path("build/carray_embed/app/carray"), "web")) {
        files += entry.path + "\t" + std::to_string(entry.bytes.size()) + "\t" + entry.media_type +
                 "\t-\n";
    }
    EXPECT_TRUE(contains(listing(), files)) << files;
}

// Names that Ninja's depfile reader, CMake's depfile handling, a CMake list or Make would read
// otherwise: the build takes them all, a build after it does nothing, and an edit in place of
// any of them reaches the next build, then nothing more.
TEST_P(TableBuild, TakesOddNamesAndFollowsTheirEdits) {
    std::vector<std::string> names = {
        "semi;colon.txt", "it's.txt",   "a&b.txt",   "#h$x.txt",      "sp ace.txt",
        "col:on=1.txt",   "par(1).txt", "br[1].txt", "q\"uote.txt",   "back\\slash.txt",
        "tab\t.txt",      "star*.txt",  "pct%.txt",  "caret^|<>.txt", "new\nline.txt",
        "foo:",           "x#y.txt",    "d$r.txt",   "b\\s.txt"};
    // CMake's Makefiles refuse a line feed, a quote and a backslash, whose glob they can't check,
    // unless carray-embed looks at the files itself.
    const bool makefiles =
        GetParam().generator == std::string("Unix Makefiles") && !checks_its_files(GetParam());
    // Four of the nineteen names hold a line feed, a quote or a backslash and go, which leaves
    // fifteen for plain Makefiles. remove_if only moves the kept names forward; erase then cuts
    // off the rest.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [makefiles](const std::string &name) {
                                   return makefiles &&
                                          name.find_first_of("\n\"\\") != std::string::npos;
                               }),
                names.end());
    for (const std::string &name : names) {
        edit_file(path("consumer/site/odd/" + name), "odd");
    }
    const std::string built = build_consumer();
    EXPECT_TRUE(contains(built, "Embedding the files of table web")) << built;
    const std::string report = run_app();
    // The report is searched for each name in turn, so a failure says which name was lost or
    // altered on its way through CMake, the build tool and the table.
    for (const std::string &name : names) {
        EXPECT_TRUE(contains(report, "static/odd/" + name + " 3 odd\n")) << name << "\n" << report;
    }
    expect_no_work();
    // A second idle build shows what the first can't: that the first left nothing behind, such as
    // a file's time or a record, that would make work due again.
    expect_no_work();
    // Edits one file for each build. If all were changed together, one name whose dependency was
    // read properly would start the step and hide the others that are no longer followed. The new
    // text is as long as the old, so the bytes themselves must be noticed.
    for (const std::string &name : names) {
        edit_file(path("consumer/site/odd/" + name), "new");
        const std::string edited = build_consumer();
        EXPECT_TRUE(contains(edited, "Embedding the files of table web")) << name << "\n" << edited;
        EXPECT_TRUE(contains(run_app(), "static/odd/" + name + " 3 new\n")) << name;
    }
    expect_no_work();
    // An ordinary file beside the odd ones must still be followed, which a depfile that one odd
    // name had spoilt would not manage.
    edit_file(path("consumer/site/index.html"), "HELLO");
    const std::string edited = build_consumer();
    EXPECT_TRUE(contains(edited, "Embedding the files of table web")) << edited;
    EXPECT_TRUE(contains(run_app(), "static/index.html 5 HELLO\n"));
    expect_no_work();
}

// CARRAY_EMBED_TEXT=ON takes the text route and CARRAY_EMBED_CHECK_FILES_FROM=1 makes
// checks_its_files true, which changes what expect_no_work looks for. The two LTO cases put the
// same tests through link-time optimization, with GCC and with clang's ThinLTO and lld.
INSTANTIATE_TEST_SUITE_P(
    Generators, TableBuild,
    ::testing::Values(
        table_build_case{"ninja", "Ninja", {}},
        table_build_case{"ninja_multi_config", "Ninja Multi-Config", {}},
        table_build_case{"makefiles", "Unix Makefiles", {}},
        table_build_case{"ninja_text", "Ninja", {"CARRAY_EMBED_TEXT=ON"}},
        table_build_case{"ninja_checked", "Ninja", {"CARRAY_EMBED_CHECK_FILES_FROM=1"}},
        table_build_case{
            "makefiles_checked", "Unix Makefiles", {"CARRAY_EMBED_CHECK_FILES_FROM=1"}},
        table_build_case{
            "makefiles_gcc_lto", "Unix Makefiles", {"CMAKE_INTERPROCEDURAL_OPTIMIZATION=ON"}},
        table_build_case{"ninja_clang_thin_lto_lld",
                         "Ninja",
                         {"CMAKE_C_COMPILER=clang", "CMAKE_C_FLAGS=-flto=thin",
                          "CMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -flto=thin"}}),
    case_label());

// A table in parts: an edit compiles the part that holds the file, and the index only when a
// length changes or a path comes or goes; the lookups never again.
class TableInParts : public ConsumerBuildTest,
                     public ::testing::WithParamInterface<table_build_case> {
  protected:
    // Sets up twelve files of three bytes each in four parts. It is a fixture of its own because
    // the tests count compiled sources, which needs a project with a single table.
    void SetUp() override {
        ConsumerBuildTest::SetUp();
        if (lacks_its_generator(GetParam())) {
            GTEST_SKIP() << "ninja not found";
        }
        edit_file(path("consumer/CMakeLists.txt"),
                  consumer_project() + "carray_embed_files(app web DIRECTORY site PARTS 4)\n");
        // Beyond printing the data, the program looks each path up again and compares pointers:
        // "found" means that the lookups and the index, which are separate sources here, agree on
        // the very same entry.
        edit_file(path("consumer/main.c"), R"(#include "carray/web.h"
#include <stdio.h>
int main(void) {
    size_t i;
    for (i = 0; i < web_count; ++i) {
        const struct carray_file *file = &web_files[i];
        printf("%s %s %s\n", carray_file_path(file), (const char *)carray_file_data(file),
               web_find(carray_file_path(file)) == file ? "found" : "lost");
    }
    return 0;
}
)");
        for (int i = 0; i < 12; ++i) {
            edit_file(path("consumer/site/f" + std::to_string(i) + ".txt"), "old");
        }
        child_result configured = configure_consumer(path("consumer"), path("build"), GetParam());
        ASSERT_EQ(configured.status, 0) << configured.standard_error;
    }

    // What the program prints when every file but those of `changed` holds "old".
    static std::string report(const std::map<std::string, std::string> &changed) {
        // Starts from the twelve original files and puts `changed` over them, so a name can be
        // altered, added or, with an empty text, taken out. The map sorts f10.txt and f11.txt
        // before f2.txt, which is the table's order as well.
        std::map<std::string, std::string> files;
        for (int i = 0; i < 12; ++i) {
            files["f" + std::to_string(i) + ".txt"] = "old";
        }
        for (const auto &file : changed) {
            files[file.first] = file.second;
        }
        std::string text;
        for (const auto &file : files) {
            // An empty text means the file was deleted: report({{"f0.txt", ""}}) gives eleven
            // lines, without f0.txt.
            if (!file.second.empty()) {
                text += file.first + " " + file.second + " found\n";
            }
        }
        return text;
    }

    // How many of the table's sources the build's output says it compiled, by kind.
    static size_t compiled(const std::string &output, const std::string &source) {
        // Counts how often `source` occurs in the build's output, on the understanding that a
        // compile step names its object once. "web.part" counts the parts together, as web.part1.c
        // and its like share that beginning; "web.c.o" counts the index alone.
        size_t count = 0;
        for (size_t at = output.find(source); at != std::string::npos;
             at = output.find(source, at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_P(TableInParts, AnEditCompilesItsPartAlone) {
    const std::string first = build_consumer();
    EXPECT_EQ(compiled(first, "web.part"), 4u) << first;
    EXPECT_EQ(run_app(), report({}));

    // "new" is as long as "old", so the index, which holds lengths, comes out the same and needs
    // no compile: one part and nothing else.
    edit_file(path("consumer/site/f5.txt"), "new");
    const std::string same_length = build_consumer();
    EXPECT_EQ(compiled(same_length, "web.part"), 1u) << same_length;
    EXPECT_EQ(compiled(same_length, "web.c.o"), 0u) << same_length;
    EXPECT_EQ(compiled(same_length, "web.lookups"), 0u) << same_length;
    EXPECT_FALSE(contains(same_length, "main.c.o")) << same_length;
    EXPECT_EQ(run_app(), report({{"f5.txt", "new"}}));

    // From three bytes to six: the part with the bytes is compiled and so is the index with the
    // new length, but still no other part.
    edit_file(path("consumer/site/f5.txt"), "longer");
    const std::string longer = build_consumer();
    EXPECT_EQ(compiled(longer, "web.part"), 1u) << longer;
    EXPECT_EQ(compiled(longer, "web.c.o"), 1u) << longer;
    EXPECT_EQ(compiled(longer, "web.lookups"), 0u) << longer;
    EXPECT_EQ(run_app(), report({{"f5.txt", "longer"}}));

    // Adds and deletes at once, which changes the paths while the total stays at twelve. How many
    // parts are compiled isn't checked here, just that the lookups aren't and that the program
    // finds the new set.
    edit_file(path("consumer/site/g.txt"), "added");
    ASSERT_EQ(unlink(path("consumer/site/f0.txt").c_str()), 0);
    const std::string moved = build_consumer();
    EXPECT_EQ(compiled(moved, "web.lookups"), 0u) << moved;
    EXPECT_EQ(run_app(), report({{"f5.txt", "longer"}, {"g.txt", "added"}, {"f0.txt", ""}}));
    const std::string again = build_consumer();
    EXPECT_FALSE(contains(again, "Building")) << again;
    // Where carray-embed looks at the files, its step runs on every build, and a file that
    // came needs no configure, with any generator.
    const bool checked = checks_its_files(GetParam());
    // These three lines read as "if checked, then": for the other generators the conditions hold
    // whatever the output says. With checking on, the step must run even in an idle build, and a
    // new file must not have made CMake configure again.
    EXPECT_TRUE(!checked || contains(again, "Embedding the files of table web")) << again;
    EXPECT_FALSE(checked && contains(moved, "Re-running CMake")) << moved;
    EXPECT_FALSE(checked && contains(moved, "GLOB mismatch")) << moved;
}

// Without PARTS, a table gets one part for each thousand files it holds when CMake configures.
using TableParts = TemporaryDirectoryTest;

// Only configures, since the number of parts is settled then and can be read from the rules CMake
// writes. Parts are numbered from 0: 2500 files make two parts, so large.part1.c must be there and
// large.part2.c must not. The table with one file has no part source at all.
TEST_F(TableParts, FollowTheFilesAtTheConfigure) {
    edit_file(path("consumer/CMakeLists.txt"),
              consumer_project() + "carray_embed_files(app small DIRECTORY few)\n"
                                   "carray_embed_files(app large DIRECTORY many)\n");
    edit_file(path("consumer/main.c"), "int main(void) { return 0; }\n");
    edit_file(path("consumer/few/a.txt"), "a");
    std::filesystem::create_directories(path("consumer/many"));
    for (int i = 0; i < 2500; ++i) {
        // The files are empty because their number alone decides the parts, and nothing is built
        // from them.
        write_file(path("consumer/many/f" + std::to_string(i)), "");
    }
    child_result configured = run_cmake({"-S", path("consumer"), "-B", path("build")});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    const std::string rules =
        read_file(path("build/CMakeFiles/carray_embed_files-app-large.dir/build.make"));
    EXPECT_TRUE(contains(rules, "large.part1.c")) << rules;
    EXPECT_FALSE(contains(rules, "large.part2.c")) << rules;
    const std::string small =
        read_file(path("build/CMakeFiles/carray_embed_files-app-small.dir/build.make"));
    EXPECT_TRUE(contains(small, "small.c")) << small;
    EXPECT_FALSE(contains(small, "small.part")) << small;
}

// Under Makefiles a large tree's files reach the table's step through stamps of a few hundred
// files each, since GNU Make takes a time in the square of one target's prerequisites: an edit
// of any of them is followed, a build after it does nothing, and a file that comes is taken.
// The tests' own carray-embed runs the steps, so that the build compiles none of its own.
TEST_F(TableParts, MakefilesFollowEveryFileOfALargeTree) {
    if (make_program_for("Unix Makefiles").empty()) {
        GTEST_SKIP() << "make not found";
    }
    // EXCLUDE_FROM_ALL keeps carray's own targets out of the default build, and
    // CARRAY_EMBED_EXECUTABLE below names the program that the steps run instead of one built
    // here.
    edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.20)\n"
                                               "project(consumer LANGUAGES C)\n"
                                               "add_subdirectory(\"" +
                                                   source_dir +
                                                   "\" carray EXCLUDE_FROM_ALL)\n"
                                                   "add_executable(app main.c)\n"
                                                   "carray_embed_files(app many DIRECTORY many)\n");
    // Prints the table's count and one file's text, so a lookup also shows whether files came or
    // went. It returns argc, which isn't 0, so look_up reads what it prints and not its status.
    edit_file(path("consumer/main.c"), R"(#include "carray/many.h"
#include <stdio.h>
int main(int argc, char **argv) {
    const struct carray_file *file = many_find(argv[1]);
    printf("%lu %s\n", (unsigned long)many_count,
           file != NULL ? (const char *)carray_file_data(file) : "none");
    return argc;
}
)");
    std::filesystem::create_directories(path("consumer/many"));
    for (int i = 0; i < 700; ++i) {
        write_file(path("consumer/many/f" + std::to_string(i)), "old");
    }
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", "Unix Makefiles",
                   "-DCMAKE_MAKE_PROGRAM=" + make_program_for("Unix Makefiles"),
                   "-DCARRAY_EMBED_EXECUTABLE=" CARRAY_EMBED_BINARY});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    // A stamp numbered 2 shows that the 700 files really are spread over several stamps. Without
    // this check the edits below could pass with every file a direct prerequisite of the table's
    // step.
    EXPECT_TRUE(contains(
        read_file(path("build/CMakeFiles/carray_embed_files-app-many-stamp.dir/build.make")),
        "many.files2.stamp"));
    build(path("build"));
    auto look_up = [this](const std::string &name) {
        return run_child(path("build/app"), {"app", name}).standard_output;
    };
    EXPECT_EQ(look_up("f0"), "700 old\n");
    // Takes names from the start, the middle and the end of the numbering, so that the edits
    // aren't all near one another. Each is followed by an idle build: a stamp that stayed out of
    // date would run the step again there.
    for (const char *name : {"f0", "f350", "f699"}) {
        edit_file(path("consumer/many/") + name, "new");
        child_result edited;
        build(path("build"), &edited);
        EXPECT_TRUE(contains(edited.standard_output, "Embedding the files of table many"))
            << name << edited.standard_output;
        EXPECT_EQ(look_up(name), "700 new\n") << name;
        child_result again;
        build(path("build"), &again);
        EXPECT_FALSE(contains(again.standard_output, "Embedding")) << name << again.standard_output;
    }
    // The new file belongs to no stamp yet, so the build has to find it by looking at the folder;
    // the count rises from 700 to 701.
    edit_file(path("consumer/many/g"), "came");
    build(path("build"));
    EXPECT_EQ(look_up("g"), "701 came\n");
}

INSTANTIATE_TEST_SUITE_P(
    Generators, TableInParts,
    ::testing::Values(
        table_build_case{"ninja", "Ninja", {}}, table_build_case{"makefiles", "Unix Makefiles", {}},
        table_build_case{"ninja_text", "Ninja", {"CARRAY_EMBED_TEXT=ON"}},
        table_build_case{"ninja_checked", "Ninja", {"CARRAY_EMBED_CHECK_FILES_FROM=1"}},
        table_build_case{
            "makefiles_checked", "Unix Makefiles", {"CARRAY_EMBED_CHECK_FILES_FROM=1"}}),
    case_label());

// A library whose table is PUBLIC hands the table's header to what links it.
using TablePublic = TemporaryDirectoryTest;

// The program never calls carray_embed_files itself. It gets the folder of carray/web.h through
// target_link_libraries alone, which works because the table is PUBLIC. Exit status 0 means one
// file, found by its path, with the three bytes of "abc".
TEST_F(TablePublic, HeaderReachesTheTargetsThatLink) {
    edit_file(path("consumer/CMakeLists.txt"), "cmake_minimum_required(VERSION 3.20)\n"
                                               "project(consumer LANGUAGES C)\n"
                                               "add_subdirectory(\"" +
                                                   source_dir +
                                                   "\" carray)\n"
                                                   "add_library(assets STATIC)\n"
                                                   "carray_embed_files(assets web FILES a.txt "
                                                   "PUBLIC)\n"
                                                   "add_executable(app main.c)\n"
                                                   "target_link_libraries(app PRIVATE assets)\n");
    edit_file(path("consumer/a.txt"), "abc");
    edit_file(path("consumer/main.c"), "#include \"carray/web.h\"\n"
                                       "int main(void) {\n"
                                       "    return web_count == 1 && "
                                       "carray_file_size(web_find(\"a.txt\")) == 3 ? 0 : 1;\n"
                                       "}\n");
    child_result configured = run_cmake({"-S", path("consumer"), "-B", path("build")});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    EXPECT_EQ(run_child(path("build/app"), {"app"}).status, 0);
}

// A link that leaves the tree, in a walked DIRECTORY or on the way to it, stops the configure
// where it globs the tree (Makefiles), or else the build, in the same words, naming it; the
// same table with FOLLOW_LINKS takes the bytes it leads to.
struct table_links_case {
    // `configure_refuses` tells at which step the refusal is due, and `link` and `target` are
    // given below the test's folder because the message names both by their full paths.
    const char *label;
    const char *generator;
    const char *directory; // site, which holds a link to secret.txt, or linked, a link to private/
    bool configure_refuses;
    std::string link; // the link named, and where it leads, below the test's folder
    std::string target;
};

void PrintTo(const table_links_case &c, std::ostream *stream) {
    *stream << c.label;
}

class TableLinks : public TemporaryDirectoryTest,
                   public ::testing::WithParamInterface<table_links_case> {};

// Configures twice in one build folder. The first time FOLLOW is unset, so ${FOLLOW} expands to
// nothing and the link is refused; the second time it holds FOLLOW_LINKS, and the table must build
// and run without the folder being cleared.
TEST_P(TableLinks, LeavingTheTreeNeedsFollowLinks) {
    const table_links_case &c = GetParam();
    // carray-embed as built for the tests, so that the consumer builds only its own program.
    const std::string project = "cmake_minimum_required(VERSION 3.20)\n"
                                "project(consumer LANGUAGES C)\n"
                                "add_subdirectory(\"" +
                                source_dir +
                                "\" carray EXCLUDE_FROM_ALL)\n"
                                "add_executable(app main.c)\n"
                                "carray_embed_files(app web DIRECTORY " +
                                c.directory + " ${FOLLOW})\n";
    edit_file(path("consumer/CMakeLists.txt"), project);
    edit_file(path("consumer/site/own.txt"), "own");
    edit_file(path("secret.txt"), "secret");
    edit_file(path("private/key.txt"), "secret");
    // Both links are made for each case, though its DIRECTORY reaches one of them. Either way the
    // table holds a key.txt with the six bytes of "secret", so one program can check both cases.
    ASSERT_EQ(symlink(path("secret.txt").c_str(), path("consumer/site/key.txt").c_str()), 0);
    ASSERT_EQ(symlink(path("private").c_str(), path("consumer/linked").c_str()), 0);
    edit_file(path("consumer/main.c"),
              "#include \"carray/web.h\"\n"
              "int main(void) {\n"
              "    return carray_file_size(web_find(\"key.txt\")) == 6 ? 0 : 1;\n"
              "}\n");
    const std::vector<std::string> configure = {"-S",
                                                path("consumer"),
                                                "-B",
                                                path("build"),
                                                "-G",
                                                c.generator,
                                                "-DCARRAY_EMBED_EXECUTABLE=" CARRAY_EMBED_BINARY};
    const std::string words = "link " + path(c.link) + " leads to " + path(c.target) +
                              ", outside the table's folders: give FOLLOW_LINKS (--follow-links) "
                              "to take the files that links lead to wherever they are";
    child_result configured = run_cmake(configure);
    // CMake wraps its error text to a width, so line breaks can fall inside the sentence; folding
    // the blanks lets it be compared as written. In the other branch the words come from
    // carray-embed during the build, and both streams are searched because the build tool chooses
    // where a step's output goes.
    if (c.configure_refuses) {
        EXPECT_NE(configured.status, 0);
        EXPECT_TRUE(
            contains(single_spaced(configured.standard_error), "carray_embed_files: " + words))
            << configured.standard_error;
    } else {
        ASSERT_EQ(configured.status, 0) << configured.standard_error;
        child_result refused = run_cmake({"--build", path("build")});
        EXPECT_NE(refused.status, 0);
        EXPECT_TRUE(
            contains(refused.standard_output + refused.standard_error, "carray-embed: " + words))
            << refused.standard_output << refused.standard_error;
    }
    std::vector<std::string> followed_configure = configure;
    followed_configure.push_back("-DFOLLOW=FOLLOW_LINKS");
    child_result followed = run_cmake(followed_configure);
    ASSERT_EQ(followed.status, 0) << followed.standard_error;
    build(path("build"));
    EXPECT_EQ(run_child(path("build/app"), {"app"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Generators, TableLinks,
    ::testing::Values(table_links_case{"makefiles_link_in_the_tree", "Unix Makefiles", "site", true,
                                       "consumer/site/key.txt", "secret.txt"},
                      table_links_case{"makefiles_directory_is_a_link", "Unix Makefiles", "linked",
                                       true, "consumer/linked", "private"},
                      table_links_case{"ninja_link_in_the_tree", "Ninja", "site", false,
                                       "consumer/site/key.txt", "secret.txt"},
                      table_links_case{"ninja_directory_is_a_link", "Ninja", "linked", false,
                                       "consumer/linked", "private"}),
    case_label());

// `calls` is CMake code and may hold several commands, as the cases with two tables or a variable
// set beforehand need. `message` is a part of the output and not the whole.
struct table_misuse_case {
    const char *label;
    const char *calls;   // after add_executable(app main.c)
    const char *message; // in the configure's messages, blanks folded
};

void PrintTo(const table_misuse_case &c, std::ostream *stream) {
    *stream << c.label;
}

class TableMisuse : public TemporaryDirectoryTest,
                    public ::testing::WithParamInterface<table_misuse_case> {};

TEST_P(TableMisuse, StopsTheConfigureWithAClearMessage) {
    // Writes a second a.txt into the build folder at configure time. The same_path case needs two
    // different files whose paths in the table come out equal.
    edit_file(path("consumer/CMakeLists.txt"), consumer_project() +
                                                   "file(WRITE ${CMAKE_BINARY_DIR}/a.txt made)\n" +
                                                   GetParam().calls + "\n");
    edit_file(path("consumer/main.c"), "int main(void) { return 0; }\n");
    // These files let most cases fail for their own reason: a.txt, d/f.txt and outside.txt exist,
    // so a message about a missing file can't come first.
    edit_file(path("consumer/a.txt"), "a");
    edit_file(path("consumer/d/f.txt"), "f");
    edit_file(path("outside.txt"), "o");
    child_result configured = run_cmake({"-S", path("consumer"), "-B", path("build")});
    EXPECT_NE(configured.status, 0);
    EXPECT_TRUE(contains(single_spaced(configured.standard_error), GetParam().message))
        << configured.standard_error;
}

// Some cases turn on a derived name or value. An array called web_files clashes with table `web`
// because the table's index has that symbol. ALIGN 24 is within 1 to 4096 but is no power of two.
// The codings cases set the global property that lists what carray-embed can store, so they don't
// depend on the libraries this machine has.
INSTANTIATE_TEST_SUITE_P(
    Calls, TableMisuse,
    ::testing::Values(
        table_misuse_case{"unknown_argument", "carray_embed_files(app web FAST)",
                          "carray_embed_files: unknown argument 'FAST' for table 'web' of "
                          "target 'app'"},
        table_misuse_case{"misspelled_keyword_in_a_list",
                          "carray_embed_files(app web DIRECTORY d EXLCUDE \"*.txt\")",
                          "unknown keyword 'EXLCUDE' of carray_embed_files; did you mean "
                          "EXCLUDE?"},
        table_misuse_case{"misspelled_keyword_alone", "carray_embed_files(app web FILE a.txt)",
                          "unknown keyword 'FILE' of carray_embed_files; did you mean FILES?"},
        table_misuse_case{"keyword_in_lower_case",
                          "carray_embed_files(app web DIRECTORY d exclude \"*.txt\")",
                          "unknown keyword 'exclude' of carray_embed_files; did you mean "
                          "EXCLUDE?"},
        table_misuse_case{"plural_of_a_keyword", "carray_embed_files(app web DIRECTORIES d)",
                          "unknown keyword 'DIRECTORIES' of carray_embed_files; did you mean "
                          "DIRECTORY?"},
        table_misuse_case{"singular_in_lower_case", "carray_embed_files(app web file a.txt)",
                          "unknown keyword 'file' of carray_embed_files; did you mean FILES?"},
        table_misuse_case{"too_few_arguments", "carray_embed_files(app)",
                          "carray_embed_files: too few arguments; usage: carray_embed_files("
                          "<target> <name> [BASE_DIR <dir>]"},
        table_misuse_case{"file_and_its_directory",
                          "carray_embed_files(app web BASE_DIR d FILES d/f.txt DIRECTORY d)",
                          "d/f.txt' of table 'web' of target 'app' is given twice: in FILES and "
                          "in DIRECTORY 'd', both as 'f.txt'"},
        table_misuse_case{"align_not_a_power_of_two",
                          "carray_embed_files(app web FILES a.txt ALIGN 24)",
                          "carray_embed_files: ALIGN '24' for table 'web' of target 'app' is not "
                          "a power of two from 1 to 4096"},
        table_misuse_case{"bad_name", "carray_embed_files(app linux FILES a.txt)",
                          "carray_embed_files: table name 'linux' of target 'app' is a macro"},
        table_misuse_case{"outside_the_base", "carray_embed_files(app web FILES ../outside.txt)",
                          "outside.txt' of table 'web' of target 'app' is outside its base "
                          "directory"},
        table_misuse_case{"file_twice", "carray_embed_files(app web FILES a.txt a.txt)",
                          "a.txt' is given twice for table 'web' of target 'app'"},
        table_misuse_case{"same_path",
                          "carray_embed_files(app web FILES a.txt ${CMAKE_BINARY_DIR}/a.txt)",
                          "of table 'web' of target 'app' have the same path 'a.txt'"},
        table_misuse_case{
            "table_after_array",
            "carray_embed(app web_files a.txt)\ncarray_embed_files(app web FILES a.txt)",
            "carray_embed_files: table 'web' of target 'app' clashes with array "
            "'web_files' of that target"},
        table_misuse_case{"array_after_table",
                          "carray_embed_files(app web FILES a.txt)\ncarray_embed(app web a.txt)",
                          "carray_embed: array name 'web' of target 'app' clashes with table "
                          "'web' of that target"},
        table_misuse_case{"table_twice",
                          "carray_embed_files(app web FILES a.txt)\n"
                          "carray_embed_files(app web FILES a.txt)",
                          "carray_embed_files: table name 'web' is used twice in target 'app'"},
        table_misuse_case{"missing_directory", "carray_embed_files(app web DIRECTORY absent)",
                          "carray_embed_files: directory 'absent' of table 'web' of target "
                          "'app' does not exist"},
        table_misuse_case{"directory_without_a_value", "carray_embed_files(app web DIRECTORY)",
                          "carray_embed_files: DIRECTORY of table 'web' of target 'app' has no "
                          "value"},
        table_misuse_case{"directory_of_an_unset_variable",
                          "carray_embed_files(app web DIRECTORY ${UNSET_VAR})",
                          "carray_embed_files: DIRECTORY of table 'web' of target 'app' has no "
                          "value"},
        table_misuse_case{"no_item", "carray_embed_files(app web)",
                          "carray_embed_files: table 'web' of target 'app' has no FILES and no "
                          "DIRECTORY to embed"},
        table_misuse_case{"base_that_is_a_file",
                          "carray_embed_files(app web BASE_DIR a.txt FILES a.txt)",
                          "carray_embed_files: BASE_DIR 'a.txt' of table 'web' of target 'app' "
                          "is not a directory"},
        table_misuse_case{"missing_file", "carray_embed_files(app web FILES absent.txt)",
                          "carray_embed_files: data file 'absent.txt' for table 'web' of target "
                          "'app' does not exist"},
        table_misuse_case{"check_count_no_number",
                          "set(CARRAY_EMBED_CHECK_FILES_FROM many)\n"
                          "carray_embed_files(app web FILES a.txt)",
                          "carray_embed_files: CARRAY_EMBED_CHECK_FILES_FROM 'many' is not a "
                          "count of files"},
        table_misuse_case{"no_parts", "carray_embed_files(app web FILES a.txt PARTS 0)",
                          "carray_embed_files: PARTS '0' for table 'web' of target 'app' is not "
                          "a number from 1 to 256"},
        table_misuse_case{"too_many_parts", "carray_embed_files(app web FILES a.txt PARTS 300)",
                          "carray_embed_files: PARTS '300' for table 'web' of target 'app' is "
                          "not a number from 1 to 256"},
        table_misuse_case{"unknown_coding", "carray_embed_files(app web FILES a.txt COMPRESS zstd)",
                          "carray_embed_files: COMPRESS 'zstd' of table 'web' of target 'app' is "
                          "not br or gzip"},
        table_misuse_case{"coding_built_without",
                          "set_property(GLOBAL PROPERTY carray_embed_encodings gzip)\n"
                          "carray_embed_files(app web FILES a.txt COMPRESS gzip br)",
                          "carray_embed_files: table 'web' of target 'app' asks for br, which "
                          "this carray-embed was built without: for br, install libbrotli-dev "
                          "on Debian, brotli with vcpkg, Homebrew or MSYS2, then configure carray "
                          "again"},
        table_misuse_case{"codings_built_without",
                          "set_property(GLOBAL PROPERTY carray_embed_encodings \"\")\n"
                          "carray_embed_files(app web FILES a.txt COMPRESS br gzip)",
                          "carray_embed_files: table 'web' of target 'app' asks for br and gzip, "
                          "which this carray-embed was built without: for br, install "
                          "libbrotli-dev on Debian, brotli with vcpkg, Homebrew or MSYS2; for "
                          "gzip, install libdeflate-dev or zlib1g-dev on Debian, libdeflate with "
                          "vcpkg, Homebrew or MSYS2; then configure carray again"},
        table_misuse_case{"const_after_a_directory",
                          "carray_embed_files(app web DIRECTORY d CONST)",
                          "carray_embed_files: CONST of table 'web' of target 'app' is an option "
                          "of carray_embed, not of carray_embed_files: a table's files are always "
                          "const, in read-only data"},
        table_misuse_case{"nul_terminated_alone",
                          "carray_embed_files(app web NUL_TERMINATED FILES a.txt)",
                          "carray_embed_files: NUL_TERMINATED of table 'web' of target 'app' is an "
                          "option of carray_embed, not of carray_embed_files: a table's files are "
                          "always followed by one zero byte, which their size doesn't count"},
        table_misuse_case{"nul_terminated_among_files",
                          "carray_embed_files(app web FILES a.txt NUL_TERMINATED)",
                          "carray_embed_files: NUL_TERMINATED of table 'web' of target 'app' is an "
                          "option of carray_embed"},
        table_misuse_case{"directory_that_is_a_file", "carray_embed_files(app web DIRECTORY a.txt)",
                          "carray_embed_files: directory 'a.txt' of table 'web' of target 'app' "
                          "is a file, not a directory: give it in FILES"},
        table_misuse_case{"media_type_without_a_subtype",
                          "carray_embed_files(app web FILES a.txt MIME_TYPES txt=text)",
                          "carray_embed_files: MIME_TYPES 'txt=text' of table 'web' of target "
                          "'app' is not <ext>=<type>/<subtype>"},
        table_misuse_case{"misspelled_include",
                          "carray_embed_files(app web DIRECTORY d INCLDUE \"*.txt\")",
                          "unknown keyword 'INCLDUE' of carray_embed_files; did you mean "
                          "INCLUDE?"},
        table_misuse_case{"compress_without_a_value",
                          "carray_embed_files(app web FILES a.txt COMPRESS)",
                          "carray_embed_files: COMPRESS of table 'web' of target 'app' has no "
                          "value"}),
    case_label());

// The rules of the CMake module run alone, by `cmake -P`, with what they are given handed in:
// `body` after the module is included, written to `script`; what it prints to standard error.
std::string module_script_output(const std::string &script, const std::string &body) {
    // In script mode message() without a level writes to standard error, so that is the stream
    // returned. A script that fails is reported here, and the text it printed still goes to the
    // caller.
    edit_file(script, "include(\"" + source_dir + "/cmake/carray_embed.cmake\")\n" + body + "\n");
    child_result ran = run_cmake({"-P", script});
    EXPECT_EQ(ran.status, 0) << ran.standard_error;
    return ran.standard_error;
}

struct codings_note_case {
    const char *label;
    const char *found; // the codings' list that the libraries found give
    const char *note;  // the configure's note, "" for none
};

void PrintTo(const codings_note_case &c, std::ostream *stream) {
    *stream << c.label;
}

// The configure's note on the codings that carray-embed can't make names each library missing,
// and none where every one is there.
class CodingLibraries : public TemporaryDirectoryTest,
                        public ::testing::WithParamInterface<codings_note_case> {};

// `note` is passed as a name, and the function sets that variable. The brackets make an empty note
// visible as [] and would show a stray blank at either end. The codings go in within quotes, so
// that br;gzip arrives as one argument and isn't split at its semicolon.
TEST_P(CodingLibraries, NoteNamesEveryLibraryMissing) {
    const std::string printed = module_script_output(
        path("script.cmake"), std::string("_carray_embed_codings_note(\"") + GetParam().found +
                                  "\" note)\nmessage(\"[${note}]\")");
    EXPECT_EQ(printed, std::string("[") + GetParam().note + "]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Found, CodingLibraries,
    ::testing::Values(
        codings_note_case{
            "none", "",
            "carray-embed stores no codings: for br, install libbrotli-dev on Debian, "
            "brotli with vcpkg, Homebrew or MSYS2; for gzip, install libdeflate-dev "
            "or zlib1g-dev on Debian, libdeflate with vcpkg, Homebrew or MSYS2; then "
            "configure carray again"},
        codings_note_case{"brotli_alone", "br",
                          "carray-embed stores br codings only: for gzip, install libdeflate-dev "
                          "or zlib1g-dev on Debian, libdeflate with vcpkg, Homebrew or MSYS2, then "
                          "configure carray again"},
        codings_note_case{"gzip_alone", "gzip",
                          "carray-embed stores gzip codings only: for br, install libbrotli-dev "
                          "on Debian, brotli with vcpkg, Homebrew or MSYS2, then configure carray "
                          "again"},
        codings_note_case{"both", "br;gzip", ""}),
    case_label());

// A configure of carray along with a project, brotli and libdeflate hidden by their cache
// variables and zlib by CMake's switch: the note names both codings, and a table that asks
// for them is stopped naming both.
using CodingLibrariesHidden = TemporaryDirectoryTest;

// The note is a status message, hence standard output and the leading dashes, while the table's
// refusal is an error on standard error. Both are expected from the same configure: missing
// libraries don't stop it, and asking for what they would give does.
TEST_F(CodingLibrariesHidden, ConfigureNamesEveryCodingMissing) {
    edit_file(path("consumer/CMakeLists.txt"),
              consumer_project() + "carray_embed_files(app web FILES a.txt COMPRESS br gzip)\n");
    edit_file(path("consumer/main.c"), "int main(void) { return 0; }\n");
    edit_file(path("consumer/a.txt"), "a");
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-DCARRAY_BROTLI_INCLUDE_DIR=",
                   "-DCARRAY_LIBDEFLATE_INCLUDE_DIR=", "-DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON"});
    EXPECT_NE(configured.status, 0);
    EXPECT_TRUE(contains(configured.standard_output,
                         "-- carray-embed stores no codings: for br, install libbrotli-dev"))
        << configured.standard_output;
    EXPECT_TRUE(contains(single_spaced(configured.standard_error),
                         "asks for br and gzip, which this carray-embed was built without: for "
                         "br, install libbrotli-dev"))
        << configured.standard_error;
}

// Without PARTS a table is dealt into one part for each whole thousand of its runs of bytes
// (a file and each of its codings), at least one and at most 256, as docs/tables.md says.
TEST_F(TableParts, OneForEachWholeThousand) {
    // The count is divided by 1000 and rounded down, then held between 1 and 256: 999 gives 0 and
    // is raised to 1, 11685 gives 11, and 300000 gives 300 and is cut to 256. The values on both
    // sides of 1000 and 2000 show that nothing is rounded up.
    const std::string printed = module_script_output(
        path("script.cmake"), "foreach(count 0 999 1000 1065 1999 2000 2999 11685 256999 300000)\n"
                              "    _carray_embed_table_parts(${count} parts)\n"
                              "    message(\"${count} ${parts}\")\n"
                              "endforeach()");
    EXPECT_EQ(printed, "0 1\n999 1\n1000 1\n1065 1\n1999 1\n2000 2\n2999 2\n11685 11\n"
                       "256999 256\n300000 256\n");
}

} // namespace

namespace {

// carray-embed --print-table: what a table would hold and what its walk leaves out, from the
// build's own arguments, writing nothing. The tree has a file of each kind a walk meets.
class TableListing : public TemporaryDirectoryTest {
  protected:
    // The page is 200 lines of 28 bytes, the 5600 that the listings show, and repeats itself so
    // that a gzip form is worth storing; the other files have a few bytes.
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        std::string page;
        for (int i = 0; i < 200; ++i) {
            page += "<p>the same words again</p>\n";
        }
        write_file(path("outside.txt"), "away");
        std::filesystem::create_directories(path("base/site/sub"));
        write_file(path("base/site/index.html"), page);
        write_file(path("base/site/a.txt"), "hi");
        write_file(path("base/site/sub/c.css"), "body { }");
        write_file(path("base/site/skip.log"), "excluded");
        write_file(path("base/site/notes.md"), "not included");
        // Read from base/site, this target is the outside.txt of the test's folder, above the
        // base. It, the link to a folder and the FIFO have no place in a table, and the second
        // test removes them before it builds.
        ASSERT_EQ(symlink("../../outside.txt", path("base/site/out.txt").c_str()), 0);
        ASSERT_EQ(symlink("sub", path("base/site/dirlink").c_str()), 0);
        // The FIFO's name matches --include *.txt, so its type is the reason it is left out. A
        // reader that opened it would wait for a writer that never comes.
        ASSERT_EQ(mkfifo(path("base/site/pipe.txt").c_str(), 0600), 0);
    }

    // The table's arguments, its output folder inside the walked folder, with `extra` before them.
    std::vector<std::string> table_arguments(const std::vector<std::string> &extra,
                                             const std::string &output_dir) const {
        // Listing and build get the same arguments but for what `extra` adds, which is what makes
        // their messages comparable. The base is the folder above the walked one, so the table's
        // paths start with site/.
        std::vector<std::string> arguments = {"--files"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // *.log is both included and excluded, and the expected listing says "excluded by *.log":
        // an exclude wins over an include. notes.md matches no include and gets the other reason.
        for (const char *option :
             {"--include", "*.html", "--include", "*.txt", "--include", "*.css", "--include",
              "*.log", "--exclude", "*.log", "--compress", "gzip"}) {
            arguments.push_back(option);
        }
        for (const std::string &positional :
             {std::string("site"), output_dir, path("base"), path("base/site")}) {
            arguments.push_back(positional);
        }
        return arguments;
    }

    // Every file below `folder` with its bytes, for a check that nothing there changed.
    static std::map<std::string, std::string> snapshot(const std::string &folder) {
        // Files are kept with their bytes and anything else as "(folder)", so two snapshots are
        // equal only if nothing was added, removed or rewritten with other bytes. Times aren't
        // part of it.
        std::map<std::string, std::string> files;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
            files[entry.path().string()] = entry.is_regular_file()
                                               ? read_file(entry.path().string())
                                               : std::string("(folder)");
        }
        return files;
    }
};

TEST_F(TableListing, GivesTheWalksReasonsAndTheBuildsMessagesWhereTheTableCantBeMade) {
    // The listing is printed although the run ends with status 1, so a user sees the whole table
    // along with what stops it. The last column is ? because nothing has been built and no coding
    // is known. Then the real build is run for its standard error, which must match to the byte.
    const std::string output_dir = path("base/site/gen");
    child_result listed = run_embed(table_arguments({"--print-table"}, output_dir));
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.standard_output, "site/a.txt\t2\ttext/plain; charset=utf-8\t?\n"
                                      "site/index.html\t5600\ttext/html; charset=utf-8\t?\n"
                                      "site/sub/c.css\t8\ttext/css; charset=utf-8\t?\n"
                                      "-\tsite/dirlink\ta link to a directory\n"
                                      "-\tsite/notes.md\tnot included\n"
                                      "-\tsite/out.txt\ta link out of the tree\n"
                                      "-\tsite/pipe.txt\tnot a regular file\n"
                                      "-\tsite/skip.log\texcluded by *.log\n");
    EXPECT_FALSE(file_exists(output_dir));
    child_result built = run_embed(table_arguments({}, output_dir));
    EXPECT_EQ(built.status, 1);
    EXPECT_NE(built.standard_error, "");
    EXPECT_EQ(listed.standard_error, built.standard_error);
    // A base that isn't there: the build's message, and no listing.
    std::vector<std::string> no_base = table_arguments({"--print-table"}, output_dir);
    // The base is the last argument but one, before the walked folder. Changing it by position
    // keeps the rest of the command as the build would have it.
    no_base[no_base.size() - 2] = path("nowhere");
    child_result refused = run_embed(no_base);
    // Dropping --print-table turns the same command into the build's. The option must be there to
    // be found, as erasing the end of a vector isn't allowed; table_arguments put it in above.
    no_base.erase(std::find(no_base.begin(), no_base.end(), "--print-table"));
    child_result build_refused = run_embed(no_base);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standard_output, "");
    EXPECT_TRUE(contains(refused.standard_error, "does not exist")) << refused.standard_error;
    EXPECT_EQ(refused.standard_error, build_refused.standard_error);
}

TEST_F(TableListing, ListsWhatTheBuiltTableHoldsAndWritesNothing) {
    for (const char *refused : {"out.txt", "dirlink", "pipe.txt"}) {
        ASSERT_EQ(unlink(path(std::string("base/site/") + refused).c_str()), 0);
    }
    // Before any build, to a folder that isn't there: it stays so, and no coding is known.
    child_result first = run_embed(table_arguments({"--print-table"}, path("fresh")));
    // The ? means not known, as opposed to - for no coding: whether gzip is worth storing for the
    // page is settled by a build, and the listing doesn't make one.
    EXPECT_EQ(first.status, 0) << first.standard_error;
    EXPECT_TRUE(contains(first.standard_output, "site/index.html\t5600\ttext/html; "
                                                "charset=utf-8\t?\n"))
        << first.standard_output;
    EXPECT_FALSE(file_exists(path("fresh")));
    // Twice, the tick between, so that the second build's records vouch for the codings.
    const std::string output_dir = path("base/site/gen");
    // The records of a build rest on files' times, and a file written in the same clock tick as
    // its record can't be told from one changed just afterwards. Past the tick, the second build
    // can record the files as settled, and the listing may then state their codings.
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            wait_out_the_clock_tick();
        }
        child_result built = run_embed(table_arguments({}, output_dir));
        ASSERT_EQ(built.status, 0) << built.standard_error;
    }
    // Taken after the builds and compared after the listing: --print-table must leave the output
    // folder as it is, even now that there is a table to bring up to date.
    const std::map<std::string, std::string> before = snapshot(output_dir);
    child_result listed = run_embed(table_arguments({"--print-table"}, output_dir));
    EXPECT_EQ(listed.status, 0) << listed.standard_error;
    EXPECT_EQ(listed.standard_error, "");
    EXPECT_EQ(snapshot(output_dir), before);
    // Now each coding is known: gzip for the repetitive page and - for the two short files. The
    // output folder sits inside the walked one and is listed once, as left out, without the files
    // in it.
    EXPECT_EQ(listed.standard_output, "site/a.txt\t2\ttext/plain; charset=utf-8\t-\n"
                                      "site/index.html\t5600\ttext/html; charset=utf-8\tgzip\n"
                                      "site/sub/c.css\t8\ttext/css; charset=utf-8\t-\n"
                                      "-\tsite/gen\tthe output folder\n"
                                      "-\tsite/notes.md\tnot included\n"
                                      "-\tsite/skip.log\texcluded by *.log\n");
    // The listing's files are the built table's, read by a program compiled with it.
    std::string held;
    for (const table_entry &entry : table_entries(output_dir, "site")) {
        held +=
            entry.path + "\t" + std::to_string(entry.bytes.size()) + "\t" + entry.media_type + "\n";
    }
    std::string files;
    // Goes through the listing line by line, which needs each line to end in a line feed. Lines
    // that start with - and a tab are files left out. From the others the last column is cut at
    // the last tab, so site/a.txt keeps its path, size and media type and can be compared with the
    // table's entries.
    for (size_t start = 0; start < listed.standard_output.size();) {
        const size_t end = listed.standard_output.find('\n', start);
        const std::string line = listed.standard_output.substr(start, end - start);
        if (line.compare(0, 2, "-\t") != 0) {
            files += line.substr(0, line.rfind('\t')) + "\n";
        }
        start = end + 1;
    }
    EXPECT_EQ(files, held);
}

} // namespace
