// The README and the pages of docs/ as a new user meets them: every shell command in them runs
// as written, in a copy of this tree, or says why it is not run here; every C, C++ and CMake
// block compiles, whole or as the fragment it is marked as; the README keeps its quick starts
// up front and links every page; one table names every embedding option.
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

namespace {

const char not_run_mark[] = "<!-- not run here: ";
const char ci_mark[] = "<!-- run by .ci/run -->";

// A fenced block, with the HTML comment that ends on the line before it, if any (it may span
// lines).
struct fenced_block {
    size_t line; // of the fence, counting from 1
    std::string language;
    std::string body;
    std::string mark;
};

// The comment whose last line is `lines[end]`, joined by line feeds, or "".
std::string comment_ending_at(const std::vector<std::string> &lines, size_t end) {
    const std::string closing = "-->";
    const std::string &last = lines[end];
    if (last.size() < closing.size() ||
        last.compare(last.size() - closing.size(), closing.size(), closing) != 0) {
        return "";
    }
    auto trimmed = [&lines](size_t i) {
        const size_t first = lines[i].find_first_not_of(' ');
        return first == std::string::npos ? std::string() : lines[i].substr(first);
    };
    size_t start = end;
    while (trimmed(start).rfind("<!--", 0) != 0) {
        if (start == 0 || contains(lines[start - 1], "-->")) {
            return "";
        }
        --start;
    }
    std::string comment = trimmed(start);
    for (size_t i = start + 1; i <= end; ++i) {
        comment += "\n" + trimmed(i);
    }
    return comment;
}

// The indentation of a fence (up to three blanks, as in a list item), or npos for a line that
// is none.
size_t fence_indent(const std::string &line) {
    const size_t indent = line.find_first_not_of(' ');
    return indent != std::string::npos && indent <= 3 && line.compare(indent, 3, "```") == 0
               ? indent
               : std::string::npos;
}

std::vector<fenced_block> fenced_blocks(const std::string &text) {
    std::vector<fenced_block> blocks;
    const std::vector<std::string> lines = lines_of(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t indent = fence_indent(lines[i]);
        if (indent == std::string::npos) {
            continue;
        }
        const std::string closing = std::string(indent, ' ') + "```";
        size_t end = i + 1;
        while (end < lines.size() && lines[end] != closing) {
            ++end;
        }
        fenced_block block = {i + 1, lines[i].substr(indent + 3), "",
                              i > 0 ? comment_ending_at(lines, i - 1) : ""};
        for (size_t j = i + 1; j < end; ++j) {
            const size_t blanks = std::min(indent, lines[j].find_first_not_of(' '));
            block.body += lines[j].substr(std::min(blanks, lines[j].size())) + "\n";
        }
        blocks.push_back(block);
        i = end;
    }
    return blocks;
}

bool is_shell_fence(const std::string &language) {
    return language == "sh" || language == "bash" || language == "shell" || language == "console";
}

// A fenced block of shell commands, with its mark.
struct command_block {
    size_t line;
    std::string commands;
    std::string mark;
};

std::vector<command_block> command_blocks(const std::string &text) {
    std::vector<command_block> blocks;
    for (const fenced_block &block : fenced_blocks(text)) {
        if (is_shell_fence(block.language)) {
            blocks.push_back({block.line, block.body, block.mark});
        }
    }
    return blocks;
}

// The lines of an indented code block, where a command would hide from the fences: a line
// indented by four blanks or a tab after a blank line, outside a fence.
std::vector<std::string> indented_code(const std::string &text) {
    std::vector<std::string> found;
    const std::vector<std::string> lines = lines_of(text);
    bool fenced = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) == 0) {
            fenced = !fenced;
        } else if (!fenced && i > 0 && lines[i - 1].empty() &&
                   (lines[i].rfind("    ", 0) == 0 || lines[i].rfind("\t", 0) == 0)) {
            found.push_back(lines[i]);
        }
    }
    return found;
}

std::vector<std::string> documentation_pages() {
    std::vector<std::string> pages = {"README.md"};
    for (const auto &entry : std::filesystem::directory_iterator(source_dir + "/docs")) {
        if (entry.path().extension() == ".md") {
            pages.push_back("docs/" + entry.path().filename().string());
        }
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string page_label(const std::string &page) {
    std::string label = std::filesystem::path(page).stem().string();
    std::replace(label.begin(), label.end(), '-', '_');
    return label;
}

class DocumentationCommands : public TemporaryDirectoryTest,
                              public ::testing::WithParamInterface<std::string> {
  protected:
    // This tree as a fresh clone holds it, and carray and carray-embed on PATH, as installed.
    void copy_tree() {
        std::filesystem::create_directories(path("tree"));
        for (const char *part : {"CMakeLists.txt", "LICENSE", "README.md", "bench", "cmake", "docs",
                                 "examples", "src", "meson.build", "meson_options.txt", "tests",
                                 "bazel", "BUILD.bazel", "WORKSPACE", "MODULE.bazel"}) {
            // Links are left out: a Bazel build of an example leaves bazel-* links there,
            // one of which leads back into the tree.
            std::filesystem::copy(source_dir + "/" + part, path("tree/") + part,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::skip_symlinks);
        }
        std::filesystem::create_directories(path("bin"));
        std::filesystem::create_directories(path("home"));
        std::filesystem::create_symlink(CARRAY_BINARY, path("bin/carray"));
        std::filesystem::create_symlink(CARRAY_EMBED_BINARY, path("bin/carray-embed"));
    }

    child_result run_commands(const std::string &commands) {
        child_options options;
        options.working_directory = path("tree");
        const char *search = getenv("PATH");
        options.environment = {"PATH=" + path("bin") + ":" + (search ? search : "/usr/bin:/bin"),
                               "HOME=" + path("home"), "LANG=C.UTF-8"};
        return run_child("/bin/bash", {"bash", "-euo", "pipefail", "-c", commands}, options);
    }
};

TEST_P(DocumentationCommands, RunAsWrittenOrSayWhyNot) {
    const std::string page = GetParam();
    const std::string text = read_file(source_dir + "/" + page);
    EXPECT_EQ(indented_code(text), std::vector<std::string>()) << page << ": use a fenced block";
    const std::string ci = read_file(source_dir + "/.ci/run");
    copy_tree();
    for (const command_block &block : command_blocks(text)) {
        const std::string where = page + ":" + std::to_string(block.line);
        if (block.mark.rfind(not_run_mark, 0) == 0) {
            const std::string reason = block.mark.substr(sizeof not_run_mark - 1);
            EXPECT_GT(reason.size(), std::string(" -->").size()) << where << ": no reason given";
            continue;
        }
        if (block.mark == ci_mark) {
            for (const std::string &line : lines_of(block.commands)) {
                EXPECT_TRUE(line.empty() || line[0] == '#' || contains(ci, "\n" + line + "\n") ||
                            contains(ci, "\n    " + line + "\n"))
                    << where << ": .ci/run does not run " << line;
            }
            continue;
        }
        EXPECT_EQ(block.mark, "") << where << ": a mark of no known kind";
        child_result ran = run_commands(block.commands);
        EXPECT_EQ(ran.status, 0) << where << ":\n"
                                 << block.commands << ran.standard_output << ran.standard_error;
        if (ran.status != 0) {
            return; // the later blocks of the page build on this one
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, DocumentationCommands, ::testing::ValuesIn(documentation_pages()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return page_label(info.param);
                         });

// The C, C++ and CMake blocks of the pages. A block is compiled as it stands, as a whole file,
// unless the comment before it says otherwise:
//   <!-- a fragment, given: <code> -->   a fragment, compiled after <code>, which declares its
//                                        free names (it may span lines); in C and C++ both go in
//                                        a function's body, their #include lines before it
//   <!-- not compiled: <reason> -->     a synopsis or the like, which no compiler takes
const char fragment_mark[] = "<!-- a fragment, given:";
const char not_compiled_mark[] = "<!-- not compiled: ";

struct example_block {
    std::string page;
    fenced_block block;
    bool fragment;
    std::string given; // a fragment's code before it
};

bool is_example_language(const std::string &language) {
    return language == "c" || language == "cpp" || language == "cmake";
}

// docs/recipes.md, whose blocks Recipes builds and runs as whole projects.
const char recipes_page[] = "docs/recipes.md";

std::vector<example_block> example_blocks() {
    std::vector<example_block> examples;
    for (const std::string &page : documentation_pages()) {
        if (page == recipes_page) {
            continue;
        }
        for (const fenced_block &block : fenced_blocks(read_file(source_dir + "/" + page))) {
            const std::string where = page + ":" + std::to_string(block.line);
            if (!is_example_language(block.language)) {
                EXPECT_TRUE(block.language.empty() || is_shell_fence(block.language) ||
                            block.language == "text" || block.language == "make" ||
                            block.language == "meson" || block.language == "starlark")
                    << where << ": a block of no known language '" << block.language << "'";
                continue;
            }
            if (block.mark.rfind(not_compiled_mark, 0) == 0) {
                EXPECT_GT(block.mark.size(), sizeof not_compiled_mark + std::string("-->").size())
                    << where << ": no reason given";
                continue;
            }
            example_block example = {page, block, false, ""};
            if (block.mark.rfind(fragment_mark, 0) == 0) {
                example.fragment = true;
                example.given = block.mark.substr(sizeof fragment_mark - 1);
                example.given.erase(example.given.size() - std::string("-->").size());
            } else {
                EXPECT_EQ(block.mark, "") << where << ": a mark of no known kind";
            }
            examples.push_back(example);
        }
    }
    return examples;
}

bool is_include(const std::string &line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 8, "#include") == 0;
}

// The source of a C or C++ example, with #line marks that point its diagnostics at the page:
// a whole block as it stands; a fragment in a function, its #include lines and those of its
// given code before it.
std::string example_source(const example_block &example, size_t index) {
    const std::string page_line = [&example](size_t line) {
        return "#line " + std::to_string(line) + " \"" + example.page + "\"\n";
    }(example.block.line + 1);
    if (!example.fragment) {
        return page_line + example.block.body;
    }
    std::string includes = "#line " + std::to_string(example.block.line) + " \"" + example.page +
                           " (the fragment's given code)\"\n";
    std::string given;
    for (const std::string &line : lines_of(example.given)) {
        (is_include(line) ? includes : given) += line + "\n";
    }
    std::string body;
    size_t line_number = example.block.line + 1;
    for (const std::string &line : lines_of(example.block.body)) {
        if (is_include(line)) {
            includes += "#line " + std::to_string(line_number) + " \"" + example.page + "\"\n" +
                        line + "\n";
            body += "\n";
        } else {
            body += line + "\n";
        }
        ++line_number;
    }
    const std::string function = "docs_fragment_" + std::to_string(index);
    return includes + "void " + function + "(void);\nvoid " + function + "(void) {\n" + given +
           page_line + body + "}\n";
}

class DocumentationExamples : public TemporaryDirectoryTest {
  protected:
    // The headers that the examples include, from a real run of carray-embed over a small tree:
    // the tables web and site, and the array logo.
    void make_headers() {
        for (const char *file : {"site/index.html", "site/css/site.css", "site/js/app.js"}) {
            edit_file(path("tree/") + file, std::string("bytes of ") + file);
        }
        edit_file(path("tree/logo.png"), "PNG");
        for (const char *table : {"web", "site"}) {
            child_result made = run_child(CARRAY_EMBED_BINARY,
                                          {"carray-embed", "--files", table, path("include/carray"),
                                           path("tree/site"), path("tree/site")});
            ASSERT_EQ(made.status, 0) << made.standard_error;
        }
        child_result made =
            run_child(CARRAY_EMBED_BINARY, {"carray-embed", "--const", path("tree/logo.png"),
                                            "logo", path("include/carray")});
        ASSERT_EQ(made.status, 0) << made.standard_error;
    }
};

// Every C and C++ example compiles with gcc and clang, -Wall -Wextra -Werror, C++ as C++17:
// all of one language in one run of each compiler.
TEST_F(DocumentationExamples, CompileAsWrittenOrAsMarked) {
    make_headers();
    std::vector<std::string> sources[2]; // C, C++
    size_t index = 0;
    for (const example_block &example : example_blocks()) {
        if (example.block.language == "cmake") {
            continue;
        }
        // As the web example's test does, where Debian's cpp-httplib is not installed.
        if (contains(example.given + example.block.body, "<httplib.h>") &&
            !file_exists("/usr/include/httplib.h")) {
            std::cout << example.page << ":" << example.block.line
                      << " left out: cpp-httplib (libcpp-httplib-dev) not installed\n";
            continue;
        }
        const bool cxx = example.block.language == "cpp";
        const std::string file = path("examples/") + page_label(example.page) + "_" +
                                 std::to_string(example.block.line) + (cxx ? ".cpp" : ".c");
        edit_file(file, example_source(example, index++));
        sources[cxx].push_back(file);
    }
    EXPECT_GE(sources[0].size(), 5u);
    EXPECT_GE(sources[1].size(), 2u);
    size_t compilers = 0;
    for (const char *family : {"gcc", "clang"}) {
        for (int cxx = 0; cxx < 2; ++cxx) {
            const std::string compiler =
                std::string(family) == "gcc" ? (cxx ? "g++" : "gcc") : (cxx ? "clang++" : "clang");
            if (!missing_tool({compiler}).empty()) {
                std::cout << compiler << " not found: its compile is left out\n";
                continue;
            }
            std::vector<std::string> arguments = {
                compiler, "-Wall", "-Wextra", "-Werror", "-I" + path("include"), "-c"};
            if (cxx) {
                arguments.push_back("-std=c++17");
            }
            arguments.insert(arguments.end(), sources[cxx].begin(), sources[cxx].end());
            child_options options;
            options.working_directory = path("examples");
            child_result compiled = run_child("/usr/bin/" + compiler, arguments, options);
            EXPECT_EQ(compiled.status, 0) << compiler << ":\n" << compiled.standard_error;
            ++compilers;
        }
    }
    if (compilers == 0) {
        GTEST_SKIP() << "neither gcc nor clang found";
    }
}

// Every CMake example configures and builds in a project of its own, with the carray package
// installed from this build and a tree that holds the files the examples name; a fragment
// after its given code.
TEST_F(DocumentationExamples, CMakeConfiguresAndBuilds) {
    child_result installed = run_cmake({"--install", CARRAY_BUILD_DIR, "--prefix", path("prefix")});
    ASSERT_EQ(installed.status, 0) << installed.standard_error;
    if (!file_exists(path("prefix/lib/cmake/carray/carrayConfig.cmake"))) {
        GTEST_SKIP() << "this build installs no carray package (CARRAY_INSTALL is OFF)";
    }
    size_t count = 0;
    for (const example_block &example : example_blocks()) {
        if (example.block.language != "cmake") {
            continue;
        }
        const std::string where = example.page + ":" + std::to_string(example.block.line);
        const std::string project = path("project" + std::to_string(count++));
        for (const char *file :
             {"site/index.html", "site/css/site.css", "site/css/site.css.map", "docs/guide.html",
              "assets/logo.png", "assets/table.bin", "assets/blur.glsl"}) {
            edit_file(project + "/" + file, std::string("bytes of ") + file);
        }
        edit_file(project + "/main.c", "int main(void) { return 0; }\n");
        edit_file(project + "/main.cpp", "int main() { return 0; }\n");
        edit_file(project + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                                               "project(docs_example LANGUAGES C CXX)\n" +
                                                   example.given + "\n" + example.block.body);
        std::vector<std::string> configure = {"-S", project, "-B", project + "/build",
                                              "-DCMAKE_PREFIX_PATH=" + path("prefix")};
        if (std::string(NINJA_PROGRAM) != "") {
            configure.insert(configure.end(),
                             {"-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" NINJA_PROGRAM});
        }
        child_result configured = run_cmake(configure);
        EXPECT_EQ(configured.status, 0) << where << ":\n" << configured.standard_error;
        if (configured.status != 0) {
            continue;
        }
        child_result built = run_cmake({"--build", project + "/build"});
        EXPECT_EQ(built.status, 0) << where << ":\n"
                                   << built.standard_output << built.standard_error;
    }
    EXPECT_GE(count, 5u);
}

std::string readme() {
    return read_file(source_dir + "/README.md");
}

// The line, counting from 1, where `part` first stands in `text`; 0 when it doesn't.
size_t line_of(const std::string &text, const std::string &part) {
    const size_t at = text.find(part);
    return at == std::string::npos ? 0 : 1 + std::count(text.begin(), text.begin() + at, '\n');
}

TEST(Readme, StartsWithWhatToDoAndStaysShort) {
    const std::string text = readme();
    EXPECT_LE(text.size(), 16000u);
    size_t previous = 0;
    for (const char *heading : {"## Why", "## Install", "## The converter", "## CMake",
                                "## GNU Make", "## Meson", "## Documentation"}) {
        const size_t line = line_of(text, std::string("\n") + heading + "\n");
        EXPECT_GT(line, previous) << heading << " missing or out of order";
        previous = line;
    }
    for (const char *quick_start : {"carray_embed(viewer", "carray_embed_files(viewer"}) {
        const size_t line = line_of(text, quick_start);
        EXPECT_GT(line, 0u) << quick_start;
        EXPECT_LE(line, 60u) << quick_start;
    }
}

TEST(Readme, LinksEveryPageOfTheDocs) {
    const std::string text = readme();
    for (const auto &entry : std::filesystem::directory_iterator(source_dir + "/docs")) {
        // A folder is no page: docs/figures holds the pictures that performance.md shows.
        std::error_code error;
        if (entry.is_directory(error)) {
            continue;
        }
        const std::string link = "](docs/" + entry.path().filename().string();
        EXPECT_TRUE(contains(text, link + ")") || contains(text, link + "#"))
            << entry.path().filename() << " is not linked from the README";
    }
}

// The options' table of docs/embedding.md: its rows, from "| what |" to the first line that
// is no row.
std::string option_table() {
    const std::string text = read_file(source_dir + "/docs/embedding.md");
    const size_t start = text.find("\n| what | CMake | carray-embed |");
    if (start == std::string::npos) {
        return "";
    }
    size_t end = start + 1;
    while (end < text.size() && text[end] == '|') {
        end = text.find('\n', end) + 1;
    }
    return text.substr(start, end - start);
}

// Every option of every build system, as each spells it, stands in the one table.
TEST(OptionTable, NamesEveryOptionOfEveryBuildSystem) {
    const std::string table = option_table();
    ASSERT_NE(table, "");
    std::set<std::string> spellings = {"TEXT",
                                       "CONST",
                                       "NUL_TERMINATED",
                                       "ALIGN",
                                       "PUBLIC",
                                       "CARRAY_EMBED_ROUTE",
                                       "CARRAY_EMBED_TEXT",
                                       "CARRAY_EMBED_EXECUTABLE",
                                       "carray_embed_files"};
    // carray-embed's options, from its own help, but --help and --version.
    child_result help = run_child(CARRAY_EMBED_BINARY, {"carray-embed", "--help"});
    std::smatch found;
    const std::regex option_line("\n  (--[a-z-]+)");
    for (std::string rest = help.standard_output; std::regex_search(rest, found, option_line);
         rest = found.suffix()) {
        const std::string option = found[1];
        const bool table_only = option == "--prefix" || option == "--exclude" ||
                                option == "--list" || option == "--depfile" ||
                                option == "--depfile-target";
        if (option != "--help" && option != "--version" && !table_only) {
            spellings.insert(option);
        }
    }
    // The Make example's settings and the Meson example's options, from their own files.
    const std::string makefile = read_file(source_dir + "/examples/make/Makefile");
    const std::regex make_setting("\n(CARRAY_EMBED_[A-Z]+|ARRAY_CC) \\?=");
    for (std::string rest = makefile; std::regex_search(rest, found, make_setting);
         rest = found.suffix()) {
        spellings.insert(found[1]);
    }
    const std::string meson = read_file(source_dir + "/examples/meson/meson_options.txt");
    const std::regex meson_option("option\\('([a-z]+)'");
    for (std::string rest = meson; std::regex_search(rest, found, meson_option);
         rest = found.suffix()) {
        spellings.insert("-D" + found[1].str() + "=");
    }
    // The Bazel rules' attributes, from the rules themselves, as `<attribute> =`.
    const std::string rules = read_file(source_dir + "/bazel/defs.bzl");
    const std::regex attribute("\n        \"([a-z][a-z_]*)\": attr\\.");
    for (std::string rest = rules; std::regex_search(rest, found, attribute);
         rest = found.suffix()) {
        spellings.insert("`" + found[1].str() + " =");
    }
    EXPECT_GT(spellings.size(), 35u);
    for (const std::string &spelling : spellings) {
        EXPECT_TRUE(contains(table, spelling)) << spelling << " is not in the options' table";
    }
}

// Every test that the threat model names for a promise is a test of this program, so that the
// page can't promise more than is checked.
TEST(ThreatModel, NamesOnlyTestsThatExist) {
    const std::string page = read_file(source_dir + "/docs/threat-model.md");
    const std::regex named("`([A-Z][A-Za-z]+)\\.(\\*|[A-Za-z]+)`");
    const ::testing::UnitTest &tests = *::testing::UnitTest::GetInstance();
    size_t checked = 0;
    std::smatch found;
    for (std::string rest = page; std::regex_search(rest, found, named); rest = found.suffix()) {
        const std::string suite = found[1], test = found[2];
        bool exists = false;
        for (int i = 0; i < tests.total_test_suite_count() && !exists; ++i) {
            const ::testing::TestSuite &candidate = *tests.GetTestSuite(i);
            const std::string name = candidate.name();
            const size_t slash = name.rfind('/');
            if (name.substr(slash == std::string::npos ? 0 : slash + 1) != suite) {
                continue;
            }
            for (int j = 0; j < candidate.total_test_count() && !exists; ++j) {
                const std::string case_name = candidate.GetTestInfo(j)->name();
                exists = test == "*" || case_name.substr(0, case_name.find('/')) == test;
            }
        }
        EXPECT_TRUE(exists) << suite << "." << test << " is named in docs/threat-model.md";
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}

// The recipes of docs/recipes.md: each `## ` section, with its one CMake block and its one C or
// C++ block.
struct recipe {
    std::string heading;
    std::string cmake;
    std::string source;
    std::string language; // of `source`: "c" or "cpp"
    std::string text;     // the whole section
};

std::vector<recipe> recipes() {
    const std::string page = read_file(source_dir + "/" + recipes_page);
    std::vector<recipe> found;
    for (size_t at = page.find("\n## "); at != std::string::npos;) {
        const size_t next = page.find("\n## ", at + 1);
        recipe section;
        section.text = page.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        section.heading = section.text.substr(3, section.text.find('\n') - 3);
        for (const fenced_block &block : fenced_blocks(section.text)) {
            if (block.language == "cmake") {
                EXPECT_EQ(section.cmake, "") << section.heading << ": two CMake blocks";
                section.cmake = block.body;
            } else if (block.language == "c" || block.language == "cpp") {
                EXPECT_EQ(section.source, "") << section.heading << ": two C or C++ blocks";
                section.source = block.body;
                section.language = block.language;
            } else {
                ADD_FAILURE() << section.heading << ": a block of '" << block.language
                              << "', which no recipe's test builds";
            }
        }
        found.push_back(section);
        at = next;
    }
    return found;
}

// A recipe's project: its CMake and C or C++ lines as the page has them, built in `build`.
struct recipe_project {
    std::string folder;
    std::string build;
};

child_result run_recipe(const recipe_project &project, const std::string &program,
                        const std::vector<std::string> &arguments = {},
                        const std::string &working_directory = "") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child_options options;
    options.working_directory = working_directory;
    return run_child(project.build + "/" + program, argv, options);
}

child_result rebuild_recipe(const recipe_project &project) {
    return run_cmake({"--build", project.build});
}

child_result run_git(const recipe_project &project, const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"git",
                                     "-C",
                                     project.folder,
                                     "-c",
                                     "user.name=Recipes",
                                     "-c",
                                     "user.email=recipes@example.com"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child_result ran = run_child("/usr/bin/git", argv);
    EXPECT_EQ(ran.status, 0) << ran.standard_error;
    return ran;
}

// nm's line for `symbol` in `program`: its address, size, type and name.
std::vector<std::string> symbol_line(const std::string &nm, const std::string &program,
                                     const std::string &symbol) {
    const child_result listed = run_child(nm, {"nm", "-S", program});
    EXPECT_EQ(listed.status, 0) << listed.standard_error;
    for (const std::string &line : lines_of(listed.standard_output)) {
        std::stringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (!words.empty() && words.back() == symbol) {
            return words;
        }
    }
    ADD_FAILURE() << symbol << " is not in " << program << ":\n" << listed.standard_output;
    return {};
}

const std::string ui_page = "<!doctype html><title>UI</title>\n";
const std::string ui_script = "document.title = 'ready';\n";
const std::string icon = std::string("\0\0\1\0\1\0\20\20", 8) + std::string(40, '\7');
const std::string private_key = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ+Q\n"
                                "-----END PRIVATE KEY-----\n";
const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBLjCB4aADAgECAhQ\n"
                                "-----END CERTIFICATE-----\n";
const std::string font = std::string("\0\1\0\0\0\x0a\0\x80", 8) + random_bytes(1000, 7);
const std::string battery = "BM" + std::string(28, '\x33');
const std::string default_ini = "[server]\nport = 8080\n";
const std::string create_users = "CREATE TABLE users (id INTEGER, name TEXT);\n";
const std::string add_email = "ALTER TABLE users ADD COLUMN email TEXT;\n";
const std::string add_index = "CREATE INDEX users_email ON users (email);\n";

void check_web_ui(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "server").standard_output,
              "200 text/javascript; charset=utf-8, " + std::to_string(ui_script.size()) +
                  " bytes, ETag \"" + digest_of(ui_script) + "\"\n");
}

void check_favicon(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "server").standard_output,
              "Content-Length: " + std::to_string(icon.size()) + "\nan icon: yes\n");
}

void check_shaders(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "game").standard_output,
              "blur.frag.glsl: #version 330 core\npost/tone.frag.glsl: #version 450\n");
}

void check_migrations(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "app").standard_output,
              "001_create_users.sql: " + std::to_string(create_users.size()) +
                  " bytes\n002_add_email.sql: " + std::to_string(add_email.size()) +
                  " bytes\n010_add_index.sql: " + std::to_string(add_index.size()) + " bytes\n");
}

// The key's bytes are in a read-only section, where a write faults.
void check_key(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "server").standard_output,
              "key: " + std::to_string(private_key.size()) +
                  " bytes, PEM\ncertificate: " + std::to_string(certificate.size()) + " bytes\n");
    for (const char *symbol : {"server_key", "server_cert"}) {
        const std::vector<std::string> line =
            symbol_line("/usr/bin/nm", project.build + "/server", symbol);
        ASSERT_EQ(line.size(), 4u) << symbol;
        EXPECT_TRUE(line[2] == "R" || line[2] == "r") << symbol << " is of type " << line[2];
    }
}

// Not run: the font is read-only data of its length, in .rodata, and the table's lookup is
// linked in.
void check_bare_metal(const recipe_project &project) {
    const std::string nm = "/usr/bin/arm-none-eabi-nm";
    const std::string firmware = project.build + "/firmware";
    const std::vector<std::string> line = symbol_line(nm, firmware, "ui_font");
    ASSERT_EQ(line.size(), 4u);
    EXPECT_EQ(line[2], "R");
    EXPECT_EQ(std::stoul(line[1], nullptr, 16), font.size());
    const std::vector<std::string> lookup = symbol_line(nm, firmware, "icons_find");
    ASSERT_FALSE(lookup.empty());
    EXPECT_EQ(lookup[lookup.size() - 2], "T");
    // The section that holds the font is no writable one.
    const child_result sections =
        run_child("/usr/bin/arm-none-eabi-objdump", {"arm-none-eabi-objdump", "-t", firmware});
    bool found = false;
    for (const std::string &entry : lines_of(sections.standard_output)) {
        if (entry.size() > 8 && entry.compare(entry.size() - 8, 8, " ui_font") == 0) {
            EXPECT_TRUE(contains(entry, " .rodata")) << entry;
            found = true;
        }
    }
    EXPECT_TRUE(found) << sections.standard_output;
}

// Run from another folder, and through ctest.
void check_fixtures(const recipe_project &project) {
    const std::string elsewhere = project.build + "/../elsewhere";
    std::filesystem::create_directories(elsewhere);
    const child_result ran = run_recipe(project, "parser_test", {}, elsewhere);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.standard_output, "ok valid/empty_object.json\nok valid/nested.json\n");
    const std::string ctest =
        (std::filesystem::path(CMAKE_COMMAND).parent_path() / "ctest").string();
    const child_result tested = run_child(ctest, {"ctest", "--test-dir", project.build});
    EXPECT_EQ(tested.status, 0) << tested.standard_output;
}

void commit_everything(const recipe_project &project) {
    run_git(project, {"init", "-q"});
    run_git(project, {"add", "-A"});
    run_git(project, {"commit", "-qm", "First"});
    run_git(project, {"tag", "v1.2.0"});
}

// The string follows a commit at the next build, and a build on the same commit compiles
// nothing.
void check_git_version(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "tool").standard_output, "tool v1.2.0\n");
    edit_file(project.folder + "/notes.txt", "a change\n");
    run_git(project, {"add", "-A"});
    run_git(project, {"commit", "-qm", "Second"});
    const std::string commit = run_git(project, {"rev-parse", "--short", "HEAD"}).standard_output;
    const child_result built = rebuild_recipe(project);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_EQ(run_recipe(project, "tool").standard_output, "tool v1.2.0-1-g" + commit);
    const child_result again = rebuild_recipe(project);
    ASSERT_EQ(again.status, 0) << again.standard_output << again.standard_error;
    EXPECT_FALSE(contains(again.standard_output, "Building C object")) << again.standard_output;
}

// An edit of the step's input reaches the table at the next build.
void check_generated_tree(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "server").standard_output,
              "app.js " + std::to_string(ui_script.size()) + "\nindex.html " +
                  std::to_string(ui_page.size()) + "\n");
    const std::string longer = ui_script + "document.body.hidden = false;\n";
    edit_file(project.folder + "/web/app.js", longer);
    const child_result built = rebuild_recipe(project);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_EQ(run_recipe(project, "server").standard_output,
              "app.js " + std::to_string(longer.size()) + "\nindex.html " +
                  std::to_string(ui_page.size()) + "\n");
}

void check_messages(const recipe_project &project) {
    EXPECT_EQ(run_recipe(project, "app").standard_output, "Hallo\nGoodbye\n");
}

// Written without the zero byte, then left as the user has it.
void check_default_config(const recipe_project &project) {
    const std::string written = project.build + "/home/app.ini";
    std::filesystem::create_directories(project.build + "/home");
    EXPECT_EQ(run_recipe(project, "app", {written}).standard_output,
              written + " written, " + std::to_string(default_ini.size()) + " bytes\n");
    EXPECT_EQ(read_file(written), default_ini);
    write_file(written, "[server]\nport = 9090\n");
    EXPECT_EQ(run_recipe(project, "app", {written}).standard_output, written + " kept\n");
    EXPECT_EQ(read_file(written), "[server]\nport = 9090\n");
}

struct recipe_case {
    std::string label;
    std::string heading;
    std::vector<std::pair<std::string, std::string>> files; // the stand-ins it names
    bool bare_metal;
    void (*prepare)(const recipe_project &); // before the configure, if any
    void (*check)(const recipe_project &);
};

// A failing case names its recipe, not its bytes.
void PrintTo(const recipe_case &c, std::ostream *out) {
    *out << c.label;
}

const recipe_case recipe_cases[] = {
    {"web_ui",
     "A web UI in a server",
     {{"ui/index.html", ui_page}, {"ui/app.js", ui_script}, {"ui/app.js.map", "{}"}},
     false,
     nullptr,
     check_web_ui},
    {"favicon", "A favicon", {{"favicon.ico", icon}}, false, nullptr, check_favicon},
    {"shaders",
     "Shaders in a game",
     {{"shaders/blur.frag.glsl", "#version 330 core\nvoid main() {}\n"},
      {"shaders/post/tone.frag.glsl", "#version 450\nvoid main() {}\n"},
      {"shaders/notes.txt", "not a shader\n"}},
     false,
     nullptr,
     check_shaders},
    {"migrations",
     "SQL migrations",
     {{"migrations/002_add_email.sql", add_email},
      {"migrations/001_create_users.sql", create_users},
      {"migrations/010_add_index.sql", add_index},
      {"migrations/README.md", "How to write a migration\n"}},
     false,
     nullptr,
     check_migrations},
    {"key",
     "A certificate or key",
     {{"tls/server.key", private_key}, {"tls/server.crt", certificate}},
     false,
     nullptr,
     check_key},
    {"bare_metal",
     "Fonts and images on a bare-metal target",
     {{"fonts/ui.ttf", font}, {"icons/battery.bmp", battery}},
     true,
     nullptr,
     check_bare_metal},
    {"fixtures",
     "Test fixtures",
     {{"fixtures/valid/empty_object.json", "{}"},
      {"fixtures/valid/nested.json", "{\"a\": {}}"},
      {"fixtures/invalid/truncated.json", "\"a\": {"}},
     false,
     nullptr,
     check_fixtures},
    {"git_version",
     "A version string from git",
     {{"README.md", "A tool\n"}},
     false,
     commit_everything,
     check_git_version},
    {"generated_tree",
     "A tree made by another build step",
     {{"web/index.html", ui_page}, {"web/app.js", ui_script}},
     false,
     nullptr,
     check_generated_tree},
    {"messages",
     "Localized strings",
     {{"locale/en/greeting.txt", "Hello"},
      {"locale/en/farewell.txt", "Goodbye"},
      {"locale/de/greeting.txt", "Hallo"},
      {"locale/README.md", "One folder per language\n"}},
     false,
     nullptr,
     check_messages},
    {"default_config",
     "A default configuration file",
     {{"config/default.ini", default_ini}},
     false,
     nullptr,
     check_default_config},
};

// Every recipe has its case here and a link to the page that says more; every case its recipe.
TEST(RecipesPage, EachHasItsTestAndALink) {
    std::set<std::string> headings;
    for (const recipe &section : recipes()) {
        headings.insert(section.heading);
        EXPECT_NE(section.cmake, "") << section.heading << ": no CMake block";
        EXPECT_NE(section.source, "") << section.heading << ": no C or C++ block";
        EXPECT_TRUE(contains(section.text, "](")) << section.heading << ": no link";
        const bool tested =
            std::any_of(std::begin(recipe_cases), std::end(recipe_cases),
                        [&section](const recipe_case &c) { return c.heading == section.heading; });
        EXPECT_TRUE(tested) << section.heading << ": no case in Recipes";
    }
    EXPECT_GE(headings.size(), 10u);
    for (const recipe_case &c : recipe_cases) {
        EXPECT_EQ(headings.count(c.heading), 1u) << c.heading << " is no recipe";
    }
}

class Recipes : public TemporaryDirectoryTest, public ::testing::WithParamInterface<recipe_case> {};

// The recipe's own lines, after carray added from this tree, with its stand-in files; configured,
// built and run, or for bare metal, read with the cross toolchain's tools. The build runs this
// build's carray-embed, so that no recipe builds carray-embed again.
TEST_P(Recipes, EachBuildsAndRuns) {
    const recipe_case &c = GetParam();
    if (c.bare_metal &&
        !missing_tool({"arm-none-eabi-gcc", "arm-none-eabi-nm", "arm-none-eabi-objdump"}).empty()) {
        GTEST_SKIP() << "no arm-none-eabi toolchain (gcc-arm-none-eabi libnewlib-arm-none-eabi)";
    }
    if (c.prepare == commit_everything && !missing_tool({"git"}).empty()) {
        GTEST_SKIP() << "git not found";
    }
    recipe section;
    for (const recipe &candidate : recipes()) {
        if (candidate.heading == c.heading) {
            section = candidate;
        }
    }
    ASSERT_NE(section.cmake, "") << "no recipe '" << c.heading << "' in " << recipes_page;
    const std::string main_file = section.language == "cpp" ? "main.cpp" : "main.c";
    ASSERT_TRUE(contains(section.cmake, " " + main_file + ")"))
        << c.heading << ": the CMake lines build no " << main_file;
    const recipe_project project = {path("project"), path("build")};
    for (const auto &file : c.files) {
        edit_file(project.folder + "/" + file.first, file.second);
    }
    edit_file(project.folder + "/" + main_file, section.source);
    edit_file(project.folder + "/CMakeLists.txt",
              std::string("cmake_minimum_required(VERSION 3.20)\nproject(recipe LANGUAGES ") +
                  (section.language == "cpp" ? "CXX" : "C") + ")\nadd_subdirectory(\"" +
                  source_dir + "\" carray)\n" + section.cmake);
    if (c.prepare != nullptr) {
        c.prepare(project);
    }
    // A reader copies the lines into a build that warns: they compile clean.
    std::vector<std::string> configure = {"-S",
                                          project.folder,
                                          "-B",
                                          project.build,
                                          "-DCARRAY_EMBED_EXECUTABLE=" CARRAY_EMBED_BINARY,
                                          "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic -Werror",
                                          "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror"};
    if (std::string(NINJA_PROGRAM) != "") {
        configure.insert(configure.end(), {"-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" NINJA_PROGRAM});
    }
    if (c.bare_metal) {
        configure.insert(configure.end(), {"--toolchain", toolchain_file("arm-none-eabi")});
    }
    const child_result configured = run_cmake(configure);
    ASSERT_EQ(configured.status, 0) << configured.standard_output << configured.standard_error;
    const child_result built = rebuild_recipe(project);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    c.check(project);
}

INSTANTIATE_TEST_SUITE_P(Page, Recipes, ::testing::ValuesIn(recipe_cases), case_label());

} // namespace
