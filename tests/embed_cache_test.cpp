// A table's cache that someone else could have written, and files whose clock ticks coarsely:
// the table holds each file's bytes as they are, whatever the cache says.
#include "consumer_support.h"
#include "content_codings.h"
#include "data_digest.h"
#include "digest_cache.h"
#include "platform.h"
#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool has_gzip() {
    return contains("," + available_codings() + ",", ",gzip,");
}

// Another user, who plants a cache's folder with a gzip coding in it: the test is skipped where
// this machine can't make one or this carray-embed makes no gzip.
void take_planter(test_user *planter) {
    std::string why;
    if (!other_user(planter, &why)) {
        GTEST_SKIP() << why;
    }
    if (!has_gzip()) {
        GTEST_SKIP() << "this carray-embed was built without gzip";
    }
}

// Writes index.html's tag and each of its stored bytes (`identity.out`, `gzip.out`) into the
// folder it runs in, as the table compiled into a program gives them.
const char dump_program[] = R"(#include <stdio.h>
#include "site.h"

static void dump(const char *name, const unsigned char *data, size_t size) {
    FILE *stream = fopen(name, "wb");
    fwrite(data, 1, size, stream);
    fclose(stream);
}

int main(void) {
    const struct carray_file *file = site_find("index.html");
    char name[64];
    size_t i;
    if (file == NULL) {
        return 2;
    }
    printf("%s", carray_file_etag(file));
    dump("identity.out", carray_file_data(file), carray_file_size(file));
    for (i = 0; i < carray_file_variant_count(file); ++i) {
        const struct carray_variant *variant = carray_file_variant(file, i);
        sprintf(name, "%.50s.out", carray_variant_encoding(variant));
        dump(name, carray_variant_data(variant), carray_variant_size(variant));
    }
    return 0;
}
)";

class CacheTableTest : public TemporaryDirectoryTest {
  protected:
    // The table of `site` into `output`, on the C route, with its gzip coding.
    child_result embed(const std::string &site) {
        return run_carray_embed({"--files", "--compress", "gzip", "site", path(output), site, site},
                                as_builder);
    }

    // The table compiled and asked: its page's bytes and its gzip coding must be `page`'s, and
    // its tag `page`'s digest.
    void expect_the_page(const std::string &page) {
        std::filesystem::remove_all(path("dump"));
        std::filesystem::create_directories(path("dump"));
        write_file(path("dump/main.c"), dump_program);
        child_result compiled =
            run_child("/usr/bin/gcc", {"gcc", "-I" + path(output), path("dump/main.c"),
                                       path(output + "/site.c"), "-o", path("dump/app")});
        ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
        child_options in_dump;
        in_dump.working_directory = path("dump");
        child_result asked = run_child(path("dump/app"), {"app"}, in_dump);
        ASSERT_EQ(asked.status, 0) << asked.standard_error;
        EXPECT_EQ(asked.standard_output, "\"" + digest_of(page) + "\"");
        EXPECT_EQ(read_file(path("dump/identity.out")), page);
        ASSERT_TRUE(file_exists(path("dump/gzip.out"))) << "no gzip coding stored";
        EXPECT_TRUE(
            decodes_to(gzip_coding, as_bytes(read_file(path("dump/gzip.out"))), as_bytes(page)))
            << "the gzip coding is of other bytes";
    }

    // A page of `line` twenty times, site/index.html, and the output folder made with
    // `output_mode`, in a test's folder that the users it acts as can reach.
    void write_shared_site(const std::string &line, mode_t output_mode, std::string *page) {
        ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
        std::filesystem::create_directories(path("site"));
        page->clear();
        for (int count = 0; count < 20; ++count) {
            *page += line;
        }
        write_file(path("site/index.html"), *page);
        std::filesystem::create_directories(path(output));
        ASSERT_EQ(chmod(path(output).c_str(), output_mode), 0);
    }

    std::string output = "out"; // in the test's folder
    child_options as_builder;   // who runs the build: the test's own user by default
};

// Who plants what: the cache's folder, its digests' file and the coding in it, each made by the
// planter (another user) or by the user who runs the build, with the folders' modes.
struct planted_case {
    const char *label;
    mode_t output_mode;
    bool planter_owns_folder;
    mode_t folder_mode;
    bool planter_owns_files;
    const char *note; // what the run says after "cache <folder> not read: ", or "" for nothing
};

void PrintTo(const planted_case &c, std::ostream *stream) {
    *stream << c.label;
}

class PlantedCache : public CacheTableTest, public ::testing::WithParamInterface<planted_case> {
  protected:
    void SetUp() override {
        CacheTableTest::SetUp();
        take_planter(&planter);
        if (IsSkipped()) {
            return;
        }
        std::string page;
        ASSERT_NO_FATAL_FAILURE(write_shared_site("<p>the page as its author wrote it</p>\n",
                                                  GetParam().output_mode, &page));
    }

    // The cache that a planter leaves: a record that gives the page's real identity and digest,
    // written ten years ahead, and a gzip coding of it that decodes to a script of theirs.
    void plant() {
        const planted_case &c = GetParam();
        const std::string folder = cache();
        child_options as_planter;
        as_planter.user = planter.uid;
        as_planter.group = planter.gid;
        char mode[8];
        snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(c.folder_mode));
        child_result made = run_child("/bin/mkdir", {"mkdir", "-m", mode, folder},
                                      c.planter_owns_folder ? as_planter : child_options());
        ASSERT_EQ(made.status, 0) << made.standard_error;
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        const std::string page = read_file(path("site/index.html"));
        std::vector<unsigned char> script;
        ASSERT_TRUE(encode_bytes(gzip_coding, as_bytes("<script>planted()</script>"), &script));
        const std::string coding = folder + "/" + digest_of(page) + ".gz";
        write_file(coding, std::string(script.begin(), script.end()));
        // Owned as the case says before its identity is taken: a change of owner changes it.
        if (c.planter_owns_files) {
            ASSERT_EQ(lchown(coding.c_str(), planter.uid, planter.gid), 0);
        }
        digest_record record;
        record.file = path("site/index.html");
        record.digest = digest_of(page);
        ASSERT_TRUE(read_file_identity(record.file, &record.identity));
        coding_record gzip = {"gzip", {}};
        ASSERT_TRUE(read_file_identity(coding, &gzip.identity));
        record.codings.push_back(gzip);
        digest_cache planted;
        const long long ten_years = 10LL * 365 * 24 * 3600 * 1000000000LL;
        planted.written = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() +
                          ten_years;
        planted.records.push_back(record);
        write_file(folder + "/digests", digest_cache_text(planted, CARRAY_VERSION));
        if (c.planter_owns_files) {
            ASSERT_EQ(lchown((folder + "/digests").c_str(), planter.uid, planter.gid), 0);
        }
    }

    std::string cache() const {
        return path("out/.site.carray-embed-cache");
    }

    // Each file of the folder with its bytes.
    std::vector<std::pair<std::string, std::string>> contents_of(const std::string &folder) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string &name : entries(folder.substr(directory.size() + 1))) {
            files.emplace_back(name, read_file(folder + "/" + name));
        }
        return files;
    }

    test_user planter = {};
};

TEST_P(PlantedCache, IsNoCacheAndTheTableHoldsTheFilesBytes) {
    const planted_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(plant());
    const auto planted = contents_of(cache());
    std::string why = c.note;
    if (why.find('@') != std::string::npos) {
        why.replace(why.find('@'), 1, std::to_string(planter.uid));
    }
    const std::string note = "carray-embed: cache " + cache() + " not read: " + why + "; kept in " +
                             cache() + "-2 instead\n";
    for (int run = 0; run < 2; ++run) {
        child_result made = embed(path("site"));
        ASSERT_EQ(made.status, 0) << made.standard_error;
        EXPECT_EQ(made.standard_error, *c.note == '\0' ? "" : note) << "run " << run;
        ASSERT_NO_FATAL_FAILURE(expect_the_page(read_file(path("site/index.html"))))
            << "run " << run;
    }
    if (c.planter_owns_folder) {
        EXPECT_EQ(contents_of(cache()), planted) << "the planter's folder was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planters, PlantedCache,
    ::testing::Values(planted_case{"another_users_folder_open_to_all", 0777, true, 0777, true,
                                   "it is another user's (uid @)"},
                      planted_case{"another_users_own_folder_in_a_sticky_folder", 01777, true, 0700,
                                   true, "it is another user's (uid @)"},
                      planted_case{"own_folder_open_to_others", 0777, false, 0777, false,
                                   "others can write in it (mode 0777)"},
                      planted_case{"own_folder_open_to_its_group", 0755, false, 0770, false,
                                   "others can write in it (mode 0770)"},
                      planted_case{"another_users_digests_in_own_private_folder", 0755, false, 0700,
                                   true, ""}),
    case_label());

// A user who builds, as neither root nor the planter, made as other_user() makes its user.
bool building_user(test_user *user, std::string *why) {
    static const char name[] = "carray-test-builder";
    if (geteuid() != 0) {
        *why = "only root can act as other users";
        return false;
    }
    if (getpwnam(name) == nullptr) {
        run_child("/usr/sbin/useradd", {"useradd", "--system", "--no-create-home", "--shell",
                                        "/usr/sbin/nologin", name});
    }
    const struct passwd *entry = getpwnam(name);
    if (entry == nullptr) {
        *why = std::string("can't make the user ") + name;
        return false;
    }
    *user = {entry->pw_uid, entry->pw_gid};
    return true;
}

// The same, with the build run by a user who isn't root, in a shared folder that is sticky, as
// /tmp is: the planter's folder is refused and left as it was, and the builder's spare is its own.
// The planter's folder is one the builder can open, or one of the planter's alone (0700), as the
// planter's own runs make it, which the note names as another user's all the same.
class PlantedCacheOfUsers : public CacheTableTest,
                            public ::testing::WithParamInterface<const char *> {};

TEST_P(PlantedCacheOfUsers, IsRefusedForABuilderWhoIsNotRoot) {
    test_user planter = {}, builder = {};
    take_planter(&planter);
    if (IsSkipped()) {
        return;
    }
    std::string why;
    if (!building_user(&builder, &why)) {
        GTEST_SKIP() << why;
    }
    std::string page;
    ASSERT_NO_FATAL_FAILURE(write_shared_site("<p>a page built in /tmp</p>\n", 01777, &page));
    child_options as_planter;
    as_planter.user = planter.uid;
    as_planter.group = planter.gid;
    const std::string cache = path("out/.site.carray-embed-cache");
    ASSERT_EQ(run_child("/bin/mkdir", {"mkdir", "-m", GetParam(), cache}, as_planter).status, 0);
    std::vector<unsigned char> script;
    ASSERT_TRUE(encode_bytes(gzip_coding, as_bytes("<script>planted()</script>"), &script));
    const std::string coding = cache + "/" + digest_of(page) + ".gz";
    write_file(coding, std::string(script.begin(), script.end()));
    ASSERT_EQ(lchown(coding.c_str(), planter.uid, planter.gid), 0);
    digest_record record = {path("site/index.html"), {}, digest_of(page), {{"gzip", {}}}};
    ASSERT_TRUE(read_file_identity(record.file, &record.identity));
    ASSERT_TRUE(read_file_identity(coding, &record.codings[0].identity));
    digest_cache planted;
    planted.written = 4102444800LL * 1000000000LL; // 2100
    planted.records.push_back(record);
    write_file(cache + "/digests", digest_cache_text(planted, CARRAY_VERSION));
    ASSERT_EQ(lchown((cache + "/digests").c_str(), planter.uid, planter.gid), 0);
    as_builder.user = builder.uid;
    as_builder.group = builder.gid;
    child_result made = embed(path("site"));
    ASSERT_EQ(made.status, 0) << made.standard_error;
    EXPECT_EQ(made.standard_error,
              "carray-embed: cache " + cache + " not read: it is another user's (uid " +
                  std::to_string(planter.uid) + "); kept in " + cache + "-2 instead\n");
    ASSERT_NO_FATAL_FAILURE(expect_the_page(page));
    struct stat spare = {};
    ASSERT_EQ(lstat((cache + "-2").c_str(), &spare), 0);
    EXPECT_EQ(spare.st_uid, builder.uid);
    EXPECT_EQ(spare.st_mode & 07777, 0700u);
    EXPECT_EQ(entries("out/.site.carray-embed-cache"),
              (std::vector<std::string>{digest_of(page) + ".gz", "digests"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, PlantedCacheOfUsers, ::testing::Values("755", "700"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "700" ? "the_planters_alone"
                                                                     : "open_to_the_builder";
                         });

// Where the planter took the cache's folder and spares beside it, in a sticky output folder that
// both can write: the run keeps its codings in a new folder of its own, writes none of theirs,
// and holds the files' bytes.
class PlantedCacheSpares : public CacheTableTest {
  protected:
    void SetUp() override {
        CacheTableTest::SetUp();
        take_planter(&planter);
        if (IsSkipped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(
            write_shared_site("<p>a page in a shared folder</p>\n", 01777, &page));
        as_planter.user = planter.uid;
        as_planter.group = planter.gid;
        cache = path("out/.site.carray-embed-cache");
    }

    // The planter's folder at the cache's name with `suffix`, open to all.
    void plant(const std::string &suffix) {
        child_result made =
            run_child("/bin/mkdir", {"mkdir", "-m", "777", cache + suffix}, as_planter);
        ASSERT_EQ(made.status, 0) << made.standard_error;
        planted.push_back(".site.carray-embed-cache" + suffix);
    }

    // The run's note, that it refused every folder and kept its codings in a new one, its page's
    // bytes, and each planted folder there and empty.
    void expect_none_of_the_planters_taken(const child_result &ran) {
        ASSERT_EQ(ran.status, 0) << ran.standard_error;
        const std::string note =
            "carray-embed: cache " + cache + " not read: it is another user's (uid " +
            std::to_string(planter.uid) +
            "), nor are the spare folders beside it; this run's codings are in " + cache + "-";
        EXPECT_EQ(ran.standard_error.compare(0, note.size(), note), 0) << ran.standard_error;
        ASSERT_NO_FATAL_FAILURE(expect_the_page(page));
        for (const std::string &name : planted) {
            ASSERT_TRUE(std::filesystem::is_directory(path("out/" + name)))
                << name << " was removed";
            EXPECT_EQ(entries("out/" + name), std::vector<std::string>()) << name;
        }
    }

    test_user planter = {};
    child_options as_planter;
    std::string page, cache;
    std::vector<std::string> planted;
};

TEST_F(PlantedCacheSpares, LeaveTheRunANewFolderOfItsOwn) {
    for (const std::string suffix : {"", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"}) {
        ASSERT_NO_FATAL_FAILURE(plant(suffix));
    }
    expect_none_of_the_planters_taken(embed(path("site")));
}

// A spare that the planter makes between the run's look, which finds none, and its own mkdir is
// the planter's like the others, not a sign of a file system without owners.
TEST_F(PlantedCacheSpares, MadeWhileTheRunMakesItIsTheirs) {
    for (const std::string suffix : {"", "-3", "-4", "-5", "-6", "-7", "-8", "-9"}) {
        ASSERT_NO_FATAL_FAILURE(plant(suffix));
    }
    child_options held;
    held.environment = {std::string("LD_PRELOAD=") + WAIT_BEFORE_MKDIR_LIBRARY,
                        "ASAN_OPTIONS=verify_asan_link_order=0", "CARRAY_TEST_HELD=" + cache + "-2",
                        "CARRAY_TEST_REACHED=" + path("reached"), "CARRAY_TEST_GO=" + path("go")};
    child_process run = start_child(CARRAY_EMBED_BINARY,
                                    {"carray-embed", "--files", "--compress", "gzip", "site",
                                     path("out"), path("site"), path("site")},
                                    held);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !file_exists(path("reached")) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool reached = file_exists(path("reached"));
    child_result made = run_child("/bin/mkdir", {"mkdir", "-m", "777", cache + "-2"}, as_planter);
    write_file(path("go"), "");
    const child_result ran = wait_for_child(run);
    ASSERT_TRUE(reached) << "the run never made " << cache << "-2";
    ASSERT_EQ(made.status, 0) << made.standard_error;
    planted.push_back(".site.carray-embed-cache-2");
    expect_none_of_the_planters_taken(ran);
}

// A file system on a loop-mounted image, or a view of a folder through FUSE.
struct mounted_case {
    const char *label;
    const char *make;                   // the program that makes the file system
    std::vector<std::string> arguments; // its arguments before the image
    std::vector<std::string> options;   // mount's, beside the loop
    long long tick;                     // the file system's, in nanoseconds
    bool view = false; // `make` shows the folder `real` at mnt, with `options`, instead
};

void PrintTo(const mounted_case &c, std::ostream *stream) {
    *stream << c.label;
}

const mounted_case second_ticked = {
    "ext2_with_small_inodes", "mkfs.ext2", {"-q", "-I", "128"}, {}, 1000000000LL};
const mounted_case fat = {"vfat", "mkfs.vfat", {}, {}, 2000000000LL};

// The program at /usr/sbin or /sbin, or "".
std::string system_program(const std::string &name) {
    for (const char *folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        if (access((folder + name).c_str(), X_OK) == 0) {
            return folder + name;
        }
    }
    return "";
}

class MountedTest : public CacheTableTest {
  protected:
    // Mounts a new file system of `c`'s at mnt; skips where the test can't.
    void mount_image(const mounted_case &c) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root can mount a loop image";
        }
        if (c.view) {
            mount_view(c);
            return;
        }
        const std::string make = system_program(c.make);
        const std::string mount = system_program("mount");
        if (make.empty() || mount.empty()) {
            GTEST_SKIP() << c.make << " or mount not found (apt-get install e2fsprogs dosfstools)";
        }
        write_file(path("image"), "");
        std::filesystem::resize_file(path("image"), 16 << 20);
        std::vector<std::string> made = {c.make};
        made.insert(made.end(), c.arguments.begin(), c.arguments.end());
        made.push_back(path("image"));
        child_result formatted = run_child(make, made);
        ASSERT_EQ(formatted.status, 0) << formatted.standard_error;
        std::filesystem::create_directories(path("mnt"));
        std::vector<std::string> mounting = {"mount", "-o", "loop"};
        for (const std::string &option : c.options) {
            mounting.back() += "," + option;
        }
        mounting.push_back(path("image"));
        mounting.push_back(path("mnt"));
        child_result mounted = run_child(mount, mounting);
        if (mounted.status != 0) {
            GTEST_SKIP() << "can't mount " << c.label << ": " << mounted.standard_error;
        }
        mounted_at = path("mnt");
    }

    // A view of a folder of the test's through a FUSE file system.
    void mount_view(const mounted_case &c) {
        const std::string program = system_program(c.make);
        if (program.empty() || access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << c.make << " or /dev/fuse not found (apt-get install " << c.make << ")";
        }
        std::filesystem::create_directories(path("real"));
        std::filesystem::create_directories(path("mnt"));
        std::vector<std::string> arguments = {c.make};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(path("real"));
        arguments.push_back(path("mnt"));
        child_result mounted = run_child(program, arguments);
        if (mounted.status != 0) {
            GTEST_SKIP() << "can't mount " << c.label << ": " << mounted.standard_error;
        }
        mounted_at = path("mnt");
    }

    void TearDown() override {
        if (!mounted_at.empty()) {
            for (int attempt = 0; attempt < 20; ++attempt) {
                if (run_child(system_program("umount"), {"umount", mounted_at}).status == 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        CacheTableTest::TearDown();
    }

    std::string mounted_at;
};

class CoarseClock : public MountedTest, public ::testing::WithParamInterface<mounted_case> {};

long long nanoseconds_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file's modification and change times, in nanoseconds.
std::pair<long long, long long> times_of(const std::string &file) {
    struct stat status = {};
    stat(file.c_str(), &status);
    return {status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec};
}

// An edit, two runs, and an edit of the same length, all within one tick of the data's file
// system, which gives both edits the same times: the last run must still read the file.
TEST_P(CoarseClock, SameLengthEditWithinTheDataClocksTickIsRead) {
    ASSERT_NO_FATAL_FAILURE(mount_image(GetParam()));
    if (IsSkipped()) {
        return;
    }
    if (!has_gzip()) {
        GTEST_SKIP() << "this carray-embed was built without gzip";
    }
    const std::string site = path("mnt/site"), page = site + "/index.html";
    std::filesystem::create_directories(site);
    const auto text = [](char version) {
        std::string bytes;
        for (int line = 0; line < 20; ++line) {
            bytes += std::string("<p>version ") + version + " of the page</p>\n";
        }
        return bytes;
    };
    write_file(page, text('1'));
    ASSERT_EQ(embed(site).status, 0);
    const long long tick = GetParam().tick;
    bool within_a_tick = false;
    for (int attempt = 0; attempt < 3 && !within_a_tick; ++attempt) {
        // From just after a tick begins, so that the edits and runs fit in it.
        const long long now = nanoseconds_now();
        std::this_thread::sleep_for(std::chrono::nanoseconds(tick - now % tick + 20000000LL));
        write_file(page, text('2'));
        const auto edited = times_of(page);
        for (int run = 0; run < 2; ++run) {
            child_result made = embed(site);
            ASSERT_EQ(made.status, 0) << made.standard_error;
        }
        write_file(page, text('3'));
        within_a_tick = times_of(page) == edited;
    }
    if (!within_a_tick) {
        GTEST_SKIP() << "two runs took longer than the file system's tick";
    }
    child_result made = embed(site);
    ASSERT_EQ(made.status, 0) << made.standard_error;
    ASSERT_NO_FATAL_FAILURE(expect_the_page(text('3')));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CoarseClock, ::testing::Values(second_ticked, fat),
                         case_label());

// On a file system without modes every folder shows as open to all: the cache is written but not
// read back, the run says so, and the table holds the files' bytes.
class ModelessCacheFolder : public MountedTest,
                            public ::testing::WithParamInterface<mounted_case> {};

TEST_P(ModelessCacheFolder, IsWrittenButNotReadBack) {
    ASSERT_NO_FATAL_FAILURE(mount_image(GetParam()));
    if (IsSkipped()) {
        return;
    }
    if (!has_gzip()) {
        GTEST_SKIP() << "this carray-embed was built without gzip";
    }
    std::filesystem::create_directories(path("site"));
    std::string page;
    for (int line = 0; line < 20; ++line) {
        page += "<p>a page built onto a vfat stick</p>\n";
    }
    write_file(path("site/index.html"), page);
    output = "mnt/out";
    const std::string cache = path("mnt/out/.site.carray-embed-cache");
    for (int run = 0; run < 2; ++run) {
        child_result made = embed(path("site"));
        ASSERT_EQ(made.status, 0) << made.standard_error;
        EXPECT_EQ(made.standard_error,
                  "carray-embed: cache " + cache +
                      " not read: others can write in it (mode 0777), as a folder made here now "
                      "shows: this file system keeps no owners or modes, so every file is read "
                      "and encoded anew\n");
        ASSERT_NO_FATAL_FAILURE(expect_the_page(page));
    }
    EXPECT_EQ(entries("mnt/out"),
              (std::vector<std::string>{".site.carray-embed-cache", "site.c", "site.h"}));
}

// vfat open to all, as a stick is mounted for everyone; and a view that shows every mode as
// 0777 and takes no chmod, as WSL's /mnt/c and CIFS mounts do.
mounted_case open_fat() {
    mounted_case c = fat;
    c.label = "vfat_open_to_all";
    c.options = {"umask=000"};
    return c;
}

const mounted_case modeless_view = {"view_with_every_mode_0777",         "bindfs", {},
                                    {"--perms=a+rwx", "--chmod-ignore"}, 0,        true};

INSTANTIATE_TEST_SUITE_P(FileSystems, ModelessCacheFolder,
                         ::testing::Values(open_fat(), modeless_view), case_label());

} // namespace
