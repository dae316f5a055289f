#include "table_contents.h"
#include "data_digest.h"
#include "data_file.h"
#include "digest_cache.h"
#include "platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

std::string entity_tag(const std::string &digest, const std::string &encoding) {
    return "\"" + digest + (encoding == "identity" ? "" : "-" + encoding) + "\"";
}

// The length and digest of the file at `path`, in one pass; false, with a fault, when it can't
// be read or its length changes meanwhile.
bool digest_file(const std::string &path, data_digest *digest, std::string *fault) {
    data_input data;
    if (!open_data(path, &data, fault)) {
        return false;
    }
    digest_data(data.stream, digest);
    return close_data(&data, digest->size, fault);
}

std::string cached_name(const std::string &cache_dir, const std::string &digest,
                        content_coding coding) {
    return cache_dir + "/" + digest + coding_file_suffix(coding);
}

// Whether the cache holds `coding` of `original` at `path`: a regular file of the running
// user's, no longer than the original and a coding's few bytes of framing, that decodes to
// exactly its bytes. Anything else there is made again.
bool is_cached(const std::string &path, content_coding coding,
               const std::vector<unsigned char> &original, unsigned long long *size) {
    std::vector<unsigned char> encoded;
    if (read_own_file(path, original.size() + 64, &encoded) != own_file_read) {
        return false;
    }
    *size = encoded.size();
    return decodes_to(coding, encoded, original);
}

// Keeps `encoded` at `path`: written whole beside it under a name of its own, then put in its
// place in one step, so that a run that reads it, or an assembler, sees all of it or none.
bool keep_in_cache(const std::string &path, const std::vector<unsigned char> &encoded,
                   std::string *fault) {
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string temporary = path + ".new-" + std::to_string(attempt);
        bool taken = false;
        FILE *stream = create_new_file(temporary, &taken);
        if (stream == nullptr && taken) {
            continue;
        }
        bool written = stream != nullptr &&
                       fwrite(encoded.data(), 1, encoded.size(), stream) == encoded.size();
        written = stream != nullptr && fclose(stream) == 0 && written;
        if (written && replace_file(temporary, path)) {
            return true;
        }
        *fault = "can't keep " + path + ": " + system_reason();
        remove_file(temporary);
        return false;
    }
    *fault = "can't keep " + path + ": a hundred runs at once write it";
    return false;
}

// Whether the file at `path`, whose identity was `before` (where `known`) when its read began,
// kept it through the read: only then does a record of it vouch for the bytes read.
bool kept_its_identity(const std::string &path, bool known, const file_identity &before) {
    file_identity after = {};
    return known && read_file_identity(path, &after) && same_identity(before, after);
}

// Whether a coding is worth storing, added to `contents` where it is, with its bytes where a
// hermetic run `held` them.
void add_coding(const std::string &path, unsigned long long size, unsigned long long original,
                content_coding coding, file_contents *contents,
                std::shared_ptr<const std::vector<unsigned char>> held = nullptr) {
    if (is_worth_storing(size, original)) {
        contents->stored.push_back({path, size, coding_name(coding),
                                    entity_tag(contents->digest, coding_name(coding)),
                                    std::move(held)});
    }
}

// The stored codings, smallest first, after the file's own bytes.
void sort_codings(file_contents *contents) {
    std::sort(contents->stored.begin() + 1, contents->stored.end(),
              [](const stored_bytes &a, const stored_bytes &b) { return a.size < b.size; });
}

// One coding of a file, as taken from the cache or made.
struct coding_outcome {
    std::string path; // where its bytes are read, when not `held`
    std::shared_ptr<const std::vector<unsigned char>> held;
    unsigned long long size = 0;
    bool checked = false; // a cached one that was checked: `identity` vouches for it
    file_identity identity;
    std::string fault;
};

// `coding` of `original` from `<stem><suffix>`, made before by another run (--encode): taken
// where that is a regular file, through links too, as a sandbox's inputs are, no longer than the
// original and a coding's few bytes of framing, whose bytes decode to exactly the original's.
bool take_supplied(const std::string &stem, content_coding coding,
                   const std::vector<unsigned char> &original, coding_outcome *outcome) {
    const std::string path = stem + coding_file_suffix(coding);
    data_input data;
    std::string fault;
    if (!open_data(path, &data, &fault)) {
        return false;
    }
    std::vector<unsigned char> encoded;
    if (data.size <= original.size() + 64) {
        encoded.resize(static_cast<size_t>(data.size));
    }
    const size_t count =
        encoded.empty() ? 0 : fread(encoded.data(), 1, encoded.size(), data.stream);
    const bool whole = data.size <= original.size() + 64 && close_data(&data, count, &fault);
    if (!whole) {
        if (data.stream != nullptr) {
            fclose(data.stream);
        }
        return false;
    }
    if (!decodes_to(coding, encoded, original)) {
        return false;
    }
    outcome->path = path;
    outcome->size = encoded.size();
    return true;
}

// `coding` of the file's `bytes`: from `stem`'s file where one was supplied and holds it; else
// from the cache at `path` where the cached bytes decode to the file's, with the identity the
// cached file kept meanwhile, so that the next run need not check it again; made and kept there
// otherwise, or, by a hermetic run, which keeps no cache, made and held.
void take_coding(const std::string &file, const std::vector<unsigned char> &bytes,
                 const std::string &path, const std::string &stem, content_coding coding,
                 const content_rules &rules, coding_outcome *outcome) {
    if (!stem.empty() && take_supplied(stem, coding, bytes, outcome)) {
        return;
    }
    const bool read_back = rules.read_back && !rules.hermetic;
    const bool known = read_back && read_file_identity(path, &outcome->identity);
    if (read_back && is_cached(path, coding, bytes, &outcome->size)) {
        outcome->path = path;
        outcome->checked = kept_its_identity(path, known, outcome->identity);
        return;
    }
    std::vector<unsigned char> encoded;
    if (!encode_bytes(coding, bytes, &encoded)) {
        outcome->fault = std::string("can't encode data file ") + file + " as " +
                         coding_name(coding) + ": out of memory";
        return;
    }
    outcome->size = encoded.size();
    if (rules.hermetic) {
        outcome->path = file;
        outcome->held = std::make_shared<const std::vector<unsigned char>>(std::move(encoded));
    } else if (keep_in_cache(path, encoded, &outcome->fault)) {
        outcome->path = path;
    }
}

// The file's codings that pay, from the cache or made now, into `contents`, each cached one
// that was checked into `checked`; `at_once` where cores would be idle otherwise, since one
// file's codings take the time of the densest alone then.
bool add_codings(const std::string &file, const std::vector<unsigned char> &bytes,
                 const content_rules &rules, bool at_once, file_contents *contents,
                 std::vector<coding_record> *checked, std::string *fault) {
    const size_t count = rules.codings.size();
    std::vector<std::string> paths;
    for (content_coding coding : rules.codings) {
        paths.push_back(cached_name(rules.cache_dir, contents->digest, coding));
    }
    const auto supplied = rules.coding_stems.find(file);
    const std::string stem = supplied == rules.coding_stems.end() ? "" : supplied->second;
    std::vector<coding_outcome> outcomes(count);
    const auto take = [&](size_t k) {
        take_coding(file, bytes, paths[k], stem, rules.codings[k], rules, &outcomes[k]);
    };
    if (at_once) {
        run_in_parallel(count, take);
    } else {
        for (size_t k = 0; k < count; ++k) {
            take(k);
        }
    }
    for (size_t k = 0; k < count; ++k) {
        if (!outcomes[k].fault.empty()) {
            *fault = outcomes[k].fault;
            return false;
        }
        // Only the cache's own codings have records: a supplied one is read anew each run.
        if (outcomes[k].checked) {
            checked->push_back({coding_name(rules.codings[k]), outcomes[k].identity});
        }
        add_coding(outcomes[k].path, outcomes[k].size, bytes.size(), rules.codings[k], contents,
                   outcomes[k].held);
    }
    sort_codings(contents);
    return true;
}

// The file's digest and length from the run before, where its record is still trusted: then
// the file is not read. Its record, or nullptr.
const digest_record *trusted_digest(const table_file &file, const digest_cache &before,
                                    long long present, const file_identity &now,
                                    data_digest *digest) {
    const digest_record *found = find_digest_record(before, file.file);
    if (found == nullptr || !is_trusted(found->identity, now, before.written, present)) {
        return nullptr;
    }
    const std::string &hex = found->digest; // digest_hex_digits, as the cache's reader takes
    std::copy(hex.begin(), hex.end(), digest->hex);
    digest->hex[hex.size()] = '\0';
    digest->size = now.size;
    return found;
}

// The file's codings from the cache, where the run before checked each and it kept its identity
// since, as `found`, the file's trusted record, has them: then neither the file nor they are
// read. False, with nothing added, where one is not so.
bool add_trusted_codings(const digest_record &found, const data_digest &digest,
                         const content_rules &rules, long long written, long long present,
                         file_contents *contents, std::vector<coding_record> *checked) {
    std::vector<coding_record> trusted;
    std::vector<std::string> paths;
    for (content_coding coding : rules.codings) {
        const std::string name = coding_name(coding);
        const auto recorded =
            std::find_if(found.codings.begin(), found.codings.end(),
                         [&](const coding_record &c) { return c.coding == name; });
        paths.push_back(cached_name(rules.cache_dir, digest.hex, coding));
        file_identity now = {};
        if (recorded == found.codings.end() || !read_file_identity(paths.back(), &now) ||
            !is_trusted(recorded->identity, now, written, present)) {
            return false;
        }
        trusted.push_back({name, now});
    }
    for (size_t k = 0; k < trusted.size(); ++k) {
        add_coding(paths[k], trusted[k].identity.size, digest.size, rules.codings[k], contents);
    }
    sort_codings(contents);
    *checked = std::move(trusted);
    return true;
}

// The walk's look at the file is its identity when it was walked; a file given by itself is
// looked at now. False when it has none.
bool identity_of(const table_file &file, file_identity *identity) {
    *identity = file.identity;
    return file.identified || read_file_identity(file.file, identity);
}

// One file's contents where its identity says that the run before's digest still holds, and
// its codings' too, if any: then nothing is read, and its record goes into `record`. False,
// with nothing taken, where one does not.
bool take_trusted_contents(const table_file &file, const content_rules &rules,
                           const digest_cache &before, long long present, file_contents *contents,
                           digest_record *record) {
    data_digest digest;
    file_identity identity = {};
    const digest_record *found = nullptr;
    if (!identity_of(file, &identity) ||
        (found = trusted_digest(file, before, present, identity, &digest)) == nullptr) {
        return false;
    }
    contents->media_type = media_type_of(file.path, rules.media_types);
    contents->digest = digest.hex;
    contents->stored.push_back(
        {file.file, digest.size, "identity", entity_tag(digest.hex, "identity"), nullptr});
    std::vector<coding_record> codings;
    if (!add_trusted_codings(*found, digest, rules, before.written, present, contents, &codings)) {
        *contents = file_contents();
        return false;
    }
    *record = {file.file, identity, digest.hex, std::move(codings)};
    return true;
}

// One file's contents, read: whole when it is to be encoded, its codings made `at_once` or in
// turn, streamed through the digest otherwise. Into `record` go the digest with the identity
// that the file kept while it was read, and each checked coding's; nothing where the file
// changed meanwhile, or has no identity.
bool read_file_contents(const table_file &file, const content_rules &rules, bool at_once,
                        file_contents *contents, digest_record *record, std::string *fault) {
    contents->media_type = media_type_of(file.path, rules.media_types);
    data_digest digest;
    std::vector<unsigned char> bytes;
    file_identity identity = {};
    const bool known = identity_of(file, &identity);
    if (rules.codings.empty() ? !digest_file(file.file, &digest, fault)
                              : !read_data(file.file, &bytes, fault)) {
        return false;
    }
    if (!rules.codings.empty()) {
        digest_bytes(bytes.data(), bytes.size(), &digest);
    }
    const bool recorded = kept_its_identity(file.file, known, identity);
    contents->digest = digest.hex;
    contents->stored.push_back(
        {file.file, digest.size, "identity", entity_tag(digest.hex, "identity"), nullptr});
    std::vector<coding_record> checked;
    if (!rules.codings.empty() &&
        !add_codings(file.file, bytes, rules, at_once, contents, &checked, fault)) {
        return false;
    }
    if (recorded) {
        *record = {file.file, identity, digest.hex, std::move(checked)};
    }
    return true;
}

// Whether `name` is one that the cache gives its files: a digest and a coding's suffix, or one
// of those written but not yet in place (`.new-<n>`).
bool is_cache_name(const std::string &name) {
    const size_t digits = digest_hex_digits;
    if (name.size() < digits + 3 ||
        (name.compare(digits, 3, ".br") != 0 && name.compare(digits, 3, ".gz") != 0) ||
        !holds_digest_hex(name, 0)) {
        return false;
    }
    const std::string rest = name.substr(digits + 3);
    if (rest.empty()) {
        return true;
    }
    if (rest.compare(0, 5, ".new-") != 0 || rest.size() == 5) {
        return false;
    }
    return rest.find_first_not_of("0123456789", 5) == std::string::npos;
}

// The cache's own names, of `names`, that none of the files that were `taken` from the cache
// (or of the others) has a use for: a run finds those of the files taken while it reads the
// others, and keeps of them what none of the files read needs.
std::vector<std::string> unused_names(const content_rules &rules,
                                      const std::vector<file_contents> &contents,
                                      const std::vector<char> &taken, char which,
                                      const std::vector<std::string> &names) {
    std::vector<std::string> digests;
    for (size_t i = 0; i < contents.size(); ++i) {
        if (taken[i] == which) {
            digests.push_back(contents[i].digest);
        }
    }
    std::sort(digests.begin(), digests.end());
    const auto is_used = [&](const std::string &name) {
        const size_t digits = digest_hex_digits;
        for (content_coding coding : rules.codings) {
            if (name.compare(digits, std::string::npos, coding_file_suffix(coding)) == 0) {
                return std::binary_search(digests.begin(), digests.end(), name.substr(0, digits));
            }
        }
        return false;
    };
    std::vector<std::string> unused;
    for (const std::string &name : names) {
        if (is_cache_name(name) && !is_used(name)) {
            unused.push_back(name);
        }
    }
    return unused;
}

// Why a cache folder is not the running user's alone, as its note says it.
std::string refusal(folder_standing standing, unsigned long long owner, unsigned mode) {
    char octal[8];
    snprintf(octal, sizeof octal, "%04o", mode & 07777u);
    switch (standing) {
    case not_a_folder:
        return "it is a link or no folder";
    case folder_of_another_user:
        return "it is another user's (uid " + std::to_string(owner) + ")";
    case folder_open_to_others:
        return std::string("others can write in it (mode ") + octal + ")";
    default:
        return "it can't be opened: " + system_reason();
    }
}

// How `folder` stands, made for the user alone where nothing is there, with `made_now` saying
// whether this run's own mkdir made it: one that someone else made first is theirs.
folder_standing standing_of(const std::string &folder, unsigned long long *owner, unsigned *mode,
                            bool *made_now) {
    *made_now = false;
    const folder_standing standing = check_private_folder(folder, owner, mode);
    if (standing != missing_folder || !make_private_folder(folder, made_now)) {
        return standing;
    }
    return check_private_folder(folder, owner, mode);
}

// The folder that the run keeps the table's codings in, and whether what is there is read back:
// the cache's own folder where it is the running user's alone, made so where missing. Anything
// else there is no cache, and is never written: a spare folder of the user's own beside it takes
// its place from run to run, with a note on why. Where a folder that the run makes now shows as
// someone else's or open to others, the file system keeps no owners or modes (vfat, CIFS): then
// the cache's folder is written but not read back, as any run there could have written it. Where
// every spare is someone else's, a new folder is this run's alone.
bool place_cache(content_rules *rules, std::string *note, std::vector<std::string> *faults) {
    const std::string cache_dir = rules->cache_dir;
    unsigned long long owner = 0;
    unsigned mode = 0;
    bool made_now = false;
    const folder_standing standing = standing_of(cache_dir, &owner, &mode, &made_now);
    rules->read_back = standing == private_folder;
    if (standing == private_folder) {
        return true;
    }
    if (standing == missing_folder) {
        faults->push_back("can't make " + cache_dir + ": " + system_reason());
        return false;
    }
    const std::string refused =
        "cache " + cache_dir + " not read: " + refusal(standing, owner, mode);
    const bool is_folder = standing == folder_of_another_user || standing == folder_open_to_others;
    for (int spare = 2; spare <= 9; ++spare) {
        const std::string folder = cache_dir + "-" + std::to_string(spare);
        unsigned long long spare_owner = 0;
        unsigned spare_mode = 0;
        bool made = false;
        const folder_standing found = standing_of(folder, &spare_owner, &spare_mode, &made);
        if (found == private_folder) {
            rules->cache_dir = folder;
            rules->read_back = true;
            *note = refused + "; kept in " + folder + " instead";
            return true;
        }
        if (made && (found == folder_of_another_user || found == folder_open_to_others)) {
            remove_empty_folder(folder);
            if (!is_folder) {
                break;
            }
            *note = refused + ", as a folder made here now shows: this file system keeps no " +
                    "owners or modes, so every file is read and encoded anew";
            return true;
        }
    }
    std::string fresh;
    if (!make_fresh_private_folder(cache_dir, &fresh)) {
        faults->push_back("can't make a folder beside " + cache_dir + ": " + system_reason());
        return false;
    }
    rules->cache_dir = fresh;
    *note = refused + ", nor are the spare folders beside it; this run's codings are in " + fresh;
    return true;
}

// The digests of the run before, from the cache's folder: none where it is not read back, or
// the file is not a regular file of the running user's, is longer than 256 MiB, or is not a
// whole cache of this version.
digest_cache read_digests(const content_rules &rules) {
    digest_cache cache;
    std::vector<unsigned char> bytes;
    if (rules.read_back &&
        read_own_file(rules.cache_dir + "/digests", 256ULL << 20, &bytes) == own_file_read) {
        parse_digest_cache(std::string(bytes.begin(), bytes.end()), rules.version, &cache);
    }
    return cache;
}

// The new digests' file, begun before any file is read: the time it is made, by the clock
// that times the files, is when the run began to read.
const std::string digests_temporary = "digests.new-";

struct kept_digests {
    std::string temporary;
    FILE *stream = nullptr;
    long long written = 0;
};

kept_digests begin_digests(const content_rules &rules) {
    kept_digests kept;
    for (int attempt = 1; rules.read_back && attempt <= 100 && kept.stream == nullptr; ++attempt) {
        kept.temporary = rules.cache_dir + "/" + digests_temporary + std::to_string(attempt);
        bool taken = false;
        kept.stream = create_new_file(kept.temporary, &taken);
        if (kept.stream == nullptr && !taken) {
            break;
        }
    }
    file_identity identity = {};
    if (kept.stream != nullptr && read_file_identity(kept.temporary, &identity)) {
        kept.written = identity.modified;
    } else if (kept.stream != nullptr) {
        fclose(kept.stream);
        remove_file(kept.temporary);
        kept.stream = nullptr;
    }
    return kept;
}

// Removes, of `names`, the new digests' files that killed runs left: all but this run's own.
void remove_killed_runs_digests(const content_rules &rules, const kept_digests &kept,
                                const std::vector<std::string> &names) {
    const std::string own = file_name(kept.temporary);
    for (const std::string &name : names) {
        if (name.compare(0, digests_temporary.size(), digests_temporary) == 0 &&
            (kept.stream == nullptr || name != own)) {
            remove_own_file(rules.cache_dir, name);
        }
    }
}

// The records of the files that were `taken` from the cache (or of the others), in order; a
// file that got none has a record with no path.
ordered_records order_file_records(const std::vector<digest_record> &records,
                                   const std::vector<char> &taken, char which) {
    std::vector<const digest_record *> chosen;
    for (size_t i = 0; i < records.size(); ++i) {
        if (taken[i] == which && !records[i].file.empty()) {
            chosen.push_back(&records[i]);
        }
    }
    return order_records(std::move(chosen));
}

// Puts the records of a run that read every file in the cache's place, those of the files taken
// from the cache ordered while the others were read; the cache is kept where it can be, and a
// run that can't keep it is no less right.
void finish_digests(kept_digests *kept, const ordered_records &taken, const ordered_records &read,
                    bool whole, const content_rules &rules) {
    if (kept->stream == nullptr) {
        return;
    }
    const std::string text = merged_records_text(kept->written, taken, read, rules.version);
    bool written = whole && fwrite(text.data(), 1, text.size(), kept->stream) == text.size();
    written = fclose(kept->stream) == 0 && written;
    kept->stream = nullptr;
    if (!written || !replace_file(kept->temporary, rules.cache_dir + "/digests")) {
        remove_file(kept->temporary);
    }
}

// Counts a file done that was read, or failed to be: the work on it is over either way.
void count_read_file(const table_file &file, const file_contents &contents, file_counts *counts) {
    count_file_done(
        counts, counted_bytes(file, contents.stored.empty() ? 0 : contents.stored[0].size), false);
}

// Each file's contents, read, by a run that keeps no cache: no file is taken from the run
// before, and `meanwhile` has none complete.
bool read_hermetic_contents(const table_files &table, const content_rules &rules,
                            const std::function<void(const std::vector<char> &complete)> &meanwhile,
                            std::vector<file_contents> *contents,
                            std::vector<std::string> *faults) {
    const size_t files = table.files.size();
    std::vector<digest_record> records(files);
    std::vector<std::string> file_faults(files);
    const bool codings_at_once = files < parallel_calls();
    const auto read_one = [&](size_t i) {
        read_file_contents(table.files[i], rules, codings_at_once, &(*contents)[i], &records[i],
                           &file_faults[i]);
        count_read_file(table.files[i], (*contents)[i], rules.counts);
    };
    run_in_parallel(2, [&](size_t task) {
        if (task == 1) {
            meanwhile(std::vector<char>(files, 0));
        } else if (rules.codings.empty()) {
            for (size_t i = 0; i < files; ++i) {
                read_one(i);
            }
        } else {
            run_in_parallel(files, read_one);
        }
    });
    for (const std::string &fault : file_faults) {
        if (!fault.empty()) {
            faults->push_back(fault);
        }
    }
    return faults->empty();
}

} // namespace

const char *coding_file_suffix(content_coding coding) {
    return coding == brotli_coding ? ".br" : ".gz";
}

bool is_worth_storing(unsigned long long size, unsigned long long original) {
    return size * 10 <= original * 9;
}

bool read_table_contents(const table_files &table, const content_rules &given,
                         const std::function<void(const std::vector<char> &complete)> &meanwhile,
                         std::vector<file_contents> *contents, std::string *note,
                         std::vector<std::string> *faults) {
    contents->assign(table.files.size(), file_contents());
    if (given.hermetic) {
        return read_hermetic_contents(table, given, meanwhile, contents, faults);
    }
    content_rules rules = given;
    if (!place_cache(&rules, note, faults)) {
        return false;
    }
    const digest_cache before = read_digests(rules);
    kept_digests kept = begin_digests(rules);
    // Now, by the cache's clock where the run has its new digests' file there.
    const long long present =
        kept.stream != nullptr
            ? kept.written
            : static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    std::vector<digest_record> records(table.files.size());
    std::vector<std::string> file_faults(table.files.size());
    // What the cache still vouches for is taken first, at the cost of a look at each file; the
    // threads read and encode the rest.
    const size_t files = table.files.size(), batch = 64;
    std::vector<char> taken(files, 0);
    run_in_parallel((files + batch - 1) / batch, [&](size_t first) {
        for (size_t i = first * batch; i < files && i < (first + 1) * batch; ++i) {
            taken[i] = take_trusted_contents(table.files[i], rules, before, present,
                                             &(*contents)[i], &records[i]);
            if (taken[i]) {
                count_file_done(rules.counts,
                                counted_bytes(table.files[i], (*contents)[i].stored[0].size), true);
            }
        }
    });
    std::vector<size_t> unread;
    for (size_t i = 0; i < files; ++i) {
        if (!taken[i]) {
            unread.push_back(i);
        }
    }
    // Fewer files to read than cores: each file's codings are made side by side too.
    const bool codings_at_once = unread.size() < parallel_calls();
    const auto read_one = [&](size_t k) {
        const size_t i = unread[k];
        read_file_contents(table.files[i], rules, codings_at_once, &(*contents)[i], &records[i],
                           &file_faults[i]);
        count_read_file(table.files[i], (*contents)[i], rules.counts);
    };
    const auto read_unread = [&]() {
        if (rules.codings.empty()) {
            for (size_t k = 0; k < unread.size(); ++k) {
                read_one(k);
            }
        } else {
            run_in_parallel(unread.size(), read_one);
        }
    };
    // An edit's codings take most of a run: what needs none of the files read is done meanwhile.
    // The cache's names are listed meanwhile too, by name alone, since it holds two files for
    // each of the table's: what the run adds meanwhile is in use, and is kept.
    ordered_records taken_records;
    std::vector<std::string> names, unused;
    run_in_parallel(3, [&](size_t task) {
        if (task == 0) {
            read_unread();
        } else if (task == 1) {
            meanwhile(taken);
        } else {
            taken_records = order_file_records(records, taken, 1);
            list_directory_names(rules.cache_dir, &names);
            remove_killed_runs_digests(rules, kept, names);
            if (!rules.codings.empty()) {
                unused = unused_names(rules, *contents, taken, 1, names);
            }
        }
    });
    for (const std::string &fault : file_faults) {
        if (!fault.empty()) {
            faults->push_back(fault);
        }
    }
    // Only the cache's own names, and of those only regular files of the running user's, so
    // that nothing else there is touched.
    if (faults->empty() && !unused.empty()) {
        for (const std::string &name : unused_names(rules, *contents, taken, 0, unused)) {
            remove_own_file(rules.cache_dir, name);
        }
    }
    finish_digests(&kept, taken_records, order_file_records(records, taken, 0), faults->empty(),
                   rules);
    return faults->empty();
}

void known_table_contents(const table_files &table, const content_rules &given,
                          std::vector<file_contents> *contents, std::vector<char> *known) {
    contents->assign(table.files.size(), file_contents());
    known->assign(table.files.size(), 0);
    content_rules rules = given;
    unsigned long long owner = 0;
    unsigned mode = 0;
    rules.read_back = !rules.hermetic && !rules.cache_dir.empty() &&
                      check_private_folder(rules.cache_dir, &owner, &mode) == private_folder;
    if (!rules.read_back) {
        return;
    }
    const digest_cache before = read_digests(rules);
    const long long present =
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
    for (size_t i = 0; i < table.files.size(); ++i) {
        digest_record record;
        (*known)[i] =
            take_trusted_contents(table.files[i], rules, before, present, &(*contents)[i], &record);
    }
}
