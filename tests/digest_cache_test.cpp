// The cache of a table's digests by identity: its strict reader, and runs of carray-embed that
// must give the bytes' own digests whatever the cache holds and however the files changed.
#include "consumer_support.h"
#include "data_digest.h"
#include "digest_cache.h"
#include "test_support.h"

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The head is a line with the format's name and version, then the time at which the cache was
// written.
const std::string cache_head = "carray-embed digests 2.0\nwritten 1000\n";
// A record holds the digest, then size, modification time, change time, device and inode, then the
// path's length and the path. Here the length is 5, for a.txt.
const std::string record_a = std::string(32, 'a') + " 3 900 900 1 2 5 a.txt\n";

TEST(DigestCacheText, ReadsBackWhatItWrites) {
    digest_cache cache;
    cache.written = -7;
    // Takes the fields to their edges: a line feed in the path, a negative time, and the largest
    // 64-bit number.
    cache.records.push_back({"dir/new\nline", {3, -1, 0, 18446744073709551615ULL, 2}, "0f", {}});
    cache.records[0].digest = std::string(30, '0') + "9f";
    cache.records[0].codings = {{"gzip", {7, 8, -9, 10, 18446744073709551615ULL}},
                                {"br", {1, 2, 3, 4, 5}}};
    cache.records.push_back({"e", {1, 1, 1, 1, 1}, std::string(32, 'e'), {}});
    const std::string text = digest_cache_text(cache, "2.0");
    // The path's length, 12 here, counts the line feed as one byte. The reader can thus take the
    // path whole without looking for its end, and codings may follow it on the same line.
    EXPECT_TRUE(
        contains(text, " 12 dir/new\nline gzip 7 8 -9 10 18446744073709551615 br 1 2 3 4 5\n" +
                           std::string(32, 'e') + " 1 1 1 1 1 1 e\n"))
        << text;
    digest_cache read;
    ASSERT_TRUE(parse_digest_cache(text, "2.0", &read)) << text;
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.written, -7);
    EXPECT_EQ(read.records[0].file, "dir/new\nline");
    EXPECT_EQ(read.records[0].digest, cache.records[0].digest);
    EXPECT_EQ(read.records[0].identity.device, 18446744073709551615ULL);
    ASSERT_EQ(read.records[0].codings.size(), 2u);
    EXPECT_EQ(read.records[0].codings[0].coding, "gzip");
    EXPECT_EQ(read.records[0].codings[0].identity.changed, -9);
    EXPECT_EQ(read.records[0].codings[0].identity.inode, 18446744073709551615ULL);
    EXPECT_EQ(read.records[0].codings[1].coding, "br");
    EXPECT_TRUE(read.records[1].codings.empty());
    // Writing what was read must give the same text again, which also covers the fields not
    // compared one by one above.
    EXPECT_EQ(digest_cache_text(read, "2.0"), text);
}

// Records go in as b, a, b and come out sorted by path, with the first b kept and the second
// dropped.
TEST(DigestCacheText, ListsEachFileOnceInOrderForTheReaderToFind) {
    digest_cache cache;
    cache.written = 1000;
    cache.records.push_back({"b", {1, 2, 3, 4, 5}, std::string(32, 'b'), {}});
    cache.records.push_back({"a", {1, 2, 3, 4, 5}, std::string(32, 'a'), {}});
    cache.records.push_back({"b", {6, 7, 8, 9, 10}, std::string(32, 'c'), {}});
    const std::string text = digest_cache_text(cache, "2.0");
    EXPECT_EQ(text, cache_head + std::string(32, 'a') + " 1 2 3 4 5 1 a\n" + std::string(32, 'b') +
                        " 1 2 3 4 5 1 b\n");
    digest_cache read;
    ASSERT_TRUE(parse_digest_cache(text, "2.0", &read));
    ASSERT_NE(find_digest_record(read, "b"), nullptr);
    EXPECT_EQ(find_digest_record(read, "b")->digest, std::string(32, 'b'));
    EXPECT_EQ(find_digest_record(read, "a")->digest, std::string(32, 'a'));
    // The two misses lie on either side of the records: "c" sorts after the last path and ""
    // before the first.
    EXPECT_EQ(find_digest_record(read, "c"), nullptr);
    EXPECT_EQ(find_digest_record(read, ""), nullptr);
}

// A run orders the records of the files it took from the cache while it reads the others,
// then merges the two: the same text as of all at once, a path in both taken from the first.
TEST(DigestCacheText, MergesRecordsOrderedApartIntoTheWholeText) {
    const std::vector<digest_record> records = {{"d", {4, 4, 4, 4, 4}, std::string(32, 'd'), {}},
                                                {"b", {2, 2, 2, 2, 2}, std::string(32, 'b'), {}},
                                                {"a", {1, 1, 1, 1, 1}, std::string(32, 'a'), {}},
                                                {"e", {5, 5, 5, 5, 5}, std::string(32, 'e'), {}},
                                                {"c", {3, 3, 3, 3, 3}, std::string(32, 'c'), {}},
                                                {"b", {9, 9, 9, 9, 9}, std::string(32, 'f'), {}}};
    // These lists hold pointers into `records`, which must stay alive and unchanged while they are
    // used.
    const std::vector<const digest_record *> first = {&records[0], &records[1]},
                                             later = {&records[2], &records[3], &records[4],
                                                      &records[5]};
    std::vector<const digest_record *> all = first;
    all.insert(all.end(), later.begin(), later.end());
    const std::string whole = digest_records_text(1000, all, "2.0");
    // The same records are split three ways: over both lists, all in the first, all in the second.
    // An empty side must make no difference to the text.
    EXPECT_EQ(merged_records_text(1000, order_records(first), order_records(later), "2.0"), whole);
    EXPECT_EQ(merged_records_text(1000, order_records(all), order_records({}), "2.0"), whole);
    EXPECT_EQ(merged_records_text(1000, order_records({}), order_records(all), "2.0"), whole);
    digest_cache read;
    ASSERT_TRUE(parse_digest_cache(whole, "2.0", &read)) << whole;
    ASSERT_EQ(read.records.size(), 5u);
    // The path b is in both lists, and the digest of b's, not the one of f's, shows that the first
    // list won.
    EXPECT_EQ(find_digest_record(read, "b")->digest, std::string(32, 'b'));
}

struct refused_cache_case {
    const char *label;
    std::string text;
};

void PrintTo(const refused_cache_case &c, std::ostream *stream) {
    *stream << c.label;
}

class RefusedDigestCache : public ::testing::TestWithParam<refused_cache_case> {};

// Each text follows a good head and a good record. A reader that kept what it had read before the
// error would return a.txt, but the cache must come back empty.
TEST_P(RefusedDigestCache, GivesNothing) {
    digest_cache cache;
    EXPECT_FALSE(parse_digest_cache(cache_head + record_a + GetParam().text, "2.0", &cache));
    EXPECT_TRUE(cache.records.empty());
}

// Most rows spoil one detail of an otherwise good record for b.txt. The numeric limits are passed
// by exactly one: 18446744073709551616 is 2 to the 64th, and 9223372036854775808 is 2 to the 63rd.
// The out_of_order row uses a.tx, which sorts before the a.txt already read.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedDigestCache,
    ::testing::Values(
        refused_cache_case{"cut_in_a_record", std::string(32, 'b') + " 3 900"},
        refused_cache_case{"no_line_end", std::string(32, 'b') + " 3 900 900 1 2 5 b.txt"},
        refused_cache_case{"file_twice", record_a},
        refused_cache_case{"out_of_order", std::string(32, 'b') + " 3 900 900 1 2 4 a.tx\n"},
        refused_cache_case{"upper_case_digest", std::string(32, 'B') + " 3 900 900 1 2 5 b.txt\n"},
        refused_cache_case{"short_digest", std::string(31, 'b') + " 3 900 900 1 2 5 b.txt\n"},
        refused_cache_case{"leading_zero", std::string(32, 'b') + " 03 900 900 1 2 5 b.txt\n"},
        refused_cache_case{"minus_zero", std::string(32, 'b') + " 3 -0 900 1 2 5 b.txt\n"},
        refused_cache_case{"size_past_64_bits",
                           std::string(32, 'b') + " 18446744073709551616 900 900 1 2 5 b.txt\n"},
        refused_cache_case{"time_past_a_long_long",
                           std::string(32, 'b') + " 3 9223372036854775808 900 1 2 5 b.txt\n"},
        refused_cache_case{"path_longer_than_the_text",
                           std::string(32, 'b') + " 3 900 900 1 2 50 b.txt\n"},
        refused_cache_case{"path_with_a_nul", std::string(32, 'b') + " 3 900 900 1 2 5 b\0txt\n"},
        refused_cache_case{"two_blanks", std::string(32, 'b') + "  3 900 900 1 2 5 b.txt\n"},
        refused_cache_case{"blank_at_the_line_end",
                           std::string(32, 'b') + " 3 900 900 1 2 5 b.txt \n"},
        refused_cache_case{"coding_cut", std::string(32, 'b') + " 3 900 900 1 2 5 b.txt br 3 9\n"},
        refused_cache_case{"coding_twice",
                           std::string(32, 'b') +
                               " 3 900 900 1 2 5 b.txt br 3 9 9 1 7 br 3 9 9 1 7\n"},
        refused_cache_case{"coding_in_capitals",
                           std::string(32, 'b') + " 3 900 900 1 2 5 b.txt Br 3 9 9 1 7\n"},
        refused_cache_case{"coding_without_a_name",
                           std::string(32, 'b') + " 3 900 900 1 2 5 b.txt  3 9 9 1 7\n"},
        refused_cache_case{"coding_name_past_16_letters",
                           std::string(32, 'b') + " 3 900 900 1 2 5 b.txt " + std::string(17, 'z') +
                               " 3 9 9 1 7\n"},
        refused_cache_case{"coding_with_a_leading_zero",
                           std::string(32, 'b') + " 3 900 900 1 2 5 b.txt br 3 9 9 1 07\n"}),
    case_label());

TEST(DigestCacheText, RefusesAnotherVersionOrAForeignHead) {
    digest_cache cache;
    // Shows first that head and record are good, so the refusals below come from the version or
    // the head.
    EXPECT_TRUE(parse_digest_cache(cache_head + record_a, "2.0", &cache));
    EXPECT_FALSE(parse_digest_cache(cache_head + record_a, "2.1", &cache));
    EXPECT_FALSE(parse_digest_cache("carray-embed digests 2.0\n" + record_a, "2.0", &cache));
    // The literal is split after \x7f because E is a hexadecimal digit and would be read as part
    // of the escape.
    EXPECT_FALSE(parse_digest_cache("\x7f"
                                    "ELF" +
                                        cache_head + record_a,
                                    "2.0", &cache));
    EXPECT_FALSE(parse_digest_cache("", "2.0", &cache));
}

// The rule with times handed in: a record written at `written`, looked at by a run that began
// at `present`, for a file of the same identity but these times, or of another identity.
struct trust_case {
    const char *label;
    long long modified;
    long long changed;
    long long written;
    long long present;
    bool same_identity;
    bool trusted;
};

void PrintTo(const trust_case &c, std::ostream *stream) {
    *stream << c.label;
}

class TrustRule : public ::testing::TestWithParam<trust_case> {};

TEST_P(TrustRule, VouchesOnlyForTimesOlderThanTheRunByMoreThanATick) {
    const trust_case &c = GetParam();
    const file_identity now = {3, c.modified, c.changed, 1, 2};
    const file_identity recorded =
        c.same_identity ? now : file_identity{4, c.modified, c.changed, 1, 2};
    EXPECT_EQ(is_trusted(recorded, now, c.written, c.present), c.trusted);
}

const long long at = 1700000000LL * 1000000000LL; // a run's time, in nanoseconds
const long long tick = coarsest_tick;

INSTANTIATE_TEST_SUITE_P(
    Times, TrustRule,
    ::testing::Values(
        trust_case{"older_by_more_than_the_tick", at - tick - 1, at - tick - 1, at, at + 5, true,
                   true},
        trust_case{"older_by_the_tick_exactly", at - tick, at - tick - 1, at, at + 5, true, false},
        trust_case{"modified_just_inside_the_tick", at - tick + 1, at - tick - 1, at, at + 5, true,
                   false},
        trust_case{"changed_just_inside_the_tick", at - tick - 1, at - tick + 1, at, at + 5, true,
                   false},
        // A second-ticked file system's time, cut from an edit made 0.9 s after the run began.
        trust_case{"a_whole_second_before_the_run", at - 1000000000LL, at - 1000000000LL, at,
                   at + 5, true, false},
        trust_case{"equal_to_the_run", at, at, at, at + 5, true, false},
        trust_case{"after_the_run", at + 1, at + 1, at, at + 5, true, false},
        trust_case{"another_identity", at - 10 * tick, at - 10 * tick, at, at + 5, false, false},
        trust_case{"written_now", at - 10 * tick, at - 10 * tick, at, at, true, true},
        trust_case{"written_a_tick_ahead", at - 10 * tick, at - 10 * tick, at + tick, at, true,
                   true},
        trust_case{"written_past_a_tick_ahead", at - 10 * tick, at - 10 * tick, at + tick + 1, at,
                   true, false},
        trust_case{"written_ten_years_ahead", at - 10 * tick, at - 10 * tick,
                   at + 315360000LL * 1000000000LL, at, true, false},
        trust_case{"written_at_the_end_of_time", at, at, LLONG_MAX, at, true, false},
        trust_case{"written_at_the_start_of_time", LLONG_MIN, LLONG_MIN, LLONG_MIN, at, true,
                   false},
        trust_case{"times_at_the_start_of_time", LLONG_MIN, LLONG_MIN, at, at, true, true}),
    case_label());

TEST(TrustRule, NeedsEveryPartOfTheIdentity) {
    const long long old = at - 2 * tick;
    const file_identity record = {3, old, old, 1, 2};
    EXPECT_TRUE(is_trusted(record, {3, old, old, 1, 2}, at, at));
    for (const file_identity &other :
         {file_identity{4, old, old, 1, 2}, file_identity{3, old - 1, old, 1, 2},
          file_identity{3, old, old - 1, 1, 2}, file_identity{3, old, old, 9, 2},
          file_identity{3, old, old, 1, 9}}) {
        EXPECT_FALSE(is_trusted(record, other, at, at));
    }
}

// Runs of carray-embed on a table of two files, whose digests the source names.
class DigestCacheRun : public TemporaryDirectoryTest {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        std::filesystem::create_directories(path("tree"));
        write_file(path("tree/a.txt"), "aaa");
        write_file(path("tree/b.txt"), "bbb");
    }

    // Runs the same step each time, so what one run leaves in out/ is what the next one finds, its
    // cache included.
    void embed() {
        child_result made =
            run_carray_embed({"--files", "--asm", "t", path("out"), path("tree"), path("tree")});
        ASSERT_EQ(made.status, 0) << made.standard_error;
    }

    // Whether the source names each file's digest as its bytes are now.
    void expect_own_digests() {
        // The files are read anew at each call, so the expectation follows every edit a test has
        // made.
        const std::string source = read_file(path("out/t.c"));
        for (const char *file : {"tree/a.txt", "tree/b.txt"}) {
            EXPECT_TRUE(contains(source, "xxh3-128 " + digest_of(read_file(path(file)))))
                << file << "\n"
                << source;
        }
    }

    std::string cache() const {
        return path("out/.t.carray-embed-cache/digests");
    }

    // The cache as it stands, with a's digest made that of other bytes: taken, it would show.
    std::string cache_with_a_wrong_digest() {
        std::string text = read_file(cache());
        const std::string own = digest_of(read_file(path("tree/a.txt")));
        const size_t at = text.find(own);
        EXPECT_NE(at, std::string::npos) << text;
        // The false digest is as long as the real one and just as well formed, so the text still
        // parses. If a run trusts the record, the digest of "zzz" appears in the source.
        return at == std::string::npos ? text : text.replace(at, own.size(), digest_of("zzz"));
    }
};

TEST_F(DigestCacheRun, TrustsAWholeRecordOfTheSameIdentity) {
    wait_out_the_clock_tick(); // the files' times older than the first run by more than a tick
    embed();
    write_file(cache(), cache_with_a_wrong_digest());
    embed();
    EXPECT_TRUE(contains(read_file(path("out/t.c")), "xxh3-128 " + digest_of("zzz")))
        << "the cache's record is what stands for a file that did not change";
}

TEST_F(DigestCacheRun, SameSizeEditWithinASecondIsReadAgain) {
    embed();
    // All three contents are as long as the original "aaa", so the size tells nothing. The runs
    // follow without a pause, which puts the edits close to the time the cache was written.
    for (const char *bytes : {"AAA", "aAa", "aaA"}) {
        write_file(path("tree/a.txt"), bytes);
        embed();
        expect_own_digests();
    }
}

// Each replacement keeps the size and the modification time that the cache holds: the change
// time, or the inode, tells.
TEST_F(DigestCacheRun, FileReplacedByOneWithOlderTimesIsReadAgain) {
    const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
    // Sets the access and modification times; the system sets the change time to now, and
    // utimensat can't set that one back.
    ASSERT_EQ(utimensat(AT_FDCWD, path("tree/a.txt").c_str(), old_times, 0), 0);
    // Lets the new change time grow older than the coming runs. Otherwise the record would be
    // distrusted for its age alone, and the replacements below would test nothing.
    usleep(50000);
    embed();
    embed();
    // touch -d: the modification time set back, the same size.
    write_file(path("tree/a.txt"), "xyz");
    // Size, modification time and inode are now as recorded; only the change time differs.
    ASSERT_EQ(utimensat(AT_FDCWD, path("tree/a.txt").c_str(), old_times, 0), 0);
    embed();
    expect_own_digests();
    // cp -p: another file's bytes and times over it, in place.
    write_file(path("elsewhere.txt"), "pqr");
    ASSERT_EQ(utimensat(AT_FDCWD, path("elsewhere.txt").c_str(), old_times, 0), 0);
    // cp writes into the existing file, so the inode stays, and -p restores the old modification
    // time afterwards.
    ASSERT_EQ(run_child("/bin/cp", {"cp", "-p", path("elsewhere.txt"), path("tree/a.txt")}).status,
              0);
    embed();
    expect_own_digests();
    // mv: another file, with older times, in its place.
    write_file(path("moved.txt"), "mno");
    ASSERT_EQ(utimensat(AT_FDCWD, path("moved.txt").c_str(), old_times, 0), 0);
    // rename puts another inode under the same path, with the same size and modification time as
    // before.
    ASSERT_EQ(rename(path("moved.txt").c_str(), path("tree/a.txt").c_str()), 0);
    embed();
    expect_own_digests();
}

// A killed run leaves its new digests' file: the next run takes the next name for its own,
// removes the others, and puts its own in the cache's place.
TEST_F(DigestCacheRun, KilledRunsNewDigestsGoAndTheRunKeepsItsOwn) {
    embed();
    write_file(cache() + ".new-1", "cut by a kill");
    write_file(cache() + ".new-2", "");
    // With the old cache gone, the regular file found after the run must be one that this run put
    // there.
    std::filesystem::remove(cache());
    embed();
    EXPECT_TRUE(is_regular_file(cache()));
    // The first two names are the leftovers. The third is the next in line, which the run may use
    // while writing but must not leave behind.
    for (const char *left : {".new-1", ".new-2", ".new-3"}) {
        EXPECT_FALSE(file_exists(cache() + left)) << left;
    }
    expect_own_digests();
}

struct spoiled_cache_case {
    const char *label;
    // Makes the cache at `cache` from the whole one, `text`, which holds a wrong digest.
    void (*spoil)(const std::string &cache, const std::string &text, const std::string &folder);
};

void PrintTo(const spoiled_cache_case &c, std::ostream *stream) {
    *stream << c.label;
}

class SpoiledDigestCache : public DigestCacheRun,
                           public ::testing::WithParamInterface<spoiled_cache_case> {};

TEST_P(SpoiledDigestCache, IsReadAsNone) {
    wait_out_the_clock_tick(); // so that a whole cache would be taken
    embed();
    const std::string text = cache_with_a_wrong_digest();
    GetParam().spoil(cache(), text, directory);
    embed();
    expect_own_digests();
    // And the next run keeps a cache again.
    EXPECT_TRUE(is_regular_file(cache()));
    embed();
    expect_own_digests();
}

INSTANTIATE_TEST_SUITE_P(
    Spoilings, SpoiledDigestCache,
    ::testing::Values(
        spoiled_cache_case{
            "truncated",
            [](const std::string &cache, const std::string &text, const std::string &) {
                // The cut falls in the last record. The false one for a.txt is still whole, and
                // must be ignored together with the rest.
                write_file(cache, text.substr(0, text.size() - 3));
            }},
        spoiled_cache_case{"foreign",
                           [](const std::string &cache, const std::string &text,
                              const std::string &) { write_file(cache, "PK\x03\x04" + text); }},
        spoiled_cache_case{
            "another_version",
            [](const std::string &cache, const std::string &text, const std::string &) {
                std::string other = text;
                // Replacing zero characters inserts ".1" before the first line feed, so a head
                // that ends in 2.0 would end in 2.0.1.
                write_file(cache, other.replace(other.find('\n'), 0, ".1"));
            }},
        spoiled_cache_case{
            "a_link",
            [](const std::string &cache, const std::string &text, const std::string &folder) {
                // The planted text is complete and would parse; what has to make the run refuse it
                // is that the cache's name is a link.
                write_file(folder + "/planted", text);
                // create_symlink fails if the name is taken, so the cache goes first.
                std::filesystem::remove(cache);
                std::filesystem::create_symlink(folder + "/planted", cache);
            }}),
    case_label());

// Runs of one table's step at once each see the lock, and each leaves right bytes.
TEST_F(DigestCacheRun, RunsAtOnceGiveRightBytes) {
    for (int round = 0; round < 5; ++round) {
        // Rounds write "ccc", "dcc", "ecc" and so on: the same size each time, but a new digest,
        // so a result left from the round before would be noticed.
        write_file(path("tree/a.txt"), std::string(1, static_cast<char>('c' + round)) + "cc");
        std::vector<child_process> runs;
        // All four runs are started before the first is waited for, so that they can overlap on
        // the same output and cache.
        for (int i = 0; i < 4; ++i) {
            runs.push_back(
                start_child(CARRAY_EMBED_BINARY, {"carray-embed", "--files", "--asm", "t",
                                                  path("out"), path("tree"), path("tree")}));
        }
        for (const child_process &run : runs) {
            const child_result result = wait_for_child(run);
            EXPECT_EQ(result.status, 0) << result.standard_error;
        }
        // Checked only after every run has ended, when the source is no longer being replaced.
        expect_own_digests();
    }
}

} // namespace
