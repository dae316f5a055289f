// carray as a Meson subproject: a superproject with a copy of this tree in subprojects/carray
// embeds an array and a table through the subproject's carray-embed, with the route that
// carray-embed --print-route gives its C compiler; the Meson example builds the same way.
#include "consumer_support.h"
#include "test_support.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// The parts of this tree that the subproject builds from.
void copy_subproject(const std::string &destination) {
    // The two cmake/ files are copied one by one, and std::filesystem::copy makes no missing
    // parent folders, so this has to come first. It makes the destination itself too.
    std::filesystem::create_directories(destination + "/cmake");
    for (const char *part : {"meson.build", "meson_options.txt", "src",
                             "cmake/carray_refused_names.txt", "cmake/carray_routes.txt"}) {
        // recursive is needed for src, whose sources lie in folders of their own such as src/embed
        // and src/shared. For the single files it changes nothing.
        std::filesystem::copy(source_dir + "/" + part, destination + "/" + part,
                              std::filesystem::copy_options::recursive);
    }
}

// The superproject's lines: the pattern of docs/embedding.md, an array and a table.
const char super_meson_build[] =
    "project('super', 'c')\n"
    "carray = subproject('carray')\n"
    "carray_embed = find_program('carray-embed')\n"
    "message('carray_route=' + carray.get_variable('carray_route') + ' compiler=' +\n"
    "        meson.get_compiler('c').get_id())\n"
    "subdir('carray')\n"
    "logo_array = static_library('logo', logo[0], c_args: carray.get_variable('carray_c_args'))\n"
    "site_table = static_library('site', site[0], c_args: carray.get_variable('carray_c_args'))\n"
    "executable('app', 'main.c', logo[1], site[1], link_with: [logo_array, site_table])\n";

// Read at subdir('carray'), so it can use carray and carray_embed only because they are set above
// that line, and it sets logo and site for the libraries below it. The order of each output list
// matters: [0] is the source that goes into a library, [1] the header that goes into the app.
const char super_carray_meson_build[] =
    "logo = custom_target('logo', input: '../logo.bin',\n"
    "  output: ['logo' + carray.get_variable('carray_array_suffix'), 'logo.h'],\n"
    "  command: [carray_embed, carray.get_variable('carray_embed_options'), '@INPUT@', 'logo',\n"
    "            '@OUTDIR@'])\n"
    "site_dir = meson.current_source_dir() / '..' / 'site'\n"
    "site = custom_target('site', output: ['site.c', 'site.h'], depfile: 'site.d',\n"
    "  command: [carray_embed, '--files', carray.get_variable('carray_table_options'),\n"
    "            '--depfile', '@DEPFILE@', 'site', '@OUTDIR@', site_dir, site_dir])\n";

// Has to stay valid as both C and C++, since one test writes it as main.cpp. The array goes out
// with fwrite and its size, because its bytes may include zeros. If the page is not found it is
// left out, so the comparison of the output fails instead of the program crashing.
const char super_main[] = "#include \"carray/logo.h\"\n"
                          "#include \"carray/site.h\"\n"
                          "\n"
                          "#include <stdio.h>\n"
                          "\n"
                          "int main(void) {\n"
                          "    const struct carray_file *page = site_find(\"docs/page.txt\");\n"
                          "    fwrite(logo, 1, sizeof logo, stdout);\n"
                          "    if (page != NULL) {\n"
                          "        fwrite(carray_file_data(page), 1, carray_file_size(page), "
                          "stdout);\n"
                          "    }\n"
                          "    printf(\"%u files\\n\", (unsigned)site_count);\n"
                          "    return 0;\n"
                          "}\n";

class MesonSubproject : public TemporaryDirectoryTest {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        // GTEST_SKIP returns from SetUp before any file is written, and GoogleTest then leaves out
        // the test's body.
        if (std::string(MESON_PROGRAM).empty()) {
            GTEST_SKIP() << "meson not found";
        }
        // subproject('carray') looks for a folder of that name in the superproject's subprojects
        // folder, so this path and the name in super_meson_build go together.
        copy_subproject(path("super/subprojects/carray"));
        std::filesystem::create_directories(path("super/carray"));
        std::filesystem::create_directories(path("super/site/docs"));
        write_file(path("super/meson.build"), super_meson_build);
        write_file(path("super/carray/meson.build"), super_carray_meson_build);
        write_file(path("super/main.c"), super_main);
        write_file(path("super/logo.bin"), logo_data);
        write_file(path("super/site/docs/page.txt"), page_data);
        // The program never looks this file up. It is there to make site_count 2.
        write_file(path("super/site/index.html"), "<p>\n");
    }

    // No carray-embed on PATH: the one the build runs is the subproject's.
    child_result meson(const std::vector<std::string> &arguments, const std::string &compiler) {
        child_options options;
        // Meson reads CC when it configures a build folder. A later compile uses the compiler
        // recorded there.
        options.environment = {"PATH=/usr/bin:/bin", "CC=" + compiler};
        // The path of the program is given apart from argv, so argv[0] has to be put in before the
        // arguments.
        std::vector<std::string> argv = {"meson"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_child(MESON_PROGRAM, argv, options);
    }

    // Sets up and compiles the project in `source` into build/ with gcc; both must succeed.
    void build_with_gcc(const std::string &source) {
        child_result set_up = meson({"setup", path("build"), source}, "gcc");
        // A failed ASSERT leaves this helper alone, not the test that called it. Callers therefore
        // check HasFatalFailure() before they use anything from build/. Standard output is printed
        // as well because Meson writes its errors there.
        ASSERT_EQ(set_up.status, 0) << set_up.standard_output << set_up.standard_error;
        child_result built = meson({"compile", "-C", path("build")}, "gcc");
        ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    }

    // Both are set when the fixture is constructed, before SetUp writes them to files, so tests
    // can compare a program's output with the same members.
    const std::string logo_data = random_bytes(3000, 71);
    const std::string page_data = "a page\n";
};

TEST_F(MesonSubproject, EmbedsAnArrayAndATableWithItsCarrayEmbed) {
    build_with_gcc(path("super"));
    ASSERT_FALSE(HasFatalFailure());
    // An exact match: 3000 bytes of the array, 7 of the page and 8 of the count line, 3015 in all,
    // so a byte lost, added or out of order fails.
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output,
              logo_data + page_data + "2 files\n");
    // gcc's route, asm, with the subproject's options for it.
    EXPECT_TRUE(contains(read_file(path("build/carray/logo.c")), ".incbin"));
    EXPECT_TRUE(contains(read_file(path("build/carray/site.c")), ".incbin"));
    // build.ninja holds the compile commands, so this looks at what reaches the compiler and not
    // at what the project's lines ask for.
    EXPECT_TRUE(contains(read_file(path("build/build.ninja")), "-fno-lto"));
    EXPECT_EQ(
        run_child(path("build/subprojects/carray/carray-embed"), {"carray-embed", "--version"})
            .standard_output,
        "carray-embed " CARRAY_VERSION "\n");
    // A file added to the table's folder is in the next build, by the depfile.
    edit_file(path("super/site/docs/more.txt"), "more\n");
    // No setup runs in between, and no line of the superproject names the new file. Only a rerun
    // of the table's step can take the count from 2 to 3.
    const child_result built = meson({"compile", "-C", path("build")}, "gcc");
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_TRUE(contains(run_child(path("build/app"), {"app"}).standard_output, "3 files\n"));
}

// The compiled-in groups are CMake's, to the byte.
TEST_F(MesonSubproject, GeneratesTheGroupsThatCMakeGenerates) {
    // Setup alone is enough: nothing is compiled here, so both files must have been written while
    // Meson configured.
    child_result set_up = meson({"setup", path("build"), path("super")}, "gcc");
    ASSERT_EQ(set_up.status, 0) << set_up.standard_output << set_up.standard_error;
    for (const char *generated : {"refused_names.inc", "compiler_routes.inc"}) {
        EXPECT_EQ(read_file(path("build/subprojects/carray/") + generated),
                  read_file(std::string(CARRAY_BUILD_DIR) + "/generated/" + generated))
            << generated;
    }
}

// -Dcarray:route chooses the route instead of the compiler.
TEST_F(MesonSubproject, RouteOptionWinsOverTheCompiler) {
    // The part before the colon names the subproject that owns the option; without it the option
    // would be the superproject's.
    child_result set_up =
        meson({"setup", "-Dcarray:route=text", path("build"), path("super")}, "gcc");
    ASSERT_EQ(set_up.status, 0) << set_up.standard_output << set_up.standard_error;
    // compiler=gcc in the same line shows that the compiler has not changed, so the route differs
    // from gcc's own because of the option.
    EXPECT_TRUE(contains(set_up.standard_output, "carray_route=text compiler=gcc"))
        << set_up.standard_output;
    child_result built = meson({"compile", "-C", path("build")}, "gcc");
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_FALSE(contains(read_file(path("build/carray/logo.c")), ".incbin"));
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output,
              logo_data + page_data + "2 files\n");
    // build/ is already configured at this point, and --wipe makes Meson configure it again from
    // nothing. This setup has to fail, so no compile follows.
    set_up = meson({"setup", "--wipe", "-Dcarray:route=coff", path("build"), path("super")}, "gcc");
    EXPECT_NE(set_up.status, 0);
    EXPECT_TRUE(contains(set_up.standard_output, "the coff route makes objects for Windows"))
        << set_up.standard_output;
}

// A superproject of C++ alone, which has no C compiler for the arrays' C sources, takes the
// pattern's C++ variant of docs/embedding.md: --cxx, and sources named .cpp.
TEST_F(MesonSubproject, SuperprojectOfCxxAloneEmbedsWithCxxSources) {
    // Copies, so that the edits below leave the shared patterns as they are for the other tests.
    std::string build = super_meson_build, embedding = super_carray_meson_build;
    const auto replace_all = [](std::string *text, const std::string &from, const std::string &to) {
        // The search goes on after the text just put in. Two of the replacements below begin with
        // the very text they replace, and searching again from the same place would find it for
        // ever. Text that is not found is passed over silently, so each pattern must match the
        // superproject's lines exactly.
        for (size_t at = text->find(from); at != std::string::npos;
             at = text->find(from, at + to.size())) {
            text->replace(at, from.size(), to);
        }
    };
    replace_all(&build, "project('super', 'c')", "project('super', 'cpp')");
    replace_all(&build, "meson.get_compiler('c')", "meson.get_compiler('cpp')");
    // The colon limits this to the keyword argument. Without it the name 'carray_c_args' would be
    // changed too, and the subproject's variable would not be found.
    replace_all(&build, "c_args:", "cpp_args:");
    replace_all(&build, "'main.c'", "'main.cpp'");
    replace_all(&embedding, "carray.get_variable('carray_array_suffix')", "'.cpp'");
    replace_all(&embedding, "'site.c'", "'site.cpp'");
    replace_all(&embedding, "carray.get_variable('carray_embed_options'),",
                "carray.get_variable('carray_embed_options'), '--cxx',");
    replace_all(&embedding, "carray.get_variable('carray_table_options'),",
                "carray.get_variable('carray_table_options'), '--cxx',");
    write_file(path("super/meson.build"), build);
    write_file(path("super/carray/meson.build"), embedding);
    std::filesystem::remove(path("super/main.c"));
    write_file(path("super/main.cpp"), super_main);
    build_with_gcc(path("super"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output,
              logo_data + page_data + "2 files\n");
    EXPECT_TRUE(contains(read_file(path("build/carray/logo.cpp")), ".incbin"));
}

// The subproject's route for a C compiler is the one carray-embed --print-route gives it.
struct route_case {
    const char *label;
    const char *compiler;
};

// GoogleTest finds this by the type of its argument. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const route_case &c, std::ostream *stream) {
    *stream << c.label;
}

// The fixture is already a GoogleTest test class, so the parameter comes from WithParamInterface
// and not from TestWithParam, which would bring in a second test base.
class MesonSubprojectRoute : public MesonSubproject,
                             public ::testing::WithParamInterface<route_case> {};

TEST_P(MesonSubprojectRoute, IsTheRouteCarrayEmbedPrints) {
    const std::string compiler = GetParam().compiler;
    if (!missing_tool({compiler}).empty()) {
        GTEST_SKIP() << compiler << " not found";
    }
    child_result set_up = meson({"setup", path("build"), path("super")}, compiler);
    ASSERT_EQ(set_up.status, 0) << set_up.standard_output << set_up.standard_error;
    // The matches are iterators into the string searched, so that string has to be a named one
    // that outlives them unchanged.
    std::smatch found;
    const std::regex said("carray_route=([a-z]+) compiler=([a-z-]+)");
    ASSERT_TRUE(std::regex_search(set_up.standard_output, found, said)) << set_up.standard_output;
    // Asks with the id that Meson reported, not with the command in CC. For "carray_route=asm
    // compiler=gcc" the groups are asm and gcc, and the tool must print asm and a line feed.
    const child_result printed = run_carray_embed({"--print-route", found[2].str()});
    EXPECT_EQ(found[1].str() + "\n", printed.standard_output) << found[2].str();
}

INSTANTIATE_TEST_SUITE_P(Compilers, MesonSubprojectRoute,
                         ::testing::Values(route_case{"gcc", "gcc"}, route_case{"clang", "clang"}),
                         case_label());

// The Meson example, with carray in its subprojects folder and no carray-embed on PATH.
class MesonExampleSubproject : public MesonSubproject {};

TEST_F(MesonExampleSubproject, BuildsWithCarrayFromItsSubproject) {
    // The example is built from a copy, so that the subprojects folder made below does not land in
    // the source tree.
    std::filesystem::copy(source_dir + "/examples", path("examples"),
                          std::filesystem::copy_options::recursive);
    const std::string example = path("examples/meson");
    std::filesystem::create_directories(example + "/subprojects");
    // A relative target would be resolved from the link's own folder, so source_dir has to be
    // absolute. Unlike copy_subproject, the link gives the subproject the whole tree.
    std::filesystem::create_directory_symlink(source_dir, example + "/subprojects/carray");
    build_with_gcc(example);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run_child(path("build/embed_example"), {"embed_example"}).standard_output,
              example_report(read_file(example + "/message.txt")));
    EXPECT_TRUE(contains(read_file(path("build/carray/message.c")), ".incbin"));
    EXPECT_TRUE(contains(run_child(path("build/site_example"), {"site_example"}).standard_output,
                         "3 files, 1 in css/ (css/style.css)\n"));
    EXPECT_TRUE(file_exists(path("build/subprojects/carray/carray-embed")));
}

// One version everywhere, and every source of carray-embed in the subproject's build.
TEST(MesonDefinitions, VersionIsCMakes) {
    const std::string meson_build = read_file(source_dir + "/meson.build");
    std::smatch found;
    // Takes all up to the closing quote, while CMake's pattern takes digits and dots alone. A
    // version such as 1.2.0-dev here would thus differ from CMake's 1.2.0 and fail.
    ASSERT_TRUE(std::regex_search(meson_build, found,
                                  std::regex("project\\('carray', 'cpp', version: '([^']+)'")));
    const std::string cmake_lists = read_file(source_dir + "/CMakeLists.txt");
    std::smatch cmakes;
    ASSERT_TRUE(
        std::regex_search(cmake_lists, cmakes, std::regex("project\\(carray VERSION ([0-9.]+)")));
    EXPECT_EQ(found[1].str(), cmakes[1].str());
}

TEST(MesonDefinitions, BuildsEverySourceOfCarrayEmbed) {
    const std::string meson_build = read_file(source_dir + "/meson.build");
    // New files in src/embed are found by the loop below, which does not go into its subfolders. A
    // source that carray-embed takes from src/shared has to be added here by hand.
    std::vector<std::string> sources = {"src/shared/array_declaration.cpp",
                                        "src/shared/ending_signals.cpp"};
    for (const auto &entry : std::filesystem::directory_iterator(source_dir + "/src/embed")) {
        if (entry.path().extension() == ".cpp") {
            sources.push_back("src/embed/" + entry.path().filename().string());
        }
    }
    // Guards against a folder that yields too little: with the two names above alone the loop
    // below would prove almost nothing. At least 19 must come from src/embed.
    ASSERT_GT(sources.size(), 20u);
    for (const std::string &source : sources) {
        // The quotes make the whole path match, so a name that is only the end of a longer one
        // does not count.
        EXPECT_TRUE(contains(meson_build, "'" + source + "'")) << source;
    }
}

} // namespace
