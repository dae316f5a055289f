// A table's hash index against a plain search: the first byte picks the spare slots, the next
// four the first seed, then fields separated by line feeds, each a path, or a key when it starts
// with '?'. The index is made of the distinct paths, which it must always place; every path is
// found at its place, and every key, and each path's neighbours (a byte less, a NUL more, a byte
// changed), as a plain search finds them.
#include "fuzz_support.h"
#include "path_index.h"

#include <map>

namespace {

void check_key(const path_index &index, const std::vector<std::string> &paths,
               const std::map<std::string, size_t> &places, const std::string &key) {
    const auto place = places.find(key);
    const size_t expected = place == places.end() ? paths.size() : place->second;
    fuzz_check(find_in_path_index(index, paths, key.data(), key.size()) == expected,
               "the index finds a key as a plain search does");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const uint32_t spares[4] = {0, 1, 10, 300};
    const uint32_t spare = spares[data[0] % 4];
    const uint32_t seed =
        data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
    std::vector<std::string> paths, keys;
    std::map<std::string, size_t> places;
    for (const std::string &field : fuzz_fields(data + 5, size - 5, '\n', 5000)) {
        if (!field.empty() && field[0] == '?') {
            keys.push_back(field.substr(1));
        } else if (places.emplace(field, paths.size()).second) {
            paths.push_back(field);
        } else {
            keys.push_back(field);
        }
    }
    path_index index;
    fuzz_check(make_path_index(paths, seed, spare, &index), "distinct paths are always placed");
    fuzz_check(index.slots.size() >= paths.size() + paths.size() * spare / 100 + 1,
               "a slot a path and the spare ones");
    std::vector<int> held(paths.size(), 0);
    for (const uint32_t slot : index.slots) {
        const uint32_t found = slot & (0xFFFFFFFFu >> (32 - index.index_bits));
        fuzz_check(slot == 0xFFFFFFFFu || found < paths.size(), "a slot holds a path or none");
        if (found < paths.size()) {
            fuzz_check(++held[found] == 1, "each path in one slot");
        }
    }
    for (size_t k = 0; k < paths.size(); ++k) {
        fuzz_check(find_in_path_index(index, paths, paths[k].data(), paths[k].size()) == k,
                   "every path is found at its place");
        const std::string &path = paths[k];
        check_key(index, paths, places, path + std::string(1, '\0'));
        if (!path.empty()) {
            check_key(index, paths, places, path.substr(0, path.size() - 1));
            std::string changed = path;
            changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
            check_key(index, paths, places, changed);
        }
    }
    for (const std::string &key : keys) {
        check_key(index, paths, places, key);
    }
    return 0;
}
