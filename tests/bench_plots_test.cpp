// The bench's pictures: bench/plot.sh draws each data file as an SVG with gnuplot, and the
// checked-in data files of bench/figures and pictures of docs/figures go together, so that the
// pictures can always be drawn again from their data.
#include "consumer_support.h"
#include "test_support.h"

#include <filesystem>
#include <set>

namespace {

// The svg root's text elements, one a line, as an XML reader reads the file; the reader's
// complaint on standard error where the file is no SVG.
const char svg_texts_script[] = R"(import sys, xml.etree.ElementTree as tree
svg = '{http://www.w3.org/2000/svg}'
root = tree.parse(sys.argv[1]).getroot()
if root.tag != svg + 'svg':
    sys.exit('the root is ' + root.tag)
for node in root.iter(svg + 'text'):
    print(''.join(node.itertext()))
)";

child_result svg_texts(const std::string &file) {
    return run_child("/usr/bin/python3", {"python3", "-c", svg_texts_script, file});
}

child_result plot(const std::string &data, const std::string &pictures) {
    return run_child("/bin/bash", {"bash", source_dir + "/bench/plot.sh", data, pictures});
}

// The names of the files of `folder` that end in `extension`, without it.
std::set<std::string> names_in(const std::string &folder, const std::string &extension) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == extension) {
            names.insert(entry->path().stem().string());
        }
    }
    return names;
}

std::string missing_drawing_tool() {
    return missing_tool({"gnuplot", "python3"});
}

class BenchPlots : public TemporaryDirectoryTest {};

TEST_F(BenchPlots, DrawEachDataFileAsAnSvgWithItsSeriesTitles) {
    const std::string missing = missing_drawing_tool();
    if (!missing.empty()) {
        GTEST_SKIP() << "no " << missing << " (apt-get install gnuplot-nox python3)";
    }
    std::filesystem::create_directories(path("data"));
    // Log axes, a point not measured, and a quote in the title and a series' title.
    write_file(path("data/costs.dat"), "# title: What it costs's drawing\n"
                                       "# x: data (MiB)\n"
                                       "# y: wall time (s)\n"
                                       "# log: xy\n"
                                       "data (MiB),gcc: asm,tool's text\n"
                                       "1,0.02,1.23\n"
                                       "8,,14.10\n"
                                       "64,0.11,149.90\n");
    write_file(path("data/lookups.dat"), "# title: Lookups\n"
                                         "# x: files\n"
                                         "# y: ns per lookup\n"
                                         "files,_find: present,unordered_map: absent\n"
                                         "1000,15.8,27.9\n"
                                         "100000,43.5,43.5\n");
    const child_result drawn = plot(path("data"), path("pictures"));
    ASSERT_EQ(drawn.status, 0) << drawn.standard_error;
    EXPECT_EQ(entries("pictures"), (std::vector<std::string>{"costs.svg", "lookups.svg"}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"costs",
         {"What it costs's drawing", "data (MiB)", "wall time (s)", "gcc: asm", "tool's text"}},
        {"lookups",
         {"Lookups", "files", "ns per lookup", "_find: present", "unordered_map: absent"}}};
    for (const auto &[name, titles] : expected) {
        const child_result texts = svg_texts(path("pictures/" + name + ".svg"));
        ASSERT_EQ(texts.status, 0) << name << ": " << texts.standard_error;
        for (const std::string &title : titles) {
            EXPECT_TRUE(contains("\n" + texts.standard_output, "\n" + title + "\n"))
                << name << ": no text \"" << title << "\" in\n"
                << texts.standard_output;
        }
    }
    // Drawn again from the same data, byte for byte: no time or path of the run is in it.
    const std::string first = read_file(path("pictures/costs.svg"));
    ASSERT_EQ(plot(path("data"), path("again")).status, 0);
    EXPECT_EQ(read_file(path("again/costs.svg")), first);
}

struct refused_case {
    std::string label;
    std::string contents;
    std::string complaint;
};

void PrintTo(const refused_case &refused, std::ostream *out) {
    *out << refused.label;
}

class BenchPlotsRefuse : public TemporaryDirectoryTest,
                         public ::testing::WithParamInterface<refused_case> {};

TEST_P(BenchPlotsRefuse, ADataFileTheyCannotDrawAndKeepTheOldPicture) {
    const std::string missing = missing_drawing_tool();
    if (!missing.empty()) {
        GTEST_SKIP() << "no " << missing << " (apt-get install gnuplot-nox python3)";
    }
    std::filesystem::create_directories(path("data"));
    std::filesystem::create_directories(path("pictures"));
    write_file(path("pictures/bad.svg"), "old");
    write_file(path("data/bad.dat"), GetParam().contents);
    const child_result drawn = plot(path("data"), path("pictures"));
    EXPECT_NE(drawn.status, 0);
    EXPECT_TRUE(contains(drawn.standard_error, GetParam().complaint)) << drawn.standard_error;
    EXPECT_EQ(read_file(path("pictures/bad.svg")), "old");
    EXPECT_EQ(entries("pictures"), std::vector<std::string>{"bad.svg"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchPlotsRefuse,
    ::testing::Values(
        refused_case{"unknown_log_axes", "# log: z\nfiles,one\n1,2\n", "log is x, y or xy"},
        refused_case{"no_series", "files\n1\n", "its header names no series"},
        // A cell gnuplot cannot read as a number on a log axis: gnuplot's own
        // complaint, and no half-written picture.
        refused_case{"every_point_off_the_log_axis", "# log: y\nfiles,one\n1,0\n2,-1\n",
                     "gnuplot could not draw it"}),
    case_label());

// Each data file has its picture in docs/figures, which performance.md shows, and each picture
// its data file.
TEST(BenchFigures, EachDataFileHasItsPictureAndThePageShowsIt) {
    const std::set<std::string> data = names_in(source_dir + "/bench/figures", ".dat");
    const std::set<std::string> pictures = names_in(source_dir + "/docs/figures", ".svg");
    EXPECT_FALSE(data.empty());
    EXPECT_EQ(data, pictures);
    const std::string page = read_file(source_dir + "/docs/performance.md");
    for (const std::string &name : pictures) {
        EXPECT_TRUE(contains(page, "](figures/" + name + ".svg)"))
            << "docs/performance.md does not show figures/" << name << ".svg";
    }
}

class BenchFiguresDrawn : public TemporaryDirectoryTest {};

// The checked-in pictures are what plot.sh draws from the checked-in data, where this gnuplot
// is the one that drew them (another version lays its text out otherwise).
TEST_F(BenchFiguresDrawn, AreThePicturesOfTheirData) {
    const std::string missing = missing_drawing_tool();
    if (!missing.empty()) {
        GTEST_SKIP() << "no " << missing << " (apt-get install gnuplot-nox python3)";
    }
    const child_result version = run_child("/usr/bin/gnuplot", {"gnuplot", "--version"});
    ASSERT_EQ(version.status, 0);
    // "gnuplot 5.4 patchlevel 4" as its SVG's description names it.
    std::string name = version.standard_output.substr(0, version.standard_output.find('\n'));
    if (name.rfind("gnuplot ", 0) == 0) {
        name.replace(0, 7, "GNUPLOT");
    }
    const std::set<std::string> pictures = names_in(source_dir + "/docs/figures", ".svg");
    ASSERT_FALSE(pictures.empty());
    for (const std::string &picture : pictures) {
        const std::string drawn_by = "Produced by " + name;
        if (!contains(read_file(source_dir + "/docs/figures/" + picture + ".svg"), drawn_by)) {
            GTEST_SKIP() << picture << ".svg was not drawn by " << version.standard_output;
        }
    }
    const child_result drawn = plot(source_dir + "/bench/figures", path("pictures"));
    ASSERT_EQ(drawn.status, 0) << drawn.standard_error;
    for (const std::string &picture : pictures) {
        EXPECT_EQ(read_file(path("pictures/" + picture + ".svg")),
                  read_file(source_dir + "/docs/figures/" + picture + ".svg"))
            << picture << ".svg is not drawn from bench/figures/" << picture
            << ".dat: bash bench/plot.sh";
    }
}

} // namespace
