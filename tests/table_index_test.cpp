// A table's hash index: a lookup by the hash gives what a sorted search of the paths gives,
// for every path and for every miss, among them keys made to land where a path is, with its
// bucket, its slot and its tag. In C++ (path_index) and in the C that carray-embed writes, on
// each route, compiled by the real compilers, under the sanitizers, on a 32-bit target and for
// Windows. And the table's records need no relocation per file: a program's dynamic relocations
// are as many for 10,000 files as for 100.
#include "consumer_support.h"
#include "path_index.h"
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The hash's steps, as one who read path_index.cpp can undo them: from a key and the `first`
// hash wanted, the eight bytes of the key's last block of sixteen that give it, its second hash
// kept. The key made is checked against hash_path itself, so a model that differs fails the
// test.
const uint32_t lane_factors[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};
const int lane_turns[4] = {13, 15, 17, 19};

uint32_t turn_left(uint32_t x, int bits) {
    return (x << bits) | (x >> (32 - bits));
}

uint32_t turn_right(uint32_t x, int bits) {
    return (x >> bits) | (x << (32 - bits));
}

// The inverse of an odd number modulo 2^32, by Newton's steps.
uint32_t inverse_of(uint32_t odd) {
    uint32_t inverse = odd;
    for (int step = 0; step < 5; ++step) {
        inverse *= 2 - odd * inverse;
    }
    return inverse;
}

uint32_t undo_shift_xor(uint32_t x, int bits) {
    uint32_t undone = x;
    for (int shift = bits; shift < 32; shift += bits) {
        undone ^= x >> shift;
    }
    return undone;
}

// The input of the hash's last step that gives `hash`.
uint32_t unfinish(uint32_t hash) {
    uint32_t x = undo_shift_xor(hash, 16);
    x *= inverse_of(0xC2B2AE35u);
    x = undo_shift_xor(x, 13);
    x *= inverse_of(0x85EBCA6Bu);
    return undo_shift_xor(x, 16);
}

uint32_t little_endian_word(const unsigned char *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t mix_model(uint32_t lane, uint32_t word, int k) {
    return turn_left(lane ^ word, lane_turns[k]) * lane_factors[k];
}

// Lane `k` and the other of its pair (k + 1) after each takes its word and they are mixed.
void mix_pair(uint32_t lanes[4], int k, uint32_t w0, uint32_t w1) {
    lanes[k] = mix_model(lanes[k], w0, k);
    lanes[k + 1] = mix_model(lanes[k + 1], w1, k + 1);
    lanes[k] += lanes[k + 1];
    lanes[k + 1] = turn_left(lanes[k + 1], 16) ^ lanes[k];
}

// The two words that, taken by lanes `k` and k + 1 from `before`, leave them `after` once the
// length (into lane 0) has been taken too.
void words_for_pair(const uint32_t before[4], const uint32_t after[4], int k, uint32_t length,
                    uint32_t *w0, uint32_t *w1) {
    // Back through the length's words and the pair's mix after them.
    uint32_t second = turn_right(after[k + 1] ^ after[k], 16), first = after[k] - second;
    second = turn_right(second * inverse_of(lane_factors[k + 1]), lane_turns[k + 1]);
    first = turn_right(first * inverse_of(lane_factors[k]), lane_turns[k]) ^ (k == 0 ? length : 0);
    // Back through the block's words and the pair's mix after them.
    uint32_t taken_second = turn_right(second ^ first, 16), taken_first = first - taken_second;
    *w0 = turn_right(taken_first * inverse_of(lane_factors[k]), lane_turns[k]) ^ before[k];
    *w1 = turn_right(taken_second * inverse_of(lane_factors[k + 1]), lane_turns[k + 1]) ^
          before[k + 1];
}

// Where the eight bytes that give_first_hash sets begin in a key of `length` bytes, or the
// length where none can be set: in the last block, the first pair's words where the block
// overlaps no other, else the second pair's where they lie past the overlap.
size_t given_bytes_at(size_t length) {
    if (length < 16 || (length % 16 != 0 && length % 16 < 8)) {
        return length;
    }
    return length % 16 == 0 ? length - 16 : length - 8;
}

// Sets the eight bytes at given_bytes_at of `*key` so that its first hash under `seed` is
// `first`, its second hash what it was; false when the key has no such bytes.
bool give_first_hash(std::string *key, uint32_t first, uint32_t seed) {
    const size_t length = key->size(), at = given_bytes_at(length);
    if (at == length) {
        return false;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(key->data());
    uint32_t before[4] = {seed ^ 0x9E3779B9u, seed ^ 0x85EBCA77u, seed ^ 0xC2B2AE3Du,
                          seed ^ 0x27D4EB2Fu};
    size_t done = 0;
    for (; length - done > 16; done += 16) {
        mix_pair(before, 0, little_endian_word(bytes + done), little_endian_word(bytes + done + 4));
        mix_pair(before, 2, little_endian_word(bytes + done + 8),
                 little_endian_word(bytes + done + 12));
    }
    const unsigned char *block = bytes + length - 16;
    uint32_t after[4] = {before[0], before[1], before[2], before[3]};
    mix_pair(after, 0, little_endian_word(block), little_endian_word(block + 4));
    mix_pair(after, 2, little_endian_word(block + 8), little_endian_word(block + 12));
    mix_pair(after, 0, static_cast<uint32_t>(length), 0);
    mix_pair(after, 2, 0, 0);
    // The folded lanes that give `first` and the second hash the key has.
    uint32_t x = after[0] + after[2], y = after[1] + after[3];
    x = (x ^ turn_left(y, 13)) * 0x9E3779B1u;
    y = (y ^ turn_left(x, 17)) * 0x85EBCA77u;
    x = unfinish(first) ^ (y >> 15);
    const uint32_t folded_y = (y * inverse_of(0x85EBCA77u)) ^ turn_left(x, 17);
    const uint32_t folded_x = (x * inverse_of(0x9E3779B1u)) ^ turn_left(folded_y, 13);
    const int k = at == length - 16 ? 0 : 2;
    // The pair's lanes after everything, the other pair's kept.
    after[k] = folded_x - after[2 - k];
    after[k + 1] = folded_y - after[3 - k];
    // Before the block, the pair's lanes are those of `before`; their words are in the block.
    uint32_t w0 = 0, w1 = 0;
    words_for_pair(before, after, k, static_cast<uint32_t>(length), &w0, &w1);
    for (int i = 0; i < 4; ++i) {
        (*key)[at + i] = static_cast<char>(w0 >> (8 * i));
        (*key)[at + 4 + i] = static_cast<char>(w1 >> (8 * i));
    }
    return true;
}

// Where a key lands in an index: its bucket, its slot and the tag it would find there.
struct landing {
    uint32_t bucket;
    uint32_t slot;
    uint32_t tag;
};

landing land(const path_index &index, const std::string &key) {
    const path_hash hash = hash_path(key.data(), key.size(), index.seed);
    const uint32_t bucket = path_bucket(hash, index.bucket_bits);
    return {bucket,
            path_slot(hash, index.pilots[bucket], static_cast<uint32_t>(index.slots.size())),
            path_tag(hash, index.index_bits)};
}

uint32_t tag_in_slot(const path_index &index, uint32_t slot) {
    return index.slots[slot] >> index.index_bits;
}

// The plain search the index must agree with: the place of `key` among the sorted `paths`,
// or their number.
size_t sorted_search(const std::vector<std::string> &paths, const std::string &key) {
    const auto found = std::lower_bound(paths.begin(), paths.end(), key);
    return found != paths.end() && *found == key ? static_cast<size_t>(found - paths.begin())
                                                 : paths.size();
}

// A miss made to land on a path's place, and what it shares with the path there.
struct crafted_key {
    std::string key;
    std::string kind;
};

bool holds_nul(const std::string &text) {
    return text.find('\0') != std::string::npos;
}

// Keys that land where `paths[k]` is in `index`, each found by search with `random`: one with
// the path's tag in its slot and its length, so that only the compare of the paths tells them
// apart; one with the tag and the slot but another length; one on an empty slot with the tag
// that an empty slot holds; one in its bucket; one in its slot with another tag; and one on an
// empty slot. `bytes_for_c` keeps NUL out of them, as the generated lookups' callers pass keys
// with a NUL after them. A key of each kind must be found.
std::vector<crafted_key> keys_landing_on(const path_index &index,
                                         const std::vector<std::string> &paths, size_t k,
                                         std::mt19937 *random, bool bytes_for_c) {
    const std::string &path = paths[k];
    const landing target = land(index, path);
    const uint32_t first = hash_path(path.data(), path.size(), index.seed).first;
    const int tries = 2000000;
    std::vector<crafted_key> made;
    auto random_byte = [&] {
        const char byte = static_cast<char>(1 + (*random)() % 255);
        return bytes_for_c && byte == '\0' ? 'q' : byte;
    };
    auto is_new = [&](const std::string &key) {
        return sorted_search(paths, key) == paths.size() && (!bytes_for_c || !holds_nul(key));
    };
    // The path's tag and slot: the same first hash, a second one that lands on the same slot.
    // Its length, when a key of it has three bytes or more to vary besides the four that give
    // the hash, and a longer.
    auto can_be_given = [](size_t length) { return given_bytes_at(length) != length; };
    size_t longer = path.size() + 1 + (*random)() % 20;
    while (!can_be_given(longer)) {
        ++longer;
    }
    // Another byte of `*key` than the eight that give_first_hash sets, changed.
    auto vary = [&](std::string *key) {
        const size_t length = key->size();
        const size_t fixed = given_bytes_at(length);
        size_t at = (*random)() % (length - 8);
        at += at >= fixed ? 8 : 0;
        (*key)[at] = random_byte();
    };
    for (const size_t length : {path.size(), longer}) {
        if (!can_be_given(length)) {
            continue;
        }
        std::string key = path;
        key.resize(length, 'x');
        bool found = false;
        for (int t = 0; t < tries && !found; ++t) {
            vary(&key);
            give_first_hash(&key, first, index.seed);
            const landing landed = land(index, key);
            found = is_new(key) && landed.slot == target.slot;
            if (t == 0 || found) {
                EXPECT_EQ(hash_path(key.data(), key.size(), index.seed).first, first)
                    << "the model of the hash differs from hash_path";
            }
            if (found) {
                EXPECT_EQ(landed.tag, tag_in_slot(index, target.slot));
                made.push_back({key, length == path.size() ? "same tag and slot, same length"
                                                           : "same tag and slot, longer"});
            }
        }
        EXPECT_TRUE(found) << "no key found with the tag and slot of path " << k;
    }
    // An empty slot, and the tag that an empty slot holds, all ones: only the check that the
    // slot holds an index keeps the lookup from taking a place past the paths.
    const uint32_t empty_tag = 0xFFFFFFFFu >> index.index_bits;
    std::string key = path;
    key.resize(longer, 'e');
    bool found = false;
    for (int t = 0; t < tries && !found; ++t) {
        vary(&key);
        give_first_hash(&key, (*random)() | empty_tag, index.seed);
        const landing landed = land(index, key);
        found = is_new(key) && index.slots[landed.slot] == 0xFFFFFFFFu && landed.tag == empty_tag;
        if (found) {
            made.push_back({key, "empty slot, its tag"});
        }
    }
    EXPECT_TRUE(found) << "no key found with an empty slot's tag, on one";
    // By search among keys that start as the path does.
    struct wanted {
        const char *kind;
        bool (*fits)(const path_index &, const landing &, const landing &);
    };
    const wanted searches[] = {
        {"same bucket", [](const path_index &, const landing &key,
                           const landing &at) { return key.bucket == at.bucket; }},
        {"same slot, other tag",
         [](const path_index &index, const landing &key, const landing &at) {
             return key.slot == at.slot && key.tag != tag_in_slot(index, at.slot);
         }},
        {"empty slot", [](const path_index &index, const landing &key,
                          const landing &) { return index.slots[key.slot] == 0xFFFFFFFFu; }},
    };
    for (const wanted &search : searches) {
        bool found = false;
        for (int t = 0; t < tries && !found; ++t) {
            std::string key = path.substr(0, path.size() - std::min<size_t>(path.size(), t % 3));
            for (unsigned more = 1 + (*random)() % 6; more > 0; --more) {
                key += random_byte();
            }
            found = is_new(key) && search.fits(index, land(index, key), target);
            if (found) {
                made.push_back({key, search.kind});
            }
        }
        EXPECT_TRUE(found) << "no key found for: " << search.kind;
    }
    return made;
}

// Keys near each path: its prefixes by a byte, itself with a byte more, a NUL or a slash
// after it, its last byte changed, and each folder of it; what a sorted search gives them is
// what the index must give.
std::vector<std::string> keys_near(const std::string &path) {
    std::vector<std::string> keys = {path + "x", path + std::string(1, '\0'), path + "/"};
    if (!path.empty()) {
        keys.push_back(path.substr(0, path.size() - 1));
        std::string changed = path;
        changed.back() = static_cast<char>(changed.back() ^ 0x20);
        keys.push_back(changed);
        changed.back() = static_cast<char>(changed.back() ^ 0xA0);
        keys.push_back(changed);
    }
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        keys.push_back(path.substr(0, slash));
    }
    return keys;
}

// Paths as a web site has them: folders, names with numbers, extensions.
std::vector<std::string> realistic_paths(size_t count, unsigned seed) {
    const char *const folders[] = {"assets", "img", "css",    "js", "docs",
                                   "fonts",  "api", "static", "v2", "icons"};
    const char *const stems[] = {"index", "app",    "main",  "logo",   "photo",
                                 "guide", "readme", "style", "vendor", "chunk"};
    const char *const extensions[] = {".html",  ".css",  ".js",  ".png",    ".svg",
                                      ".woff2", ".json", ".txt", ".js.map", ""};
    std::mt19937 random(seed);
    std::set<std::string> made;
    while (made.size() < count) {
        std::string path;
        for (unsigned depth = random() % 4; depth > 0; --depth) {
            path += folders[random() % 10] + std::string("/");
        }
        path += stems[random() % 10] + ("-" + std::to_string(random() % 100000)) +
                extensions[random() % 10];
        made.insert(path);
    }
    return std::vector<std::string>(made.begin(), made.end());
}

// `length` bytes of letters, digits and a slash now and then.
std::string long_path(size_t length, unsigned seed) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789-_/";
    std::mt19937 random(seed);
    std::string path;
    while (path.size() < length) {
        path += letters[random() % (sizeof letters - 1)];
    }
    return path;
}

// Paths at the edges of the hash and the searches: prefixes of one another, each length around
// the hash's blocks of sixteen and words of four, long ones, bytes from 0x80 on; and, but for a
// table, which holds neither, the empty path and paths with a NUL.
std::vector<std::string> edge_paths(bool table_paths) {
    std::vector<std::string> paths = {
        "a", "a/", "a/b", "a/b/c", "a.b", "a0", "ab", "abc", "abcd", "abcde", "A", "dir/", "dir//x",
        "\x80", "\xff\xfe\xfd\xfc\xfb", "caf\xc3\xa9/men\xc3\xbc.html",
        // 12 bytes, and the same with a byte 1 after it: the length must not be undone by the
        // bytes that go into the same lane, 12 to 15 of a block.
        "img/logo.png", "img/logo.png\x01"};
    for (const size_t length : {7, 12, 15, 16, 17, 19, 20, 31, 32, 33, 47, 63, 64, 65, 101, 600}) {
        paths.push_back(long_path(length, static_cast<unsigned>(length)));
    }
    if (!table_paths) {
        paths.insert(paths.end(), {"", std::string(1, '\0'), std::string("a\0", 2),
                                   std::string("a\0b", 3), long_path(1001, 1001)});
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string> &then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The index in C++.

struct index_case {
    std::string label;
    std::vector<std::string> paths; // sorted, as a table's
    uint32_t first_seed;
    uint32_t spare;
};

void PrintTo(const index_case &c, std::ostream *stream) {
    *stream << c.label;
}

std::vector<index_case> index_cases() {
    const struct {
        const char *label;
        std::vector<std::string> paths;
    } sets[] = {
        {"no_path", {}},
        {"empty_path", {""}},
        {"one_long_path", {long_path(1001, 7)}},
        {"two_prefixes", {"a", "a/b"}},
        {"two_with_nul", {"a", std::string("a\0b", 3)}},
        {"edges", edge_paths(false)},
        {"many", sorted(joined(realistic_paths(3000, 1), edge_paths(false)))},
    };
    const struct {
        const char *label;
        uint32_t seed;
    } seeds[] = {{"seed_0", 0}, {"seed_9e3779b9", 0x9E3779B9u}, {"seed_ffffffff", 0xFFFFFFFFu}};
    const struct {
        const char *label;
        uint32_t spare;
    } spares[] = {{"spare_0", 0}, {"spare_10", 10}, {"spare_1000", 1000}};
    std::vector<index_case> cases;
    for (const auto &set : sets) {
        for (const auto &seed : seeds) {
            for (const auto &spare : spares) {
                cases.push_back({std::string(set.label) + "_" + seed.label + "_" + spare.label,
                                 set.paths, seed.seed, spare.spare});
            }
        }
    }
    return cases;
}

class PathIndexLookup : public ::testing::TestWithParam<index_case> {};

// Made for any distinct paths, with any first seed (the last one too, after which the seeds
// wrap) and any spare: each slot holds one path's index or none, every path is found at its
// place, and every other key, made near a path or to land where one is, is found as a sorted
// search finds it.
TEST_P(PathIndexLookup, FindsWhatASortedSearchFinds) {
    const index_case &c = GetParam();
    const std::vector<std::string> &paths = c.paths;
    path_index index;
    ASSERT_TRUE(make_path_index(paths, c.first_seed, c.spare, &index));
    EXPECT_LT(index.seed - c.first_seed, 64u);
    EXPECT_GE(index.slots.size(), paths.size() + paths.size() * c.spare / 100);
    std::vector<int> held(paths.size() + 1, 0);
    for (const uint32_t slot : index.slots) {
        const uint32_t found = slot & (0xFFFFFFFFu >> (32 - index.index_bits));
        EXPECT_TRUE(slot == 0xFFFFFFFFu || found < paths.size()) << slot;
        ++held[std::min<size_t>(found, paths.size())];
    }
    for (size_t k = 0; k < paths.size(); ++k) {
        EXPECT_EQ(held[k], 1) << "path " << k;
        EXPECT_EQ(find_in_path_index(index, paths, paths[k].data(), paths[k].size()), k);
    }
    std::mt19937 random(17);
    const size_t step = std::max<size_t>(1, paths.size() / 150);
    // A key made to land where a path is takes about as many tries as there are slots: made for
    // a few dozen paths of the large sets, so that the sanitizers' builds run it too.
    const size_t crafted_step =
        step * std::max<size_t>(1, paths.size() * index.slots.size() / 200000 / step);
    size_t crafted = 0;
    for (size_t k = 0; k < paths.size(); k += step) {
        for (const std::string &key : keys_near(paths[k])) {
            EXPECT_EQ(find_in_path_index(index, paths, key.data(), key.size()),
                      sorted_search(paths, key));
        }
        if (k % crafted_step != 0) {
            continue;
        }
        for (const crafted_key &key : keys_landing_on(index, paths, k, &random, false)) {
            EXPECT_EQ(find_in_path_index(index, paths, key.key.data(), key.key.size()),
                      paths.size())
                << key.kind << " as path " << k;
            ++crafted;
        }
    }
    EXPECT_EQ(find_in_path_index(index, paths, "zz", 2), sorted_search(paths, "zz"));
    EXPECT_EQ(crafted > 0, paths.size() > 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, PathIndexLookup, ::testing::ValuesIn(index_cases()), case_label());

// Keys whose first hash is one, made from one realistic path: each with a number of its own in
// the first block, the bytes at 17 to 24 then chosen to give the hash.
std::vector<std::string> keys_of_one_first_hash(size_t count, uint32_t seed) {
    const std::string path = "assets/img/photo-0000.jpg";
    const uint32_t first = hash_path(path.data(), path.size(), seed).first;
    std::vector<std::string> keys;
    for (size_t k = 0; k < count; ++k) {
        std::string key = path;
        std::string number = std::to_string(k);
        number.insert(0, 5 - std::min<size_t>(5, number.size()), '0');
        key.replace(5, 5, number);
        if (give_first_hash(&key, first, seed) &&
            hash_path(key.data(), key.size(), seed).first == first) {
            keys.push_back(key);
        }
    }
    return keys;
}

using PathHash = ::testing::TestWithParam<uint32_t>;

// Two keys with one first hash, which picks their bucket and their tag, still have second
// hashes as unlike as any two: else two such paths land on one slot under every pilot, no seed
// but by luck places them, and a table of a million paths can't be made.
TEST_P(PathHash, KeysOfOneFirstHashDifferInTheSecond) {
    const uint32_t seed = GetParam();
    const std::vector<std::string> keys = keys_of_one_first_hash(64, seed);
    ASSERT_EQ(keys.size(), 64u) << "the model of the hash differs from hash_path";
    std::set<uint32_t> seconds;
    for (const std::string &key : keys) {
        seconds.insert(hash_path(key.data(), key.size(), seed).second);
    }
    EXPECT_EQ(seconds.size(), keys.size());
    // All in one bucket: the first seed places them, with room to spare.
    const std::vector<std::string> some(keys.begin(), keys.begin() + 24);
    path_index index;
    ASSERT_TRUE(make_path_index(some, seed, 1000, &index));
    EXPECT_EQ(index.seed, seed);
    for (size_t k = 0; k < some.size(); ++k) {
        EXPECT_EQ(find_in_path_index(index, some, some[k].data(), some[k].size()), k);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathHash, ::testing::Values(0u, 1u, 0x9E3779B9u),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return "seed_" + std::to_string(info.param);
                         });

// Keys of one bucket whose second hashes share their top bits are placed by the first seed as
// any others: were a key's slot those top bits flipped by the pilot alike for the whole bucket,
// keys whose top bits agree would stay in one slot, or two, under every pilot.
TEST(PathIndexSlots, PlaceKeysWhoseSecondsShareTheirTopBits) {
    const std::vector<std::string> keys = keys_of_one_first_hash(200, 0);
    std::vector<std::string> pair;
    for (size_t a = 0; a < keys.size() && pair.empty(); ++a) {
        for (size_t b = a + 1; b < keys.size() && pair.empty(); ++b) {
            const uint32_t first = hash_path(keys[a].data(), keys[a].size(), 0).second;
            const uint32_t second = hash_path(keys[b].data(), keys[b].size(), 0).second;
            if ((first ^ second) >> 26 == 0) {
                pair = {keys[a], keys[b]};
            }
        }
    }
    ASSERT_EQ(pair.size(), 2u) << "no two keys of one first hash share six top bits";
    // 29 paths and a tenth more slots, as carray-embed asks: 32, where a slot is just the top
    // five bits.
    const std::vector<std::string> paths = sorted(joined(realistic_paths(27, 3), pair));
    ASSERT_EQ(paths.size(), 29u);
    path_index index;
    ASSERT_TRUE(make_path_index(paths, 0, 10, &index));
    EXPECT_EQ(index.seed, 0u);
    for (size_t k = 0; k < paths.size(); ++k) {
        EXPECT_EQ(find_in_path_index(index, paths, paths[k].data(), paths[k].size()), k);
    }
}

// Every byte of a key counts: keys that differ in one byte, wherever it is, or by one more byte
// of any value after them, have different hashes, both halves, under any seed.
TEST(PathHashBytes, EveryByteAndTheLengthCount) {
    for (const uint32_t seed : {0u, 77u}) {
        for (size_t length = 0; length <= 40; ++length) {
            const std::string key = long_path(length, 3);
            const path_hash base = hash_path(key.data(), key.size(), seed);
            for (int byte = 0; byte < 256; ++byte) {
                const std::string longer = key + static_cast<char>(byte);
                const path_hash other = hash_path(longer.data(), longer.size(), seed);
                EXPECT_TRUE(base.first != other.first && base.second != other.second)
                    << length << " bytes and one of " << byte;
            }
            for (size_t at = 0; at < length; ++at) {
                std::string changed = key;
                changed[at] = static_cast<char>(changed[at] ^ 0x80);
                const path_hash other = hash_path(changed.data(), changed.size(), seed);
                EXPECT_TRUE(base.first != other.first && base.second != other.second)
                    << "byte " << at << " of " << length;
            }
        }
    }
}

// The generated C.

child_result run_embed(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"carray-embed"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(CARRAY_EMBED_BINARY, argv);
}

std::string hexadecimal(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "x";
    for (const char byte : bytes) {
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 15];
    }
    return text;
}

// The files a sorted search gives below `folder`, as t_list_n reads it: none for a folder that
// holds a NUL, all for one of slashes alone, else those whose path starts with the folder, its
// slashes at the end left out, then one slash.
std::pair<long, long> sorted_list(const std::vector<std::string> &paths, std::string folder) {
    if (holds_nul(folder)) {
        return {-1, 0};
    }
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty()) {
        return {paths.empty() ? -1 : 0, static_cast<long>(paths.size())};
    }
    folder += '/';
    const auto first = std::lower_bound(paths.begin(), paths.end(), folder);
    auto last = first;
    while (last != paths.end() && last->compare(0, folder.size(), folder) == 0) {
        ++last;
    }
    return {first == last ? -1 : static_cast<long>(first - paths.begin()),
            static_cast<long>(last - first)};
}

// The client's cases for a table of `paths`: every path by t_find and by t_find_n, with bytes
// after it and cut short; keys near the paths; `more_keys`, made to land where paths are; and
// the lists of every folder, with slashes after them, cut short or with a NUL.
std::string client_cases(const std::vector<std::string> &paths,
                         const std::vector<std::string> &more_keys) {
    std::ostringstream cases;
    auto expect = [&](const std::string &key) {
        const size_t found = sorted_search(paths, key);
        return found == paths.size() ? -1L : static_cast<long>(found);
    };
    auto find_both = [&](const std::string &key) {
        if (!holds_nul(key)) {
            cases << "F " << hexadecimal(key) << " " << expect(key) << "\n";
        }
        cases << "N " << hexadecimal(key) << " " << key.size() << " " << expect(key) << "\n";
    };
    cases << "C " << paths.size() << "\n";
    std::set<std::string> folders = {"", "/", "//", "nothing", "a", "a/", "zz/"};
    for (const std::string &path : paths) {
        find_both(path);
        const std::string longer = path + "/junk";
        cases << "N " << hexadecimal(longer) << " " << path.size() << " " << expect(path) << "\n";
        cases << "N " << hexadecimal(path) << " " << path.size() - 1 << " "
              << expect(path.substr(0, path.size() - 1)) << "\n";
        for (size_t slash = path.find('/'); slash != std::string::npos && folders.size() < 400;
             slash = path.find('/', slash + 1)) {
            folders.insert(path.substr(0, slash));
        }
    }
    const size_t step = std::max<size_t>(1, paths.size() / 300);
    for (size_t k = 0; k < paths.size(); k += step) {
        for (const std::string &key : keys_near(paths[k])) {
            find_both(key);
        }
    }
    for (const std::string &key : more_keys) {
        find_both(key);
    }
    for (const std::string &folder : folders) {
        const std::vector<std::string> asked = {folder, folder + "/", folder + "//",
                                                folder.substr(0, folder.size() - !folder.empty()),
                                                folder + std::string(1, '\0') + "x"};
        for (const std::string &name : asked) {
            const std::pair<long, long> listed = sorted_list(paths, name);
            if (!holds_nul(name)) {
                cases << "L " << hexadecimal(name) << " -1 " << listed.first << " " << listed.second
                      << "\n";
            }
            cases << "L " << hexadecimal(name) << " " << name.size() << " " << listed.first << " "
                  << listed.second << "\n";
        }
        const std::pair<long, long> cut = sorted_list(paths, folder);
        cases << "L " << hexadecimal(folder + "/junk") << " " << folder.size() << " " << cut.first
              << " " << cut.second << "\n";
    }
    return cases.str();
}

// The numbers of the initializer of `array` in the generated source, or none.
std::vector<unsigned long> initializer_numbers(const std::string &source,
                                               const std::string &array) {
    std::vector<unsigned long> numbers;
    const size_t start = source.find(array + "[] = {");
    if (start == std::string::npos) {
        return numbers;
    }
    const char *at = source.c_str() + start + array.size() + 6;
    while (*at != '}' && *at != '\0') {
        if (isdigit(static_cast<unsigned char>(*at))) {
            char *end = nullptr;
            numbers.push_back(strtoul(at, &end, 0));
            at = end;
        } else {
            ++at;
        }
    }
    return numbers;
}

// The numbers the assembler's lines hold from the label `label` to the next label, or none.
std::vector<unsigned long> assembled_numbers(const std::string &source, const std::string &label) {
    std::vector<unsigned long> numbers;
    const size_t start = source.find("\"" + label + ":\\n\"");
    if (start == std::string::npos) {
        return numbers;
    }
    const size_t end = source.find(":\\n\"", start + label.size() + 4);
    std::istringstream lines(source.substr(start, end - start));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t directive = line.find(".long ");
        for (const char *at =
                 line.c_str() + (directive == std::string::npos ? line.size() : directive + 6);
             isdigit(static_cast<unsigned char>(*at));) {
            char *next = nullptr;
            numbers.push_back(strtoul(at, &next, 10));
            at = *next == ',' ? next + 1 : next;
        }
    }
    return numbers;
}

// The slots that the generated source holds, each the first of its two words: from C's
// initializer, or the assembler's lines.
std::vector<unsigned long> generated_slots(const std::string &source) {
    std::vector<unsigned long> words = initializer_numbers(source, "carray_t_slots");
    if (words.empty()) {
        words = assembled_numbers(source, "carray_t_slots");
    }
    std::vector<unsigned long> slots;
    for (size_t i = 0; i < words.size(); i += 2) {
        slots.push_back(words[i]);
    }
    return slots;
}

// A table of tests: the paths, and the keys made against its index, which the client looks up.
struct table_paths {
    std::vector<std::string> paths; // sorted
    std::vector<std::string> keys;
};

// One path of its own, or one besides "a", made so that its prefix `prefix`, which is no path,
// lands on its slot with its tag: only the paths' lengths tell them apart.
table_paths path_with_colliding_prefix(const std::vector<std::string> &others,
                                       const std::string &prefix) {
    std::mt19937 random(23);
    for (int t = 0; t < 100000; ++t) {
        std::string path = prefix + "/";
        while (path.size() < 24) {
            path += static_cast<char>('a' + random() % 26);
        }
        const uint32_t first = hash_path(prefix.data(), prefix.size(), 0).first;
        if (!give_first_hash(&path, first, 0) || holds_nul(path)) {
            continue;
        }
        const std::vector<std::string> paths = sorted(joined(others, {path}));
        path_index index;
        if (!make_path_index(paths, 0, 10, &index) || index.seed != 0) {
            continue;
        }
        const landing at = land(index, path), key = land(index, prefix);
        if (at.slot == key.slot && at.tag == key.tag) {
            return {paths, {prefix}};
        }
    }
    ADD_FAILURE() << "no path found whose prefix " << prefix << " lands on its slot";
    return {};
}

// The tables of the tests by their number of files: none, one, two, and many, with the keys made
// to land where their paths are.
table_paths table_of(const std::string &count) {
    if (count == "0") {
        return {};
    }
    if (count == "1") {
        return path_with_colliding_prefix({}, "docs/guide");
    }
    if (count == "2") {
        return path_with_colliding_prefix({"a"}, "a/b");
    }
    table_paths table;
    table.paths = sorted(joined(realistic_paths(3000, 2), edge_paths(true)));
    return table;
}

struct route_case {
    std::string label;
    std::vector<std::string> embed_options; // the route: --asm, --coff x64, --cxx, --parts
    std::vector<std::string> compile;       // the compiler and its options
    std::string runner;                     // a qemu or wine command, or none
    std::string count;                      // the table's files: 0, 1, 2 or many
};

void PrintTo(const route_case &c, std::ostream *stream) {
    *stream << c.label;
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> split;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) {
        split.push_back(word);
    }
    return split;
}

class TableIndexLookups : public TemporaryDirectoryTest {
  protected:
    // Makes table `t` of `table` by carray-embed with `options`, its sources in out/, and checks
    // that its index is the one that make_path_index makes; the index.
    path_index embed(const table_paths &table, const std::vector<std::string> &options) {
        std::filesystem::create_directories(path("empty"));
        write_file(path("f"), "x");
        std::vector<std::string> arguments = {"--files"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        if (table.paths.empty()) {
            arguments.insert(arguments.end(), {"t", path("out"), directory, path("empty")});
        } else {
            std::string list;
            for (const std::string &name : table.paths) {
                list += path("f") + std::string(1, '\0') + name + std::string(1, '\0');
            }
            write_file(path("list"), list);
            arguments.insert(arguments.end(),
                             {"--list", path("list"), "t", path("out"), directory});
        }
        child_result made = run_embed(arguments);
        EXPECT_EQ(made.status, 0) << made.standard_error;
        path_index index;
        EXPECT_TRUE(make_path_index(table.paths, 0, 10, &index));
        const std::string source = read_file(
            path(std::find(options.begin(), options.end(), "--cxx") != options.end() ? "out/t.cpp"
                                                                                     : "out/t.c"));
        const std::vector<unsigned long> hashing = initializer_numbers(source, "carray_t_hashing");
        EXPECT_EQ(std::vector<unsigned long>(hashing.begin(),
                                             hashing.begin() + std::min<size_t>(4, hashing.size())),
                  (std::vector<unsigned long>{index.seed, 32 - index.bucket_bits, index.index_bits,
                                              index.slots.size()}));
        EXPECT_EQ(generated_slots(source),
                  std::vector<unsigned long>(index.slots.begin(), index.slots.end()));
        return index;
    }

    // The client's cases for `table` and its keys made against `index`.
    void write_cases(const table_paths &table, const path_index &index) {
        std::vector<std::string> keys = table.keys;
        std::mt19937 random(29);
        const size_t step = std::max<size_t>(1, table.paths.size() / 100);
        for (size_t k = 0; k < table.paths.size(); k += step) {
            for (const crafted_key &key : keys_landing_on(index, table.paths, k, &random, true)) {
                keys.push_back(key.key);
            }
        }
        write_file(path("cases.txt"), client_cases(table.paths, keys));
    }

    // The client, built with `compile` from the table's sources and objects in out/.
    std::string build_client(const std::vector<std::string> &compile, const std::string &output) {
        std::vector<std::string> argv = compile;
        argv.insert(argv.end(), {"-I" + path("out"), source_dir + "/tests/table_index_client.c"});
        for (const std::string &name : entries("out")) {
            const std::string extension = std::filesystem::path(name).extension().string();
            if (extension == ".c" || extension == ".cpp" || extension == ".obj") {
                argv.push_back(path("out/" + name));
            }
        }
        argv.insert(argv.end(), {"-o", output});
        child_result compiled = run_child("/usr/bin/" + compile[0], argv);
        EXPECT_EQ(compiled.standard_error, "");
        return compiled.status == 0 ? "" : compiled.standard_output + compiled.standard_error;
    }

    // What the client prints, run by `runner` when there is one.
    std::string run_client(const std::string &client, const std::string &runner) {
        std::vector<std::string> argv = words(runner);
        const std::string program = argv.empty() ? client : "/usr/bin/" + argv[0];
        argv.insert(argv.end(), {client, "cases.txt"});
        child_options options;
        options.working_directory = directory;
        options.environment = {"WINEPREFIX=" + path("wine"), "WINEDEBUG=-all"};
        child_result ran = run_child(program, argv, options);
        EXPECT_EQ(ran.status, 0) << ran.standard_error;
        std::string printed = ran.standard_output;
        printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
        return printed;
    }

    static size_t lines_of(const std::string &text) {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // The table of `c`, its cases against its index, and the client `program` that looks them
    // up, built and run: every check holds.
    void check_lookups(const route_case &c, const std::string &program) {
        const table_paths table = table_of(c.count);
        const path_index index = embed(table, c.embed_options);
        write_cases(table, index);
        ASSERT_EQ(build_client(c.compile, program), "");
        const std::string cases = read_file(path("cases.txt"));
        EXPECT_EQ(run_client(program, c.runner),
                  std::to_string(lines_of(cases)) + " checks 0 failures\n");
    }
};

class TableIndexRoute : public TableIndexLookups,
                        public ::testing::WithParamInterface<route_case> {};

// The lookups of a table of none, one, two or many files, compiled by the case's compiler on
// the case's route, find every path and every folder as a sorted search does, and miss every
// other key, those that land on a path's slot with its tag among them.
TEST_P(TableIndexRoute, FindsWhatASortedSearchFinds) {
    const route_case &c = GetParam();
    std::vector<std::string> tools = {c.compile[0]};
    if (!c.runner.empty()) {
        tools.push_back(words(c.runner)[0]);
    }
    const std::string missing = missing_tool(tools);
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    check_lookups(c, path("client"));
}

const std::vector<std::string> strict = {"-Wall", "-Wextra", "-pedantic", "-Werror"};

std::vector<route_case> route_cases() {
    const struct {
        const char *label;
        std::vector<std::string> options;
    } routes[] = {{"text", {}}, {"asm", {"--asm"}}};
    const struct {
        const char *label;
        std::vector<std::string> compile;
        bool cxx;
    } compilers[] = {
        {"gcc_c89_o2", joined({"gcc", "-std=c89", "-O2"}, strict), false},
        {"clang_c89", joined({"clang", "-std=c89"}, strict), false},
        {"gxx_cxx11", joined({"g++", "-x", "c++", "-std=c++11"}, strict), true},
        {"clangxx_cxx17_o2", joined({"clang++", "-x", "c++", "-std=c++17", "-O2"}, strict), true},
        {"gcc_asan_ubsan",
         joined({"gcc", "-std=c89", "-g", "-O1", "-fsanitize=address,undefined",
                 "-fno-sanitize-recover=all"},
                strict),
         false},
        {"clang_asan_ubsan",
         joined({"clang", "-std=c89", "-g", "-O1", "-fsanitize=address,undefined",
                 "-fno-sanitize-recover=all"},
                strict),
         false},
        // 32-bit, where an unsigned long holds no product of two 32-bit numbers.
        {"arm32_qemu", joined({"arm-linux-gnueabihf-gcc", "-std=c89", "-O2"}, strict), false},
    };
    std::vector<route_case> cases;
    for (const auto &route : routes) {
        for (const auto &compiler : compilers) {
            for (const char *count : {"0", "1", "2", "many"}) {
                std::vector<std::string> options = route.options;
                if (compiler.cxx) {
                    options.push_back("--cxx");
                }
                const bool arm = std::string(compiler.label) == "arm32_qemu";
                cases.push_back({std::string(compiler.label) + "_" + route.label + "_" + count,
                                 options, compiler.compile,
                                 arm ? "qemu-arm -L /usr/arm-linux-gnueabihf" : "", count});
            }
        }
        // In parts, the lookups in a source of their own, the index's arrays shared with it.
        cases.push_back({std::string("gcc_c89_") + route.label + "_many_in_7_parts",
                         joined(route.options, {"--parts", "7"}),
                         joined({"gcc", "-std=c89"}, strict), "", "many"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, TableIndexRoute, ::testing::ValuesIn(route_cases()), case_label());

class TableIndexUnderWine : public TableIndexLookups,
                            public ::testing::WithParamInterface<route_case> {};

// The coff route: the table's bytes in objects of carray-embed's own, its index and lookups
// compiled by MinGW-w64's gcc as strict C89, the client run under wine: the same answers. And
// the index's source compiles clean under clang-cl, for MSVC.
TEST_P(TableIndexUnderWine, FindsWhatASortedSearchFinds) {
    const route_case &c = GetParam();
    const std::string missing = missing_tool({c.compile[0], "wine"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    check_lookups(c, path("client.exe"));
    if (HasFatalFailure()) {
        return;
    }
    if (missing_tool({"clang-cl-14"}).empty()) {
        for (const std::string &name : entries("out")) {
            if (std::filesystem::path(name).extension() != ".c") {
                continue;
            }
            child_result compiled =
                run_child("/usr/bin/clang-cl-14",
                          {"clang-cl-14", "--target=x86_64-pc-windows-msvc", "/c", "/W4", "/WX",
                           "/I" + path("out"), path("out/" + name), "/Fo" + path("index.obj")});
            EXPECT_EQ(compiled.status, 0) << name << compiled.standard_output;
        }
    }
}

std::vector<route_case> wine_cases() {
    std::vector<route_case> cases;
    const std::vector<std::string> mingw =
        joined({"x86_64-w64-mingw32-gcc", "-std=c89", "-O2"}, strict);
    for (const char *count : {"0", "1", "2", "many"}) {
        cases.push_back(
            {std::string("mingw_coff_") + count, {"--coff", "x64"}, mingw, "wine", count});
    }
    cases.push_back(
        {"mingw_coff_many_in_7_parts", {"--coff", "x64", "--parts", "7"}, mingw, "wine", "many"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, TableIndexUnderWine, ::testing::ValuesIn(wine_cases()),
                         case_label());

// Relocations.

struct relocation_case {
    std::string label;
    std::vector<std::string> route; // carray-embed's options for it
    std::string compiler;
};

void PrintTo(const relocation_case &c, std::ostream *stream) {
    *stream << c.label;
}

class TableTrees : public TemporaryDirectoryTest {
  protected:
    // A tree of `count` files of 16 bytes each.
    void write_tree(const std::string &name, size_t count) {
        std::filesystem::create_directories(path(name + "/sub"));
        for (size_t k = 0; k < count; ++k) {
            std::string bytes = std::to_string(k);
            bytes.insert(0, 16 - std::min<size_t>(16, bytes.size()), '0');
            write_file(path(name + (k % 2 ? "/sub/f" : "/f") + std::to_string(k) + ".txt"), bytes);
        }
    }

    // Table `t` of the tree in `parts` by the `route`, its sources in `out`.
    void embed(const std::vector<std::string> &route, const std::string &tree,
               const std::string &parts, const std::string &out) {
        std::vector<std::string> arguments = {"--files"};
        arguments.insert(arguments.end(), route.begin(), route.end());
        arguments.insert(arguments.end(),
                         {"--parts", parts, "t", path(out), path(tree), path(tree)});
        child_result made = run_embed(arguments);
        ASSERT_EQ(made.status, 0) << made.standard_error;
    }

    std::vector<std::string> sources_in(const std::string &out, const std::string &extension) {
        std::vector<std::string> sources;
        for (const std::string &name : entries(out)) {
            if (std::filesystem::path(name).extension() == extension) {
                sources.push_back(path(out + "/" + name));
            }
        }
        return sources;
    }
};

// Names made so that under each seed carray-embed tries, 0 to 63, two of them hash alike: 64
// pairs, each found by undoing the hash's steps for its seed.
const char *const names_alike[] = {
    "46wgf6eykbhsak7ugoz95c7zvevikqhl", "woa23prk7jqgyru8pnpl6ehzleib9kgl",
    "04khvmgujxwl8qgkmtphu7q9vbvrytcw", "a00eklb56lnk7ivituqmuof7tveeyrxa",
    "ty2ujev0vxzwsfex4p0c1kkt9hsjlwsx", "1piofrw4z11b9vgpkchd1w3a7lvc1mfb",
    "5yxhge2xvxu1xrhrppsffgea5f1lou1r", "dc2f72ixw4c8cghyjugcovrfi3u9f7uo",
    "paeq05d6bf3ta9kpn7rodh2jf80fwl8c", "mzrh9oqcd17snlvg66bznohdtijqddl5",
    "5tkcmlb3w2r1xnvqxgo35f9co8d47o6a", "krn34ubamydc9mlxxx1mtfgl3sj4dlhy",
    "56vomuiy4dmhccltcmx3x4sm9rxqk06j", "gqjvuni3159c09iynjcv72hgknf1hzfh",
    "dvdjeoqb9sybbed6v6n8zul8z6bt9wci", "79oi03jbr3lsh192xzx7ycqov56aup9t",
    "497z4g0ezvbu5ygucp9mafliziewkmx6", "l62hw1tokvwfq5pj1i4rscsob6sdww0e",
    "y4vb9hfauumb0wb8z12ei8n2w9ikhw3d", "91tjttsrpfthvp3u49wxzvuvee9suukt",
    "0dy4jpcod45w84xor81axkrbpqez1hbl", "w7gsblehxi5knptplb1b58owr9wxgfvn",
    "n3kutszgn0713ovlto11ur8judvkgn65", "k8dobs1p9bqgw5cm2vk6x5133w6yza8r",
    "34zn5ptojeldg9i8yjx3et0injlquzxm", "8mgupmn5y8ch63cksbmnrh2sl7pw1q4d",
    "xwjnc3mh0kkocl0kif3z59k1opbj89g5", "15iqha6nuhpxjcay4m508gjtij44gq9n",
    "ecswkmthst99des3q8nv2lowwz5xxc4f", "srfxhuh51vd9ho3vqizyrqu85lge25fq",
    "imq1c8p4jvb5pcngj6jsd0d2jxeutvur", "7zavxpeo1ipz02zs2wutad16xhet9k3l",
    "87tips9vbcol08jg9koz80n1viv66juq", "7oww0dawyxmow19b5alyj71fzmwoealm",
    "pi0vck7elger7nbkhoa3vsiztlygwdas", "evz08ynnce5jb44rmq1nmr5yfj87156o",
    "93il55k1dx36bnzcn5szwk91t27fhzqv", "egre3o4qt9u3l26pt3c7cappjl5b255i",
    "vcohg4fkxobwpfku0a47i010j7kssn88", "euujabcsf47sneqnq3ijssz4xe7t5n4m",
    "ktkvgdochvwosinsok8v1p30k5rqdeuw", "msk6gm3jjfbnpr4birtrudeeyzf3wy1u",
    "e7vc313hpojt1c1iu7hyjzculnlojr42", "3ovkt7i2zyf0utshv7aq51irdqqc0j9i",
    "rldduidjv4j8fm4b1tlf3xqfj91ch1us", "qrlb299sx4d32ie0pb2h8jaln95i1cyd",
    "hg804lygzkj4wt8k82j5v5gu5weewj8m", "1xonwu6fqsa61t3jen63gjvpsa4xvc17",
    "ej29sp5p8e6umccbrjxya54c9gy1fqx5", "wau5dsdwowhumhypbyl6te8qee9fyyhq",
    "6e3f54bho584dnyb0x6zopopxe33n7yu", "hl6t2t4d4cdjuy2juzmp2u12hidwy3vm",
    "9575sc1itlk10nc4xwo9g5zune0qe7ih", "i383km3bgbbhyd9yvimoocg7tjfc4yoc",
    "k6ujdw3v0xpkepak4x5583hdfs3ejo9d", "xeisrzhvy2gsfuaezhobtr15ppnaw4d0",
    "a88bm05fjkcotfleuias6pqq1wy1gm4v", "lxy2mbsqmvvm462222k4u56kmcny905h",
    "gxwmunctueuw5tnus86d5as0l8rd2mp3", "dbhb4fdmn4qp9i4ykt0yrchut0j85p8w",
    "x6iudtt9ooh8va1yyo0myr9q29crdcbl", "w0066h1w1r9sdb35fanvmyu5xxhfqeye",
    "41wp9pvmlpb1nnzb6043xbzv75hggkjw", "scqn2mdi5vkkg8nb5g951f4mo13ny27v",
    "p4bk23ie2j2zrqwnx3u5pjjr5xz790vl", "bjae2zhulb6q6ddk8txvd4gy5uc0mrwx",
    "h58emc5zcpowrgvfcbc7cvv4jdls9k1y", "rn4wtfcfdrblp1cduvt0pvd7nqpq4ycf",
    "7kelby7qx47yip3bgox2pt62nkeb28v9", "k29o8lytyy7bml8ukbak5aba6l2zz0yv",
    "21ciyug0hbtftql9t68xnxkrscmejqkd", "ecx4vyrg5o7th6rwmkz73nwqoxhwyhxz",
    "34ze9icckutpd0qfpr9vwj8xtukz8azk", "2rl41b4crbius8bk1m5zyw1vzdqxi1xr",
    "vx63qtrhzx3c1mur8yfztgz8rl1h8nj9", "yt8nifqydgoadjoz020sno3vjvlhmigo",
    "mwka0jdv14prkqsujbuv8ci26yntmih9", "95f4pfpau5zb8kxsc234yee2j3ny1k0g",
    "ylu1kh1eem5flqszcn0i8ho6u1uwzqdj", "milbvoxivsmolcbuzdxxjtcvmkuph0lw",
    "o7futfdacw0uz8wo0fwru17kkr8cbm85", "r5w2jzekavdlqrc0r0pwhd03e77po31u",
    "l78cdcc1jj60s6qrzlauzxc3yehtd5w0", "xffrqaa2trjjr83cj8fvw1k7a0wi8cx6",
    "fhf4cj5w3dui1zqz1x8f4q1h7m72nu4s", "c77vpnj5z0lyl7ti2095nsi63okcuaf3",
    "vwrp1clf8ydmkwj0tsa45vbhr3cyn6jp", "8kwsortcssmo4ep8x5q9gfn5h95n3sl9",
    "61ihpf30zmbl12hwslaqozjhxyuc98cg", "z8poh87vbrvb5gup6nxmbpev6yhku2pa",
    "jw42hbo62vl4y4tl34ty83e7894hrc2u", "khtlo535hbql5c35awca8qh04hsajtk2",
    "hi4l3zl42gpre54vop99a04iuku21ml7", "wh8com1aip9zuy8mvslp4ao2if0aalow",
    "crso9eon5z4w4oau433oze43zh4v4ift", "bj45ktio2yyap2olusnr9up4jhu7xmqn",
    "6l70u63h2rm1kxesuj8wzo87hma2ileb", "k930vx0qm99fs3zzj7udpmj1zix3djba",
    "8ac7mxvykgw5rplecolx0qmrqszwqc91", "c1bwxsqp58niztn9zjmpcoeoki1uavbd",
    "a18ytpva1oxe74au9mvouqbx78l7meg9", "ubkqx3fj19tvpmgvo8jfnc66yy1a5flh",
    "e1erpgzey9shn6trszhsoo0opl7jqqk3", "hhw76ju2ia0vhw1ip6un7dlpdm15v5co",
    "aptnjng3su264h0ijv59d1f4k3zn9ld4", "8q52v1puap8hwihb3hjnavxgoiojbc1c",
    "3wwip2tv6av5ndromar5z7pzaykuj3dn", "eag19q082d3i157198zbobjzi5v79jwt",
    "ihmzch3zodff7ytfej6l0y7fvt2oait9", "gqxywb0c1fhko8a7npllh3rad2egw0mz",
    "p2t0qa7wxkap42m5nix0rqmy16hyyntr", "bwedq2tt8g4oxic4gfjln6de1rrk6i8s",
    "xh8epwwgnw5wxiev01tx3z5jnsxxie81", "pa93urd1esjgmdnl1yt0e6vh0kzv85bj",
    "lw69p7alzyypyxdn7wbmzrpeyy6k0fl0", "g6apmjetfpahu4sbob3bow3ycdg5hlc1",
    "t63ymk1zwyvw2njri110niayk0avu72y", "cn71k3lcg21j977hgso25r1p7hkg0dvc",
    "hujob2s0xdera5ke2visbzr2ww0rwdbn", "2uduavfy18b8u12qi34qhgqre1txycnc",
    "rox2eu7e50yjwv0ly7qv4ks2hy3y4xt2", "ouk086x0dayr4n2ih57i97xoxn2giqe1",
    "cgh07mj9uhquyerix4qgf3uvksl9b66k", "27xr8ibaaddkqhc362ki6q3raaedpk7w",
    "5pvfpa8r8kr8lb1amkfpurfiamzfoobb", "p44jh1kxgdjxnqirze8xjk7y14ni7g6z",
    "9wt26ah4hl1b9klsdttskxpbqswf3623", "ntqh2e6fvi6y1wt81syhtih37rcbcffr",
};

// A tree whose names hash alike under every seed tried still makes a table, whose lookups
// search the sorted paths: every name found, exactly, and nothing else, on the text and the
// assembly routes, in one part and in three, under ASan and UBSan; the build says so.
TEST_F(TableTrees, NamesMadeToHashAlikeAreSearchedSorted) {
    std::filesystem::create_directories(path("alike"));
    for (const char *name : names_alike) {
        write_file(path(std::string("alike/") + name), name);
    }
    write_file(path("client.c"), R"(#include "t.h"
#include <stdio.h>
int main(void) {
    size_t n, i, wrong = 0;
    const struct carray_file *all = t_list("", &n);
    for (i = 0; i < n; ++i) {
        const struct carray_file *file = all + i;
        wrong += t_find(carray_file_path(file)) != file;
        wrong += t_find_n(carray_file_path(file), carray_file_path_length(file)) != file;
        wrong += t_find_n(carray_file_path(file), carray_file_path_length(file) - 1) != NULL;
        wrong += t_find_n(carray_file_path(file), carray_file_path_length(file) + 1) != NULL;
    }
    wrong += t_find("absent") != NULL;
    printf("%lu %lu\n", (unsigned long)n, (unsigned long)wrong);
    return 0;
}
)");
    for (const std::vector<std::string> &route : {std::vector<std::string>{"--parts", "1"},
                                                  {"--asm", "--parts", "1"},
                                                  {"--asm", "--parts", "3"},
                                                  {"--parts", "3"}}) {
        std::filesystem::remove_all(path("out"));
        std::vector<std::string> arguments = {"--files"};
        arguments.insert(arguments.end(), route.begin(), route.end());
        arguments.insert(arguments.end(), {"t", path("out"), path("alike"), path("alike")});
        const child_result made = run_embed(arguments);
        ASSERT_EQ(made.status, 0) << made.standard_error;
        EXPECT_TRUE(contains(made.standard_error, "hash alike under every seed tried"))
            << "the names no longer hash alike under every seed: make them again for the hash "
               "as it is\n"
            << made.standard_error;
        std::vector<std::string> compile = {"gcc",
                                            "-std=c89",
                                            "-pedantic",
                                            "-Wall",
                                            "-Wextra",
                                            "-Werror",
                                            "-fsanitize=address,undefined",
                                            "-fno-sanitize-recover=all",
                                            "-I" + path("out"),
                                            path("client.c")};
        for (const std::string &source : sources_in("out", ".c")) {
            compile.push_back(source);
        }
        compile.insert(compile.end(), {"-o", path("client")});
        const child_result compiled = run_child("/usr/bin/gcc", compile);
        ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
        const child_result ran = run_child(path("client"), {"client"});
        EXPECT_EQ(ran.status, 0) << ran.standard_error;
        EXPECT_EQ(ran.standard_output, "128 0\n") << route.back() << ran.standard_error;
    }
}

class TableRelocations : public TableTrees,
                         public ::testing::WithParamInterface<relocation_case> {};

// A position-independent program that looks up a table, built by gcc or clang, holds as many
// dynamic relocations (`readelf -r`) for 10,000 files as for 100, in one part and in ten; ten
// parts cost one relocation each at most, their bases.
TEST_P(TableRelocations, DoNotGrowWithTheFiles) {
    const relocation_case &c = GetParam();
    const std::string missing = missing_tool({c.compiler, "readelf"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    write_tree("small", 100);
    write_tree("large", 10000);
    write_file(path("main.c"), R"(#include "t.h"
#include <stdio.h>
int main(int argc, char **argv) {
    size_t n;
    const struct carray_file *file = t_find(argc > 1 ? argv[1] : "f2.txt");
    t_list("sub", &n);
    printf("%s %u %u\n", file ? carray_file_path(file) : "-", (unsigned)n, (unsigned)t_count);
    return 0;
}
)");
    // The relocations of the program of table `out`, which it also runs: -1 on a fault.
    auto relocations = [&](const std::string &out, const std::string &expected) -> long {
        std::vector<std::string> compile = {c.compiler, "-fPIE",          "-pie",
                                            "-O2",      "-I" + path(out), path("main.c")};
        const std::vector<std::string> sources = sources_in(out, ".c");
        compile.insert(compile.end(), sources.begin(), sources.end());
        compile.insert(compile.end(), {"-o", path(out + ".app")});
        child_result compiled = run_child("/usr/bin/" + c.compiler, compile);
        EXPECT_EQ(compiled.status, 0) << compiled.standard_error;
        EXPECT_EQ(run_child(path(out + ".app"), {"app"}).standard_output, expected);
        child_result read = run_child("/usr/bin/readelf", {"readelf", "-r", path(out + ".app")});
        EXPECT_EQ(read.status, 0) << read.standard_error;
        long count = 0;
        std::istringstream lines(read.standard_output);
        for (std::string line; std::getline(lines, line);) {
            // "000000007220  000000000008 R_X86_64_RELATIVE ...": an offset, then the info.
            const std::vector<std::string> fields = words(line);
            count += fields.size() >= 3 && fields[0].size() >= 8 &&
                     fields[0].find_first_not_of("0123456789abcdef") == std::string::npos &&
                     fields[2].compare(0, 2, "R_") == 0;
        }
        return compiled.status == 0 ? count : -1;
    };
    long counts[2][2];
    const char *const parts[2] = {"1", "10"};
    for (int p = 0; p < 2; ++p) {
        embed(c.route, "small", parts[p], std::string("small") + parts[p]);
        embed(c.route, "large", parts[p], std::string("large") + parts[p]);
        counts[p][0] = relocations(std::string("small") + parts[p], "f2.txt 50 100\n");
        counts[p][1] = relocations(std::string("large") + parts[p], "f2.txt 5000 10000\n");
    }
    EXPECT_GT(counts[0][0], 0);
    EXPECT_EQ(counts[0][1], counts[0][0]) << "one part";
    EXPECT_EQ(counts[1][1], counts[1][0]) << "ten parts";
    // A part costs its base's one relocation at most.
    EXPECT_LE(counts[1][1], counts[0][1] + 10);
    EXPECT_GE(counts[1][1], counts[0][1]);
}

INSTANTIATE_TEST_SUITE_P(Routes, TableRelocations,
                         ::testing::Values(relocation_case{"gcc_text", {}, "gcc"},
                                           relocation_case{"clang_text", {}, "clang"},
                                           relocation_case{"gcc_asm", {"--asm"}, "gcc"},
                                           relocation_case{"clang_asm", {"--asm"}, "clang"}),
                         case_label());

using TableCoffRelocations = TableTrees;

// The coff route: the index's sources compiled by clang-cl for MSVC hold as many relocations
// for 10,000 files as for 100, in one part and in ten.
TEST_F(TableCoffRelocations, DoNotGrowWithTheFiles) {
    const std::string missing = missing_tool({"clang-cl-14", "llvm-readobj"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    write_tree("small", 100);
    write_tree("large", 10000);
    auto relocations = [&](const std::string &tree, const std::string &parts) -> long {
        const std::string out = tree + parts;
        embed({"--coff", "x64"}, tree, parts, out);
        long count = 0;
        for (const std::string &source : sources_in(out, ".c")) {
            const std::string object = source + ".index.obj";
            child_result compiled =
                run_child("/usr/bin/clang-cl-14",
                          {"clang-cl-14", "--target=x86_64-pc-windows-msvc", "/c", "/O2", "/W4",
                           "/WX", "/I" + path(out), source, "/Fo" + object});
            EXPECT_EQ(compiled.status, 0) << compiled.standard_output << compiled.standard_error;
            child_result read = run_child("/usr/bin/llvm-readobj", {"llvm-readobj", "-r", object});
            EXPECT_EQ(read.status, 0) << read.standard_error;
            std::istringstream lines(read.standard_output);
            for (std::string line; std::getline(lines, line);) {
                count += contains(line, " IMAGE_REL_");
            }
        }
        return count;
    };
    const long one_small = relocations("small", "1"), one_large = relocations("large", "1");
    const long ten_small = relocations("small", "10"), ten_large = relocations("large", "10");
    EXPECT_GT(one_small, 0);
    EXPECT_EQ(one_large, one_small) << "one part";
    EXPECT_EQ(ten_large, ten_small) << "ten parts";
}

} // namespace
