#ifndef CARRAY_PATH_INDEX_H
#define CARRAY_PATH_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The hash index of a table's paths, made at build time, so that a lookup hashes its key once,
// reads one pilot and one slot, checks the slot's tag and compares one path. A key's hash picks
// its bucket; the bucket's pilot, chosen here, sends each of its keys to a slot no other key
// has. Each slot holds a path's index in the table's order, with the key's tag above it, or
// no index (all ones) where no path lands. The generated C computes the same hash and the same
// places: the two must agree bit for bit.

struct path_hash {
    uint32_t first;  // picks the bucket; its low bits are the tag
    uint32_t second; // with the bucket's pilot, picks the slot
};

struct path_index {
    uint32_t seed = 0;
    uint32_t bucket_bits = 0;     // 2^bucket_bits buckets
    uint32_t index_bits = 0;      // the index's bits in a slot; the tag has the rest
    std::vector<uint16_t> pilots; // one a bucket
    std::vector<uint32_t> slots;  // a few more than the paths
};

// The hash of the `length` bytes at `key` with `seed`.
path_hash hash_path(const char *key, size_t length, uint32_t seed);

// The bucket of a hash among 2^bits, by its high bits.
uint32_t path_bucket(path_hash hash, uint32_t bits);

// The slot of a hash among `slots`, by its bucket's `pilot`.
uint32_t path_slot(path_hash hash, uint32_t pilot, uint32_t slots);

// The tag that a slot holds above `index_bits` bits of index.
uint32_t path_tag(path_hash hash, uint32_t index_bits);

// The index of `paths`, all different, trying seeds from `first_seed` on; `spare` slots per
// hundred paths beyond their number (at least one slot a path, so that every bucket finds its
// places fast). False when no seed of the ones tried places them all, which takes paths whose
// hashes are the same under every seed.
bool make_path_index(const std::vector<std::string> &paths, uint32_t first_seed, uint32_t spare,
                     path_index *index);

// The index in `paths` of the `length` bytes at `key` by the index, or paths.size(): as the
// generated lookup finds it.
size_t find_in_path_index(const path_index &index, const std::vector<std::string> &paths,
                          const char *key, size_t length);

#endif
