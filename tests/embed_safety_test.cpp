// carray-embed under what a build machine can do to it: files of someone else's at its
// temporaries' names, runs for the same outputs at once, data files that are no regular file or
// change while they are read, file-size limits and signals.
#include "consumer_support.h"
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs carray-embed, stopped after `seconds` should it hang: a run that waits forever is a
// fault, and `timeout` ends it with status 124.
child_result run_embed_within(int seconds, const std::vector<std::string> &arguments,
                              const child_options &options = child_options()) {
    std::vector<std::string> argv = {"timeout", std::to_string(seconds), CARRAY_EMBED_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child("/usr/bin/timeout", argv, options);
}

child_result run_embed(const std::vector<std::string> &arguments,
                       const child_options &options = child_options()) {
    return run_embed_within(60, arguments, options);
}

bool is_regular_file(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// What is planted in the output folder before a run, at a temporary's name (this version's and
// the one before it), at the lock's, or at an output's.
struct planted_case {
    const char *label;
    std::vector<std::string> links; // names in out/ made links to ../victim
    std::string own_file;           // a name in out/ made a file of the user's own, or ""
};

void PrintTo(const planted_case &c, std::ostream *stream) {
    *stream << c.label;
}

class PlantedFile : public TemporaryDirectoryTest,
                    public ::testing::WithParamInterface<planted_case> {};

// No file that carray-embed did not make is ever written through, and the outputs it puts in
// place are regular files; a run never waits on itself.
TEST_P(PlantedFile, IsNeverWrittenThrough) {
    const planted_case &c = GetParam();
    write_file(path("a.txt"), "new bytes");
    write_file(path("victim"), "the victim's text");
    std::filesystem::create_directories(path("out"));
    for (const std::string &link : c.links) {
        ASSERT_EQ(symlink("../victim", path("out/" + link).c_str()), 0);
    }
    if (!c.own_file.empty()) {
        write_file(path("out/" + c.own_file), "the user's own text");
    }
    child_result result = run_embed_within(20, {"--asm", path("a.txt"), "a", path("out")});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(read_file(path("victim")), "the victim's text");
    if (!c.own_file.empty()) {
        EXPECT_EQ(read_file(path("out/" + c.own_file)), "the user's own text");
    }
    EXPECT_TRUE(is_regular_file(path("out/a.h")));
    EXPECT_TRUE(is_regular_file(path("out/a.c")));
    EXPECT_TRUE(contains(read_file(path("out/a.h")), "a[9]"));
    // Nothing of the run's own is left: what is there is the outputs and what was planted.
    std::vector<std::string> expected = {"a.c", "a.h"};
    for (const std::string &name : c.links) {
        if (name != "a.h" && name != "a.c") {
            expected.push_back(name);
        }
    }
    if (!c.own_file.empty()) {
        expected.push_back(c.own_file);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries("out"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedFile,
    ::testing::Values(
        planted_case{"link_at_the_headers_temporary", {".a.h.new", ".a.h.carray-embed-new"}, ""},
        planted_case{"both_temporaries_linked_to_one_file",
                     {".a.h.new", ".a.c.new", ".a.h.carray-embed-new", ".a.c.carray-embed-new"},
                     ""},
        planted_case{"users_file_at_the_temporarys_name", {}, ".a.h.new"},
        planted_case{"users_file_at_this_versions_temporary", {}, ".a.h.carray-embed-new"},
        planted_case{"outputs_are_links", {"a.h", "a.c"}, ""}),
    case_label());

using EmbedSafety = TemporaryDirectoryTest;

// A link at the lock's name is refused, naming it, and nothing is written through it.
TEST_F(EmbedSafety, LinkAtTheLockIsRefused) {
    write_file(path("a.txt"), "abc");
    std::filesystem::create_directories(path("out"));
    ASSERT_EQ(symlink("../a.txt", path("out/.a.carray-embed-lock").c_str()), 0);
    child_result result = run_embed({path("a.txt"), "a", path("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: can't lock " +
                                         path("out/.a.carray-embed-lock") +
                                         ": it is not carray-embed's lock\n");
    EXPECT_EQ(read_file(path("a.txt")), "abc");
}

// A file of the user's at the lock's name, which holds no record of carray-embed's, is refused
// and kept as it was.
TEST_F(EmbedSafety, UsersFileAtTheLockIsKept) {
    write_file(path("a.txt"), "abc");
    std::filesystem::create_directories(path("out"));
    write_file(path("out/.a.carray-embed-lock"), std::string("notes\0more", 10));
    child_result result = run_embed({path("a.txt"), "a", path("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: can't lock " +
                                         path("out/.a.carray-embed-lock") +
                                         ": it is not carray-embed's lock\n");
    EXPECT_EQ(read_file(path("out/.a.carray-embed-lock")), std::string("notes\0more", 10));
}

// A table and an array of one name in one folder write the same header and source; run at
// once, round after round, they take turns and never wait on each other.
TEST_F(EmbedSafety, TableAndArrayOfOneNameNeverDeadlock) {
    std::filesystem::create_directories(path("tree"));
    for (int i = 0; i < 20; ++i) {
        write_file(path("tree/f" + std::to_string(i)), random_bytes(100, i));
    }
    write_file(path("d1"), random_bytes(10000, 99));
    for (int round = 0; round < 100; ++round) {
        std::vector<std::string> table = {"timeout",    "20",        CARRAY_EMBED_BINARY,
                                          "--files",    "x",         path("out"),
                                          path("tree"), path("tree")};
        std::vector<std::string> array = {"timeout",  "20", CARRAY_EMBED_BINARY,
                                          path("d1"), "x",  path("out")};
        child_process first = start_child("/usr/bin/timeout", table);
        child_process second = start_child("/usr/bin/timeout", array);
        child_result table_run = wait_for_child(first);
        child_result array_run = wait_for_child(second);
        ASSERT_EQ(table_run.status, 0) << "round " << round << table_run.standard_error;
        ASSERT_EQ(array_run.status, 0) << "round " << round << array_run.standard_error;
    }
    // Whichever ran last, its header and source are a pair.
    const std::string header = read_file(path("out/x.h"));
    const std::string source = read_file(path("out/x.c"));
    EXPECT_EQ(contains(header, "x_find"), contains(source, "x_find")) << header;
    EXPECT_EQ(entries("out"), (std::vector<std::string>{".x.carray-embed-cache", "x.c", "x.h"}));
}

// A data file that is no regular file is refused at once, on every route, naming it.
struct irregular_case {
    const char *label;
    std::vector<std::string> arguments; // @ stands for the test's directory, which holds a
                                        // FIFO "ff" and a folder "tree" with a FIFO in it
    const char *message;                // after "carray-embed: "
};

void PrintTo(const irregular_case &c, std::ostream *stream) {
    *stream << c.label;
}

class IrregularDataFile : public TemporaryDirectoryTest,
                          public ::testing::WithParamInterface<irregular_case> {};

TEST_P(IrregularDataFile, IsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(path("ff").c_str(), 0600), 0);
    std::filesystem::create_directories(path("tree"));
    write_file(path("tree/a.txt"), "a");
    ASSERT_EQ(mkfifo(path("tree/pipe").c_str(), 0600), 0);
    std::vector<std::string> arguments;
    for (std::string argument : GetParam().arguments) {
        if (argument[0] == '@') {
            argument = directory + argument.substr(1);
        }
        arguments.push_back(argument);
    }
    child_result result = run_embed_within(20, arguments);
    std::string message = GetParam().message;
    message.replace(message.find('@'), 1, directory);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: " + message + "\n");
    EXPECT_FALSE(file_exists(path("out/f.h")));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, IrregularDataFile,
    ::testing::Values(irregular_case{"fifo_by_the_assembler",
                                     {"--asm", "@/ff", "f", "@/out"},
                                     "data file @/ff is not a regular file"},
                      irregular_case{"fifo_as_text",
                                     {"@/ff", "f", "@/out"},
                                     "data file @/ff is not a regular file"},
                      irregular_case{"fifo_for_the_header",
                                     {"--only", "header", "@/ff", "f", "@/out"},
                                     "data file @/ff is not a regular file"},
                      irregular_case{"fifo_in_a_table",
                                     {"--files", "--asm", "f", "@/out", "@", "@/ff"},
                                     "data file @/ff is not a regular file"},
                      irregular_case{"fifo_in_a_walked_folder",
                                     {"--files", "f", "@/out", "@/tree", "@/tree"},
                                     "data file @/tree/pipe is not a regular file"},
                      irregular_case{"directory",
                                     {"--asm", "@/tree", "f", "@/out"},
                                     "data file @/tree is not a regular file"}),
    case_label());

// A run that fails, here at a file-size limit, leaves the earlier header and source both as
// they were: neither is new. The limit is a failed write with a message, whether SIGXFSZ is
// ignored or not, and no temporary is left.
class FileSizeLimit : public TemporaryDirectoryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileSizeLimit, LeavesTheEarlierPairAndNoTemporary) {
    write_file(path("big.bin"), random_bytes(1000, 5));
    ASSERT_EQ(run_embed({path("big.bin"), "big", path("out")}).status, 0);
    const std::string header = read_file(path("out/big.h"));
    const std::string source = read_file(path("out/big.c"));
    write_file(path("big.bin"), random_bytes(200000, 6));
    child_options limited;
    limited.file_size_limit = 100 * 1024;
    if (GetParam()) {
        limited.ignored_signals = {SIGXFSZ};
    }
    child_result result = run_embed({path("big.bin"), "big", path("out")}, limited);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              "carray-embed: can't write " + path("out/big.c") + ": File too large\n");
    EXPECT_EQ(read_file(path("out/big.h")), header);
    EXPECT_EQ(read_file(path("out/big.c")), source);
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"big.c", "big.h"}));
}

INSTANTIATE_TEST_SUITE_P(Sigxfsz, FileSizeLimit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "ignored" : "default";
                         });

// A data file whose length changes while the run reads it is an error that names it: the
// header's length, taken when the file was opened, would not be the source's. The file is cut
// once the run has begun its source, which comes after it took the length.
struct drift_case {
    const char *label;
    std::vector<std::string> options;
    const char *temporary; // in out/: what shows that the run has begun its source
};

void PrintTo(const drift_case &c, std::ostream *stream) {
    *stream << c.label;
}

class DataFileChanged : public TemporaryDirectoryTest,
                        public ::testing::WithParamInterface<drift_case> {};

TEST_P(DataFileChanged, IsAnErrorThatNamesIt) {
    int descriptor = open(path("data").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(ftruncate(descriptor, 1LL << 30), 0); // sparse: quick to make, long to read
    std::vector<std::string> argv = {"carray-embed"};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    argv.insert(argv.end(), {path("data"), "blob", path("out")});
    child_process child = start_child(CARRAY_EMBED_BINARY, argv);
    const std::string temporary = path(std::string("out/") + GetParam().temporary);
    for (int tries = 0; tries < 20000 && !file_exists(temporary); ++tries) {
        usleep(100);
    }
    EXPECT_TRUE(file_exists(temporary)) << "the run never began its source";
    EXPECT_EQ(ftruncate(descriptor, 4096), 0);
    close(descriptor);
    child_result result = wait_for_child(child);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              "carray-embed: data file " + path("data") + " changed while it was read\n");
    EXPECT_EQ(entries("out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Routes, DataFileChanged,
                         ::testing::Values(drift_case{"text", {}, ".blob.c.carray-embed-new"},
                                           drift_case{
                                               "assembler", {"--asm"}, ".blob.c.carray-embed-new"}),
                         case_label());

} // namespace

namespace {

// A data file whose path holds a carriage return, a line feed and a byte that is no UTF-8,
// through the assembly route: the source compiles cleanly with every compiler, as C and as
// C++, and the array holds the file's bytes.
struct compiler_case {
    const char *label;
    std::vector<std::string> compile; // the compiler and its options, before the files
};

void PrintTo(const compiler_case &c, std::ostream *stream) {
    *stream << c.label;
}

class OddPathBytes : public TemporaryDirectoryTest,
                     public ::testing::WithParamInterface<compiler_case> {};

TEST_P(OddPathBytes, CompileCleanlyByTheAssemblyRoute) {
    const std::vector<std::string> &compile = GetParam().compile;
    if (!file_exists("/usr/bin/" + compile[0])) {
        GTEST_SKIP() << compile[0] << " not found";
    }
    const std::string data = random_bytes(300, 17);
    const std::string odd = path("odd\r\n\xff\xfe name?.bin");
    write_file(odd, data);
    ASSERT_EQ(run_embed({"--asm", odd, "blob", path("out/carray")}).status, 0);
    write_file(path("main.c"), "#include \"carray/blob.h\"\n"
                               "#include <stdio.h>\n"
                               "int main(void) {\n"
                               "    unsigned sum = 0, i;\n"
                               "    for (i = 0; i < sizeof blob; ++i) sum += blob[i];\n"
                               "    printf(\"%u %u 0\\n\", (unsigned)sizeof blob, sum);\n"
                               "    return 0;\n"
                               "}\n");
    std::vector<std::string> argv = compile;
    argv.insert(argv.end(), {"-Wall", "-Wextra", "-Werror", "-I" + path("out"), path("main.c"),
                             path("out/carray/blob.c"), "-o", path("app")});
    child_result compiled = run_child("/usr/bin/" + compile[0], argv);
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    EXPECT_EQ(run_child(path("app"), {"app"}).standard_output, summary(data, 0));
}

INSTANTIATE_TEST_SUITE_P(Compilers, OddPathBytes,
                         ::testing::Values(compiler_case{"gcc", {"gcc"}},
                                           compiler_case{"gxx", {"g++", "-x", "c++"}},
                                           compiler_case{"clang", {"clang"}},
                                           compiler_case{"clangxx", {"clang++", "-x", "c++"}}),
                         case_label());

// Who owns the link planted at shared/out, which leads to victim/; none: the output is victim/
// itself.
enum link_owner { no_link, link_of_root, link_of_other };

// An output folder that another user could have led into a folder of the victim's, the running
// user's: through a link of theirs, a link anyone could have put where it is, or a folder of
// their own; and those that are taken.
struct redirect_case {
    const char *label;
    bool run_as_other;    // the run's user: the other user, else root
    mode_t shared_mode;   // of shared/, root's, which holds the link
    link_owner link;      // of shared/out -> victim
    bool victim_of_other; // victim/ is the other user's, else root's
    std::string output;   // the output folder, below the test's folder
    bool through_depfile; // the output is mine/, a folder of the run's user, and `output` the
                          // depfile's folder
    std::string refusal;  // the message, `@` the test's folder; "" where the run is taken
};

void PrintTo(const redirect_case &c, std::ostream *stream) {
    *stream << c.label;
}

class RedirectedOutputFolder : public TemporaryDirectoryTest,
                               public ::testing::WithParamInterface<redirect_case> {};

// Every file below `root` by its path there, with its bytes; a folder as "/".
std::map<std::string, std::string> tree_of(const std::string &root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().string().substr(root.size());
        tree[name] = it->is_directory() ? "/" : read_file(it->path().string());
    }
    return tree;
}

void give_to(const std::string &path, const test_user &user) {
    ASSERT_EQ(lchown(path.c_str(), user.uid, user.gid), 0) << path;
}

// A refused folder writes nothing: the victim's files keep their bytes, and no lock, cache or
// temporary is made there; a taken one gets the table.
TEST_P(RedirectedOutputFolder, IsRefusedWithNothingWritten) {
    const redirect_case &c = GetParam();
    test_user other;
    std::string why;
    if (!other_user(&other, &why)) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    write_file(path("a.txt"), "embedded bytes");
    std::filesystem::create_directories(path("victim/sub"));
    std::filesystem::create_directories(path("shared"));
    std::filesystem::create_directories(path("mine"));
    ASSERT_EQ(chmod(path("shared").c_str(), c.shared_mode), 0);
    write_file(path("victim/site.h"), "the victim's header\n");
    write_file(path("victim/site.c"), "the victim's source\n");
    write_file(path("victim/sub/site.h"), "the victim's other header\n");
    if (c.victim_of_other) {
        for (const char *name :
             {"victim", "victim/site.h", "victim/site.c", "victim/sub", "victim/sub/site.h"}) {
            give_to(path(name), other);
        }
    }
    if (c.run_as_other) {
        give_to(path("mine"), other);
    }
    if (c.link != no_link) {
        ASSERT_EQ(symlink(path("victim").c_str(), path("shared/out").c_str()), 0);
        if (c.link == link_of_other) {
            give_to(path("shared/out"), other);
        }
    }
    const std::map<std::string, std::string> before = tree_of(path("victim"));
    std::vector<std::string> arguments = {"--files"};
    std::string output = path(c.output);
    if (c.through_depfile) {
        arguments.insert(arguments.end(), {"--depfile", output + "/site.d"});
        output = path("mine");
    }
    arguments.insert(arguments.end(), {"site", output, directory, path("a.txt")});
    child_options options;
    if (c.run_as_other) {
        options.user = other.uid;
        options.group = other.gid;
    }
    const child_result result = run_carray_embed(arguments, options);
    if (c.refusal.empty()) {
        ASSERT_EQ(result.status, 0) << result.standard_error;
        EXPECT_TRUE(contains(read_file(output + "/site.h"), "CARRAY_EMBED_FILES_site_H"));
        return;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "carray-embed: " + filled(c.refusal) + "\n");
    EXPECT_EQ(tree_of(path("victim")), before);
    EXPECT_TRUE(entries("mine").empty());
}

const char another_users_link[] =
    "can't write in output directory @/shared/out: its path goes through link @/shared/out, "
    "which belongs to another user";
const char link_anyone_put[] =
    "can't write in output directory @/shared/out: its path goes through link @/shared/out in "
    "@/shared, a directory that others can write and that isn't sticky, where anyone may have "
    "put it";

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectedOutputFolder,
    ::testing::Values(
        redirect_case{"others_link_in_open_folder", false, 0777, link_of_other, false, "shared/out",
                      false, another_users_link},
        redirect_case{"others_link_in_sticky_folder", false, 01777, link_of_other, false,
                      "shared/out", false, another_users_link},
        redirect_case{"others_link_higher_up", false, 0777, link_of_other, false, "shared/out/sub",
                      false,
                      "can't write in output directory @/shared/out/sub: its path goes through "
                      "link @/shared/out, which belongs to another user"},
        redirect_case{"others_link_to_a_folder_not_yet_made", false, 01777, link_of_other, false,
                      "shared/out/new/deeper", false,
                      "can't write in output directory @/shared/out/new/deeper: its path goes "
                      "through link @/shared/out, which belongs to another user"},
        redirect_case{"others_link_after_a_folder_not_yet_made", false, 0777, link_of_other, false,
                      "shared/new/../out/made", false,
                      "can't write in output directory @/shared/new/../out/made: its path goes "
                      "through link @/shared/out, which belongs to another user"},
        redirect_case{"roots_link_in_open_folder", true, 0777, link_of_root, true, "shared/out",
                      false, link_anyone_put},
        redirect_case{"own_link_in_open_folder", true, 0777, link_of_other, true, "shared/out",
                      false, link_anyone_put},
        redirect_case{"others_folder", false, 0755, no_link, true, "victim", false,
                      "can't write in output directory @/victim: it belongs to another user"},
        redirect_case{"depfile_through_others_link", false, 0777, link_of_other, false,
                      "shared/out", true,
                      "can't write in depfile directory @/shared/out: its path goes through "
                      "link @/shared/out, which belongs to another user"},
        redirect_case{"roots_link", true, 0755, link_of_root, true, "shared/out", false, ""},
        redirect_case{"own_link_in_sticky_folder", true, 01777, link_of_other, true, "shared/out",
                      false, ""},
        redirect_case{"plain_folder", false, 0755, no_link, false, "victim", false, ""},
        redirect_case{"depfile_through_roots_link", false, 0755, link_of_root, false, "shared/out",
                      true, ""}),
    case_label());

class PlantedOutput : public TemporaryDirectoryTest {};

// In a sticky folder that others share, an output of another user's at a table's name, with
// the very text the run would write, is replaced all the same: its owner could rewrite it after
// the run, before the build compiles it.
TEST_F(PlantedOutput, OfAnotherUserIsReplacedThoughItsTextIsTheSame) {
    test_user other;
    std::string why;
    if (!other_user(&other, &why)) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    write_file(path("a.txt"), "embedded bytes");
    std::filesystem::create_directories(path("shared"));
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    const std::vector<std::string> arguments = {"--files", "site", path("shared"), directory,
                                                path("a.txt")};
    child_options as_other;
    as_other.user = other.uid;
    as_other.group = other.gid;
    const child_result planted = run_carray_embed(arguments, as_other);
    ASSERT_EQ(planted.status, 0) << planted.standard_error;
    const child_result result = run_carray_embed(arguments);
    ASSERT_EQ(result.status, 0) << result.standard_error;
    for (const char *name : {"shared/site.h", "shared/site.c"}) {
        struct stat status;
        ASSERT_EQ(lstat(path(name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_uid, geteuid()) << name;
    }
}

} // namespace
