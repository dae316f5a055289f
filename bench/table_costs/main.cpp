// The program of bench/table_costs.sh, built once for each table, which is always named t.
//   (no argument)  one lookup, then exit: what starting a program with the table costs
//   rss            the same, after printing VmRSS at the start of main, in KiB
//   info           the table's count of files and the sum of their sizes
//   bench          _find against std::unordered_map<std::string_view, const void *> over the
//                  same paths: ns per lookup of existing paths and of absent ones
#include "carray/t.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t lookups = 200000;
constexpr int passes = 5;

struct keys {
    std::vector<std::string> present;       // a copy of each file's path
    std::vector<std::string> absent;        // the same with its last byte changed
    std::vector<const char *> present_keys; // `lookups` of them, shuffled
    std::vector<const char *> absent_keys;  // the same files' absent keys, in the same order
};

using path_map = std::unordered_map<std::string_view, const void *>;

// The files of the table, with their path order.
const carray_file *all_files(size_t &count) {
    return t_list("", &count);
}

// `path` with its last byte changed, so that neither the table nor the map holds it.
std::string absent_path(const std::string &path, const path_map &map) {
    std::string changed = path;
    for (int change = 1; change < 256; ++change) {
        changed.back() = static_cast<char>(path.back() ^ change);
        if (changed.back() != '\0' && map.count(changed) == 0 &&
            t_find_n(changed.data(), changed.size()) == nullptr) {
            return changed;
        }
    }
    return path + "~";
}

path_map make_map(const carray_file *files, size_t count) {
    path_map map;
    map.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const carray_file *file = files + i;
        map.emplace(carray_file_path(file), file);
    }
    return map;
}

keys make_keys(const carray_file *files, size_t count, const path_map &map) {
    keys made;
    made.present.reserve(count);
    made.absent.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        made.present.emplace_back(carray_file_path(files + i));
        made.absent.push_back(absent_path(made.present.back(), map));
    }
    std::vector<size_t> order(lookups);
    for (size_t i = 0; i < lookups; ++i) {
        order[i] = i % count;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937_64(2026));
    for (size_t file : order) {
        made.present_keys.push_back(made.present[file].c_str());
        made.absent_keys.push_back(made.absent[file].c_str());
    }
    return made;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One pass of `find` over the keys: its ns per lookup, and how many were found in `found`.
template <typename Find>
double time_pass(const std::vector<const char *> &keys, Find find, size_t &found) {
    size_t hits = 0;
    double start = seconds_now();
    for (const char *key : keys) {
        hits += find(key) != nullptr;
    }
    double elapsed = seconds_now() - start;
    found = hits;
    return elapsed / static_cast<double>(keys.size()) * 1e9;
}

// The best of the passes of each way of looking up, interleaved so that each sees the machine
// alike; 1 when a lookup found what it shouldn't, or missed what it should.
int run_bench() {
    size_t count = 0;
    const carray_file *files = all_files(count);
    if (count == 0) {
        std::fprintf(stderr, "table_costs: the table is empty\n");
        return 1;
    }
    path_map map = make_map(files, count);
    keys made = make_keys(files, count, map);
    auto table_find = [](const char *key) -> const void * { return t_find(key); };
    auto map_find = [&map](const char *key) -> const void * {
        auto found = map.find(std::string_view(key));
        return found == map.end() ? nullptr : found->second;
    };
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int pass = 0; pass < passes; ++pass) {
        size_t found[4];
        double ns[4] = {time_pass(made.present_keys, table_find, found[0]),
                        time_pass(made.absent_keys, table_find, found[1]),
                        time_pass(made.present_keys, map_find, found[2]),
                        time_pass(made.absent_keys, map_find, found[3])};
        if (found[0] != lookups || found[1] != 0 || found[2] != lookups || found[3] != 0) {
            std::fprintf(stderr, "table_costs: lookups found %zu, %zu, %zu, %zu\n", found[0],
                         found[1], found[2], found[3]);
            return 1;
        }
        for (int i = 0; i < 4; ++i) {
            best[i] = std::min(best[i], ns[i]);
        }
    }
    std::printf("%.1f %.1f %.1f %.1f\n", best[0], best[1], best[2], best[3]);
    return 0;
}

int print_info() {
    size_t count = 0, bytes = 0;
    const carray_file *files = all_files(count);
    for (size_t i = 0; i < count; ++i) {
        bytes += carray_file_size(files + i);
    }
    std::printf("%zu %zu\n", count, bytes);
    return 0;
}

// VmRSS of this process, in KiB, from /proc/self/status; -1 where it can't be read.
long resident_kib() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// One lookup of the table's first path, through the table's own string.
int look_up_once() {
    size_t count = 0;
    const carray_file *files = all_files(count);
    return count > 0 && t_find(carray_file_path(files)) == files ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return look_up_once();
    }
    std::string_view mode = argv[1];
    if (mode == "rss") {
        std::printf("%ld\n", resident_kib());
        return look_up_once();
    }
    if (mode == "info") {
        return print_info();
    }
    if (mode == "bench") {
        return run_bench();
    }
    std::fprintf(stderr, "usage: %s [rss|info|bench]\n", argv[0]);
    return 2;
}
