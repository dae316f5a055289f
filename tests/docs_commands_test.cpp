// The README and the pages of docs/ as a new user meets them: every shell command in them runs
// as written, in a copy of this tree, or says why it is not run here; the README keeps its
// quick starts up front and links every page; one table names every embedding option.
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace {

const char not_run_mark[] = "<!-- not run here: ";
const char ci_mark[] = "<!-- run by .ci/run -->";

// A fenced block of shell commands, with the comment on the line before it, if any.
struct command_block {
    size_t line; // of the fence, counting from 1
    std::string commands;
    std::string mark;
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool is_shell_fence(const std::string &line) {
    return line == "```sh" || line == "```bash" || line == "```shell" || line == "```console";
}

std::vector<command_block> command_blocks(const std::string &text) {
    std::vector<command_block> blocks;
    const std::vector<std::string> lines = lines_of(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) {
            continue;
        }
        size_t end = i + 1;
        while (end < lines.size() && lines[end] != "```") {
            ++end;
        }
        if (is_shell_fence(lines[i])) {
            command_block block = {i + 1, "", i > 0 ? lines[i - 1] : ""};
            for (size_t j = i + 1; j < end; ++j) {
                block.commands += lines[j] + "\n";
            }
            if (block.mark.rfind("<!--", 0) != 0) {
                block.mark.clear();
            }
            blocks.push_back(block);
        }
        i = end;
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
                                 "examples", "src", "tests"}) {
            std::filesystem::copy(source_dir + "/" + part, path("tree/") + part,
                                  std::filesystem::copy_options::recursive);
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
    EXPECT_GT(spellings.size(), 25u);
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

} // namespace
