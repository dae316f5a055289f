#ifndef CARRAY_TABLE_CONTENTS_H
#define CARRAY_TABLE_CONTENTS_H

#include "content_codings.h"
#include "media_types.h"
#include "run_progress.h"
#include "table_inputs.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What a table holds for each file besides its path: its validator, its media type, and its
// bytes as stored, its own and each coding's that pays, made at build time.

// One representation of a file, as a server sends it.
struct stored_bytes {
    std::string file;        // where the bytes are read: the file, or its coding in the cache
    unsigned long long size; // their number
    std::string encoding;    // "identity", or the coding's name
    std::string etag;        // a strong entity-tag, quoted, from the file's digest
    // A coding that a hermetic run made, which no file holds: its bytes, written from here.
    std::shared_ptr<const std::vector<unsigned char>> held;
};

struct file_contents {
    std::string digest; // the file's own bytes' (XXH3-128, hexadecimal)
    std::string media_type;
    std::vector<stored_bytes> stored; // its own bytes first, then its codings, smallest first
};

// How the files' codings are made: which, and where they are kept from run to run.
struct content_rules {
    std::vector<content_coding> codings;
    media_type_overrides media_types;
    std::string cache_dir; // the table's codings by digest, read back only where they decode,
                           // and its files' digests by identity
    std::string version;   // carray-embed's, which the digests' cache must be of
    bool read_back = true; // whether what the cache holds is taken: set by the run, false where
                           // the folder is not the running user's alone
    bool hermetic = false; // no cache: codings not supplied are made and held in memory
    // For a file's path as given, the stem of its codings made before (--codings-list): each
    // taken from <stem><suffix> where its bytes decode to the file's.
    std::map<std::string, std::string> coding_stems;
    file_counts *counts = nullptr; // where the run's progress is counted, each file once done
};

// The suffix of a coding's file, in the cache and beside an --encode's stem: ".br" or ".gz".
const char *coding_file_suffix(content_coding coding);

// Whether a coding of `size` bytes is worth storing for a file of `original` bytes: it saves a
// tenth of them at least.
bool is_worth_storing(unsigned long long size, unsigned long long original);

// Each file's contents, in the table's order: each file read once; with codings, read whole and
// encoded, the work spread over the cores, each coding taken from the cache where the cached
// bytes decode to the file's, and made and kept there otherwise. While the files that the cache
// does not vouch for are read, `meanwhile` is called, from another thread where there are
// threads, with whether each file's contents are complete already; it may read those alone.
// False, with a fault for each file that can't be read, changes its length meanwhile, or whose
// coding can't be kept. Then the cache keeps only what the table's files need. A cache folder
// that is not the running user's alone is no cache: the run reads every file and goes on, with
// `note` saying which folder and why, and where the codings went instead. A hermetic run reads
// and writes no cache, and reads every file.
bool read_table_contents(const table_files &table, const content_rules &rules,
                         const std::function<void(const std::vector<char> &complete)> &meanwhile,
                         std::vector<file_contents> *contents, std::string *note,
                         std::vector<std::string> *faults);

// Each file's contents as the cache already knows them, for a listing of the table: where the
// cache's folder is the running user's alone and its records still vouch for a file and each of
// its codings, as a build would take them unread, the file's stored bytes go into `contents` and
// `known` is set. Nothing is made, written or read but the cache's records and the files'
// identities: a file the cache doesn't vouch for is left unknown.
void known_table_contents(const table_files &table, const content_rules &rules,
                          std::vector<file_contents> *contents, std::vector<char> *known);

#endif
