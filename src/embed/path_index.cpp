#include "path_index.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t rotate(uint32_t x, int bits) {
    return (x << bits) | (x >> (32 - bits));
}

// Four bytes as a little-endian number, on every host.
uint32_t word_at(const unsigned char *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Sixteen bytes into the four lanes, each lane four of them.
void mix_block(const unsigned char *block, uint32_t lanes[4]) {
    lanes[0] = rotate(lanes[0] ^ word_at(block), 13) * 0x9E3779B1u;
    lanes[1] = rotate(lanes[1] ^ word_at(block + 4), 15) * 0x85EBCA77u;
    lanes[2] = rotate(lanes[2] ^ word_at(block + 8), 17) * 0xC2B2AE3Du;
    lanes[3] = rotate(lanes[3] ^ word_at(block + 12), 19) * 0x27D4EB2Fu;
}

// Every bit of `x` into every bit of the result.
uint32_t finish(uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    return x ^ (x >> 16);
}

// The high half of the product: `x` scaled into [0, n).
uint32_t scale(uint32_t x, uint32_t n) {
    return static_cast<uint32_t>((static_cast<uint64_t>(x) * n) >> 32);
}

// The bits that hold any index below `count`, with one value left over for no index.
uint32_t index_bits_for(size_t count) {
    uint32_t bits = 1;
    while ((static_cast<uint64_t>(1) << bits) <= count) {
        ++bits;
    }
    return bits;
}

// Buckets of one to three keys on average: a power of two, two at least.
uint32_t bucket_bits_for(size_t count) {
    uint32_t bits = 1;
    while ((static_cast<uint64_t>(3) << bits) < count) {
        ++bits;
    }
    return bits;
}

// Places the keys of each bucket, largest first, at slots that none before took, by the first
// pilot that finds them; false when a bucket has none.
bool place_buckets(const std::vector<path_hash> &hashes, path_index *index) {
    const size_t buckets = index->pilots.size();
    const uint32_t slots = static_cast<uint32_t>(index->slots.size());
    std::vector<std::vector<uint32_t>> members(buckets);
    for (uint32_t key = 0; key < hashes.size(); ++key) {
        members[path_bucket(hashes[key], index->bucket_bits)].push_back(key);
    }
    std::vector<uint32_t> order(buckets);
    for (uint32_t b = 0; b < buckets; ++b) {
        order[b] = b;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t x, uint32_t y) { return members[x].size() > members[y].size(); });
    std::vector<char> taken(slots, 0);
    std::vector<uint32_t> places;
    for (const uint32_t bucket : order) {
        const std::vector<uint32_t> &keys = members[bucket];
        if (keys.empty()) {
            break;
        }
        bool placed = false;
        for (uint32_t pilot = 0; pilot <= 0xFFFF && !placed; ++pilot) {
            places.clear();
            placed = true;
            for (const uint32_t key : keys) {
                const uint32_t slot = path_slot(hashes[key], pilot, slots);
                if (taken[slot] || std::find(places.begin(), places.end(), slot) != places.end()) {
                    placed = false;
                    break;
                }
                places.push_back(slot);
            }
            if (placed) {
                index->pilots[bucket] = static_cast<uint16_t>(pilot);
            }
        }
        if (!placed) {
            return false;
        }
        for (size_t k = 0; k < keys.size(); ++k) {
            taken[places[k]] = 1;
            index->slots[places[k]] =
                path_tag(hashes[keys[k]], index->index_bits) << index->index_bits | keys[k];
        }
    }
    return true;
}

} // namespace

path_hash hash_path(const char *key, size_t length, uint32_t seed) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(key);
    uint32_t lanes[4] = {seed ^ 0x9E3779B9u, seed ^ 0x85EBCA77u, seed ^ 0xC2B2AE3Du,
                         seed ^ 0x27D4EB2Fu};
    size_t done = 0;
    for (; length - done >= 16; done += 16) {
        mix_block(bytes + done, lanes);
    }
    if (done < length) {
        unsigned char tail[16] = {0};
        memcpy(tail, bytes + done, length - done);
        mix_block(tail, lanes);
    }
    // The length comes after the bytes, as one more word of the last lane: in the lane's start,
    // the bytes 12 to 15 of the first block would undo it, and "img/logo.png" and the same with
    // a byte 1 after it would hash alike under every seed.
    lanes[3] = rotate(lanes[3] ^ static_cast<uint32_t>(length), 19) * 0x27D4EB2Fu;
    // The second turns each lane by another amount than the first does: turned alike, a byte
    // less each, its sum would be the first's turned but for the carries, and keys of one first
    // hash would share their second too, which no pilot sets apart.
    return {finish(lanes[0] + rotate(lanes[1], 8) + rotate(lanes[2], 16) + rotate(lanes[3], 24)),
            finish(rotate(lanes[0], 16) + rotate(lanes[1], 3) + rotate(lanes[2], 27) +
                   rotate(lanes[3], 11))};
}

uint32_t path_bucket(path_hash hash, uint32_t bits) {
    return hash.first >> (32 - bits);
}

uint32_t path_slot(path_hash hash, uint32_t pilot, uint32_t slots) {
    // Mixed after the pilot, so that each pilot sends each key of a bucket its own way: the top
    // bits of the second hash flipped alike for them all would keep keys whose top bits agree
    // in one slot, or two, under every pilot.
    return scale(finish(hash.second ^ pilot * 0x9E3779B1u), slots);
}

uint32_t path_tag(path_hash hash, uint32_t index_bits) {
    return hash.first & (0xFFFFFFFFu >> index_bits);
}

bool make_path_index(const std::vector<std::string> &paths, uint32_t first_seed, uint32_t spare,
                     path_index *index) {
    index->index_bits = index_bits_for(paths.size());
    index->bucket_bits = bucket_bits_for(paths.size());
    const size_t slots = paths.size() + paths.size() * spare / 100 + 1;
    std::vector<path_hash> hashes(paths.size());
    for (uint32_t seed = first_seed; seed - first_seed < 64; ++seed) {
        for (size_t k = 0; k < paths.size(); ++k) {
            hashes[k] = hash_path(paths[k].data(), paths[k].size(), seed);
        }
        index->seed = seed;
        index->pilots.assign(static_cast<size_t>(1) << index->bucket_bits, 0);
        index->slots.assign(slots, 0xFFFFFFFFu);
        if (place_buckets(hashes, index)) {
            return true;
        }
    }
    return false;
}

size_t find_in_path_index(const path_index &index, const std::vector<std::string> &paths,
                          const char *key, size_t length) {
    if (paths.empty()) {
        return 0;
    }
    const path_hash hash = hash_path(key, length, index.seed);
    const uint32_t pilot = index.pilots[path_bucket(hash, index.bucket_bits)];
    const uint32_t slot =
        index.slots[path_slot(hash, pilot, static_cast<uint32_t>(index.slots.size()))];
    const uint32_t found = slot & (0xFFFFFFFFu >> (32 - index.index_bits));
    if (found >= paths.size() || slot >> index.index_bits != path_tag(hash, index.index_bits) ||
        paths[found].size() != length || memcmp(paths[found].data(), key, length) != 0) {
        return paths.size();
    }
    return found;
}
