#ifndef CARRAY_DIGEST_CACHE_H
#define CARRAY_DIGEST_CACHE_H

#include "data_digest.h"
#include "platform.h"

#include <string>
#include <vector>

// What a table's run keeps from one run to the next: each file's digest with the identity the
// file had when it was read, so that a later run reads only the files whose identity changed,
// and the identities of the codings of its bytes that a run checked, so that a later run need
// not decode them again. The cache is read back, and anyone who can write in the build folder
// may have written it: it is taken only whole and as carray-embed writes it, and only from the
// same version.
//
// Its text: "carray-embed digests <version>\n", "written <ns>\n", then one line a file:
// "<digest> <size> <modified> <changed> <device> <inode> <length> <path>", then for each coding
// " <coding> <size> <modified> <changed> <device> <inode>", then "\n"; the numbers in decimal,
// the path `length` bytes long, a coding's name of lowercase letters, each once on a line; the
// lines in the byte order of their paths, each path once, so that a file's record is found by a
// binary search.

// A coding of a file's bytes in the cache, as the run that decoded it to them found it.
struct coding_record {
    std::string coding; // its name, as in Content-Encoding
    file_identity identity;
};

struct digest_record {
    std::string file; // the path the file was read by
    file_identity identity;
    std::string digest; // XXH3-128, 32 lowercase hexadecimal digits
    std::vector<coding_record> codings;
};

struct digest_cache {
    long long written = 0; // when its run began to read, by the file system's clock
    std::vector<digest_record> records;
};

// Records in the cache's order, each path once (the first given of a path kept), with their
// lines' text: a run orders most of its records while it still reads the rest.
struct ordered_records {
    std::vector<const digest_record *> records;
    std::string lines;
    std::vector<size_t> line_starts; // where each record's line begins, then the text's end
};

ordered_records order_records(std::vector<const digest_record *> records);

// The text of a cache `written` then with the records of `first` and of `later`, in order; a
// path that both have is `first`'s.
std::string merged_records_text(long long written, const ordered_records &first,
                                const ordered_records &later, const std::string &version);

// The text of a cache `written` then with `records`: in order, a record of a path that comes
// again left out.
std::string digest_records_text(long long written, std::vector<const digest_record *> records,
                                const std::string &version);
std::string digest_cache_text(const digest_cache &cache, const std::string &version);

// The cache that `text` holds; false, with `cache` empty, when it is anything but a whole
// cache of `version`, its files in order, each once.
bool parse_digest_cache(const std::string &text, const std::string &version, digest_cache *cache);

// The record of `file` in a cache that was read, or nullptr.
const digest_record *find_digest_record(const digest_cache &cache, const std::string &file);

// Whether two looks at a file found the same identity.
bool same_identity(const file_identity &first, const file_identity &second);

// The coarsest tick of the file systems' clocks that a file's times come from, in nanoseconds:
// FAT's two seconds; ext2 with small inodes, HFS+ and many NFS and SMB mounts keep whole seconds.
// A time is the true one cut or rounded to its tick, so only a file whose times lie more than a
// tick before a run began to read was surely changed before that run read it.
const long long coarsest_tick = 2000000000LL;

// Whether a record of the `recorded` identity, from a run that began to read at `written`,
// still vouches for the file whose identity is now `now`, in a run that began at `present`:
// the same identity, and times older than `written` by more than the coarsest tick, so that no
// edit made within the tick of that run, on whatever file system, is missed. A `written` later
// than `present` by more than a tick is no run's that came before: it vouches for nothing.
bool is_trusted(const file_identity &recorded, const file_identity &now, long long written,
                long long present);

#endif
