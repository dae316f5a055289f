// Runs for a sandboxed, remotely cached build: nothing written but the outputs, no absolute
// path in them, one file's codings made apart and taken back, and the route for a compiler.
#include "compiler_routes.h"
#include "consumer_support.h"
#include "content_codings.h"
#include "test_support.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

bool has_gzip() {
    // Commas are put round both strings so that only a whole item matches: a list of "br,gzip"
    // becomes ",br,gzip," and holds ",gzip,", while a longer name that merely contains gzip would
    // not match.
    return contains("," + available_codings() + ",", ",gzip,");
}

// Prints the page's stored bytes, own then each coding's, one file each, in its folder.
const char client_program[] = R"(#include <stdio.h>
#include "site.h"

int main(void) {
    const struct carray_file *file = site_find("index.html");
    size_t i;
    FILE *stream;
    if (file == NULL) {
        return 2;
    }
    stream = fopen("identity.out", "wb");
    fwrite(carray_file_data(file), 1, carray_file_size(file), stream);
    fclose(stream);
    for (i = 0; i < carray_file_variant_count(file); ++i) {
        const struct carray_variant *variant = carray_file_variant(file, i);
        char name[64];
        sprintf(name, "%.50s.out", carray_variant_encoding(variant));
        stream = fopen(name, "wb");
        fwrite(carray_variant_data(variant), 1, carray_variant_size(variant), stream);
        fclose(stream);
    }
    return 0;
}
)";

// The tests share one order of steps: lay_sandbox makes the working folder, embed_in runs
// carray-embed inside it with relative arguments, and compile_and_run builds the resulting
// out/site.c and leaves identity.out and a file for each coding in that folder.
class HermeticTable : public TemporaryDirectoryTest {
  protected:
    // A sandbox's working folder `work`: site/index.html a link to the page kept elsewhere, and
    // an empty output folder.
    void lay_sandbox(const std::string &work) {
        // create_directories accepts a folder that is already there, so a second sandbox in the
        // same test can share `kept`, whose page is rewritten with the same bytes.
        std::filesystem::create_directories(path("kept"));
        std::filesystem::create_directories(path(work + "/site"));
        std::filesystem::create_directories(path(work + "/out"));
        write_file(path("kept/index.html"), page);
        // The link leads out of the working folder, so a run that wrote the resolved path instead
        // of the given one would show it in the outputs. create_symlink throws if the name exists,
        // so a test can lay each `work` once.
        std::filesystem::create_symlink(path("kept/index.html"), path(work + "/site/index.html"));
    }

    child_result embed_in(const std::string &work, const std::vector<std::string> &arguments) {
        child_options in_work;
        in_work.working_directory = path(work);
        return run_carray_embed(arguments, in_work);
    }

    // Directory iteration has no set order, hence the set. Names that begin with a dot are listed
    // too, so a lock, cache or temporary left behind makes a comparison with the expected names
    // fail.
    std::set<std::string> listed(const std::string &folder) {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path(folder))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The table's source compiled by gcc from `work`, and the client's output folder's files.
    void compile_and_run(const std::string &work) {
        write_file(path(work + "/main.c"), client_program);
        child_options in_work;
        in_work.working_directory = path(work);
        // gcc starts in `work` so that relative names in the generated source resolve there, and
        // -Iout lets both sources find site.h.
        child_result compiled = run_child(
            "/usr/bin/gcc", {"gcc", "-Iout", "main.c", "out/site.c", "-o", "app"}, in_work);
        // ASSERT_ macros return from the function they stand in, so this helper must return void;
        // a failure here ends the helper, not the test that called it.
        ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
        child_result ran = run_child(path(work + "/app"), {"app"}, in_work);
        // The client returns 2 if the table has no index.html, so status 0 also shows that the
        // page is stored under its path relative to the base folder `site`.
        ASSERT_EQ(ran.status, 0) << ran.standard_error;
        EXPECT_EQ(read_file(path(work + "/identity.out")), page);
    }

    // 4009 bytes: the long run of one letter compresses well, and the letter sets this page apart
    // from the page of 'b's whose coding is planted later.
    std::string page = std::string(4000, 'a') + "hermetic\n";
};

TEST_F(HermeticTable, WritesOnlyItsOutputsAndNoAbsolutePath) {
    if (!file_exists("/usr/bin/gcc")) {
        GTEST_SKIP() << "no gcc";
    }
    // After the options come the table's name, the output folder, the base folder and the file to
    // embed, so site/index.html under the base `site` becomes index.html in the table.
    const std::vector<std::string> table = {"--files", "--hermetic", "--asm",          "site",
                                            "out",     "site",       "site/index.html"};
    std::vector<std::string> compressed = table;
    if (has_gzip()) {
        // Inserted just after --files, since an option placed after the positional arguments is
        // refused.
        compressed.insert(compressed.begin() + 1, {"--compress", "gzip"});
    }
    for (const std::string work : {"one", "two"}) {
        lay_sandbox(work);
        child_result run = embed_in(work, compressed);
        ASSERT_EQ(run.status, 0) << run.standard_error;
        // The exact set matters: without --hermetic a table's run can also leave a cache file
        // beside its outputs.
        EXPECT_EQ(listed(work + "/out"), (std::set<std::string>{"site.c", "site.h"}));
        EXPECT_FALSE(contains(read_file(path(work + "/out/site.c")), directory));
        compile_and_run(work);
        if (has_gzip()) {
            // The client names this file after the variant's encoding. It is decoded rather than
            // compared with fixed bytes, because compressors may code the same page differently.
            EXPECT_TRUE(decodes_to(gzip_coding, as_bytes(read_file(path(work + "/gzip.out"))),
                                   as_bytes(page)));
        }
    }
    // Equal bytes from two folders catch what the search for the absolute path can't, such as a
    // time or the working folder's own name.
    EXPECT_EQ(read_file(path("one/out/site.c")), read_file(path("two/out/site.c")));
    EXPECT_EQ(read_file(path("one/out/site.h")), read_file(path("two/out/site.h")));
}

// Without --files the order is data file, array name, output folder, so the outputs are named
// after `page`.
TEST_F(HermeticTable, OneArrayNamesItsRelativePath) {
    lay_sandbox("one");
    child_result run = embed_in("one", {"--hermetic", "--asm", "site/index.html", "page", "out"});
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_EQ(listed("one/out"), (std::set<std::string>{"page.c", "page.h"}));
    const std::string source = read_file(path("one/out/page.c"));
    EXPECT_FALSE(contains(source, directory));
    // The path stands as it was given, not as the link's target under `kept`.
    EXPECT_TRUE(contains(source, "site/index.html"));
}

TEST_F(HermeticTable, TakesEncodedCodingsThatDecodeToTheFile) {
    if (!has_gzip()) {
        GTEST_SKIP() << "this carray-embed was built without gzip";
    }
    lay_sandbox("one");
    // As a build gives it: the options ended, so that no data file's name is taken for one.
    child_result encoded =
        embed_in("one", {"--encode", "gzip", "--", "site/index.html", "enc/index"});
    ASSERT_EQ(encoded.status, 0) << encoded.standard_error;
    // --encode adds .gz to the stem enc/index. lay_sandbox makes no `enc` folder, so the encoding
    // run has to create it.
    const std::string made = read_file(path("one/enc/index.gz"));
    ASSERT_TRUE(decodes_to(gzip_coding, as_bytes(made), as_bytes(page)));
    // An item is two lines, the data file and then its stem without .gz, and both lines must end
    // in a line feed.
    write_file(path("one/codings.list"), "site/index.html\nenc/index\n");
    const std::vector<std::string> table = {
        "--files",      "--hermetic", "--asm", "--compress", "gzip",           "--codings-list",
        "codings.list", "site",       "out",   "site",       "site/index.html"};
    child_result run = embed_in("one", table);
    ASSERT_EQ(run.status, 0) << run.standard_error;
    EXPECT_TRUE(contains(read_file(path("one/out/site.c")), "enc/index.gz"));
    compile_and_run("one");
    // Comparing with `made` shows that the coding from the earlier run was stored byte for byte.
    EXPECT_EQ(read_file(path("one/gzip.out")), made);
    // Wrong bytes at the stem: a valid coding of another page, then garbage; then none at all.
    std::vector<unsigned char> other;
    // This coding decodes without error, so only a comparison of the result with the page can tell
    // that it is wrong.
    ASSERT_TRUE(encode_bytes(gzip_coding, as_bytes(std::string(4000, 'b')), &other));
    for (const std::string &planted :
         {std::string(other.begin(), other.end()), std::string("garbage"), std::string()}) {
        // Removed first so that the last round, which plants nothing, really has no file at the
        // stem although codings.list still names it.
        std::filesystem::remove(path("one/enc/index.gz"));
        if (!planted.empty()) {
            write_file(path("one/enc/index.gz"), planted);
        }
        run = embed_in("one", table);
        // An unusable coding is no error: the run succeeds, doesn't name the file in the source,
        // and still stores a gzip coding that decodes to the page.
        ASSERT_EQ(run.status, 0) << run.standard_error;
        EXPECT_FALSE(contains(read_file(path("one/out/site.c")), "enc/index.gz"));
        compile_and_run("one");
        EXPECT_TRUE(
            decodes_to(gzip_coding, as_bytes(read_file(path("one/gzip.out"))), as_bytes(page)));
    }
}

// `label` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores; `message` need only be a part of the error output.
struct refused_case {
    const char *label;
    std::vector<std::string> arguments;
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// otherwise parameters are printed as raw bytes.
void PrintTo(const refused_case &c, std::ostream *stream) {
    *stream << c.label;
}

class HermeticCommand : public TemporaryDirectoryTest,
                        public ::testing::WithParamInterface<refused_case> {};

TEST_P(HermeticCommand, IsRefused) {
    std::filesystem::create_directories(path("site"));
    write_file(path("site/a"), "a");
    // The two lists break different rules: here item 1 has both its lines but the second lacks its
    // line feed, while nameless.list ends properly after the path alone.
    write_file(path("unended.list"), "site/a\nenc/a");
    write_file(path("nameless.list"), "site/a\n");
    child_options here;
    // Running in the test's folder keeps the list and data file names relative, as the expected
    // messages spell them.
    here.working_directory = directory;
    child_result run = run_carray_embed(GetParam().arguments, here);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.standard_error, GetParam().message)) << run.standard_error;
}

// codings_list_alone gives a list that is itself faulty yet expects the complaint about
// --compress, so the check of the options must come before any error about the list's content.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HermeticCommand,
    ::testing::Values(
        refused_case{"depfile",
                     {"--files", "--hermetic", "--depfile", "t.d", "t", "out", "site", "site/a"},
                     "--hermetic and --depfile can't go together"},
        refused_case{"from_disk",
                     {"--files", "--hermetic", "--from-disk", "t", "out", "site", "site/a"},
                     "--hermetic and --from-disk can't go together"},
        refused_case{"codings_list_alone",
                     {"--files", "--codings-list", "nameless.list", "t", "out", "site", "site/a"},
                     "option --codings-list needs --compress"},
        refused_case{"unended_list",
                     {"--files", "--compress", "gzip", "--codings-list", "unended.list", "t", "out",
                      "site", "site/a"},
                     "list file unended.list: item 1 is not ended by a line feed"},
        refused_case{"nameless_list",
                     {"--files", "--compress", "gzip", "--codings-list", "nameless.list", "t",
                      "out", "site", "site/a"},
                     "list file nameless.list: item 1 has a path but no name"},
        refused_case{"unknown_coding",
                     {"--encode", "zstd", "site/a", "enc/a"},
                     "--encode takes br and gzip, with commas between, not 'zstd'"},
        refused_case{"empty_stem",
                     {"--encode", "gzip", "site/a", ""},
                     "--encode: output stem '' names a folder, not a file's stem"},
        refused_case{"folder_stem",
                     {"--encode", "gzip", "--", "site/a", "enc/"},
                     "--encode: output stem 'enc/' names a folder, not a file's stem"},
        refused_case{"other_option",
                     {"--encode", "gzip", "--const", "site/a", "enc/a"},
                     "--encode takes <codings> <data_file> <output_stem>, and no option but"},
        refused_case{"codings_missing", {"--encode"}, "--encode takes <codings> <data_file>"},
        refused_case{"missing_file",
                     {"--encode", "gzip", "site/none", "enc/a"},
                     "can't read data file site/none"}),
    [](const ::testing::TestParamInfo<refused_case> &info) { return info.param.label; });

struct route_case {
    const char *label;
    const char *compiler;
    const char *route;
};

// No temporary folder is needed, as printing a route takes no input file and the tests look only
// at the output.
class CompilerRouteCommand : public ::testing::TestWithParam<route_case> {};

TEST_P(CompilerRouteCommand, PrintsTheRoute) {
    // The function and the command are both checked against the same expected route, so the two
    // can't drift apart unnoticed.
    EXPECT_STREQ(route_for_compiler(GetParam().compiler), GetParam().route);
    child_result run = run_carray_embed({"--print-route", GetParam().compiler});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standard_output, std::string(GetParam().route) + "\n");
}

// Letter case doesn't matter: Msvc-Cl gives coff just as msvc-cl does. clang-cl takes asm, not
// MSVC's coff, and a name of neither family, such as Intel, falls back to text.
INSTANTIATE_TEST_SUITE_P(
    Spellings, CompilerRouteCommand,
    ::testing::Values(
        route_case{"cmake_gnu", "GNU", "asm"}, route_case{"cmake_clang", "Clang", "asm"},
        route_case{"cmake_appleclang", "AppleClang", "asm"}, route_case{"meson_gcc", "gcc", "asm"},
        route_case{"upper_gcc", "GCC", "asm"}, route_case{"clang_cl", "clang-cl", "asm"},
        route_case{"clang_cl_upper", "CLANG-CL", "asm"}, route_case{"cmake_msvc", "MSVC", "coff"},
        route_case{"msvc", "msvc", "coff"}, route_case{"msvc_cl", "msvc-cl", "coff"},
        route_case{"msvc_cl_mixed", "Msvc-Cl", "coff"}, route_case{"tinycc", "TinyCC", "text"},
        route_case{"tcc", "tcc", "text"}, route_case{"intel", "Intel", "text"},
        route_case{"compiler", "compiler", "text"}, route_case{"empty", "", "text"}),
    [](const ::testing::TestParamInfo<route_case> &info) { return info.param.label; });

} // namespace
