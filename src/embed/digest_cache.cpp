/*
 * Writes file digests as a text cache, reads that text back strictly, and decides whether a
 * recorded digest still holds for a file. Reading passes one text_reader through small functions
 * that move it past what they accept; a refusal of a required part ends the whole parse. Writing
 * sorts records into lines with their offsets, then splices two such sets together by copying runs
 * of lines. The two sides must agree on field order and number format, since the reader takes no
 * other spelling. Lookup is a binary search, which rests on the path order that the parser
 * enforces.
 */
#include "digest_cache.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <utility>

namespace {

// The version follows directly, so a text from another version is refused at its first line.
const char magic[] = "carray-embed digests ";

// The longest path a record takes: more than any host names a file by.
const unsigned long long longest_path = 65536;

// The longest name of a coding a record takes.
const size_t longest_coding = 16;

// A reader of the cache's text that moves past what it takes and refuses anything else.
struct text_reader {
    const std::string &text;
    size_t at;
};

// compare clamps to the text that is left, so a text cut short just compares unequal. It would
// throw for a position past the end, which the reader can't reach, as it moves only over
// characters that are there.
bool take(text_reader *reader, const std::string &expected) {
    if (reader->text.compare(reader->at, expected.size(), expected) != 0) {
        return false;
    }
    reader->at += expected.size();
    return true;
}

// Leaves the position alone on a mismatch, so callers can also use it to test for an optional
// character, such as a minus sign or the blank before a coding.
bool take_char(text_reader *reader, char expected) {
    if (reader->at >= reader->text.size() || reader->text[reader->at] != expected) {
        return false;
    }
    ++reader->at;
    return true;
}

// A decimal number that fits an unsigned long long, with no leading zero.
bool take_digits(text_reader *reader, unsigned long long *value) {
    const size_t first = reader->at;
    *value = 0;
    while (reader->at < reader->text.size() && reader->text[reader->at] >= '0' &&
           reader->text[reader->at] <= '9') {
        const unsigned long long digit =
            static_cast<unsigned long long>(reader->text[reader->at] - '0');
        // Tests before multiplying, as the product itself could wrap. With 64 bits and a value of
        // 1844674407370955161, a digit of 5 gives exactly ULLONG_MAX and passes, while 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (*value > (ULLONG_MAX - digit) / 10) {
            return false;
        }
        *value = *value * 10 + digit;
        ++reader->at;
    }
    const size_t digits = reader->at - first;
    // "0" passes; an empty run and "07" do not, so a number has one spelling only.
    return digits > 0 && (digits == 1 || reader->text[first] != '0');
}

// The same, then `end`.
bool take_unsigned(text_reader *reader, char end, unsigned long long *value) {
    return take_digits(reader, value) && take_char(reader, end);
}

// The same for a long long, with a sign where it is negative.
bool take_signed(text_reader *reader, char end, long long *value) {
    const bool negative = take_char(reader, '-');
    unsigned long long magnitude = 0;
    // "-0" is refused as a second spelling of 0. Negative magnitudes stop at LLONG_MAX too, so
    // neither the cast nor the negation below can overflow.
    if (!take_unsigned(reader, end, &magnitude) || (negative && magnitude == 0) ||
        magnitude > static_cast<unsigned long long>(LLONG_MAX)) {
        return false;
    }
    *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

bool take_digest(text_reader *reader, std::string *digest) {
    if (!holds_digest_hex(reader->text, reader->at)) {
        return false;
    }
    digest->assign(reader->text, reader->at, digest_hex_digits);
    reader->at += digest_hex_digits;
    return take_char(reader, ' ');
}

bool take_path(text_reader *reader, std::string *path) {
    unsigned long long length = 0;
    // The length comes before the path, so a path may hold blanks or newlines: "5 a b.c" gives "a
    // b.c". The position never exceeds the text's size, so the subtraction can't wrap.
    if (!take_unsigned(reader, ' ', &length) || length > longest_path ||
        length > reader->text.size() - reader->at) {
        return false;
    }
    path->assign(reader->text, reader->at, static_cast<size_t>(length));
    reader->at += static_cast<size_t>(length);
    // A path with a zero byte would be cut there when used as a C string, and so name a different
    // file.
    return path->find('\0') == std::string::npos;
}

// "<size> <modified> <changed> <device> <inode>", with what follows the inode left.
bool take_identity(text_reader *reader, file_identity *identity) {
    // The inode is read without an end character because a blank follows it before a path or a
    // further coding, but a newline at the end of a line.
    return take_unsigned(reader, ' ', &identity->size) &&
           take_signed(reader, ' ', &identity->modified) &&
           take_signed(reader, ' ', &identity->changed) &&
           take_unsigned(reader, ' ', &identity->device) && take_digits(reader, &identity->inode);
}

// " <coding> <identity>": a name of lowercase letters that the line has not named yet.
bool take_coding(text_reader *reader, const std::vector<coding_record> &before,
                 coding_record *coding) {
    const size_t first = reader->at;
    // Reads up to one letter more than the limit, so that a name of 17 letters shows as too long
    // without a scan of a longer run.
    while (reader->at < reader->text.size() && reader->at - first <= longest_coding &&
           reader->text[reader->at] >= 'a' && reader->text[reader->at] <= 'z') {
        ++reader->at;
    }
    const size_t letters = reader->at - first;
    if (letters == 0 || letters > longest_coding) {
        return false;
    }
    coding->coding.assign(reader->text, first, letters);
    const auto named = [&](const coding_record &other) { return other.coding == coding->coding; };
    return std::none_of(before.begin(), before.end(), named) && take_char(reader, ' ') &&
           take_identity(reader, &coding->identity);
}

bool take_record(text_reader *reader, digest_record *record) {
    if (!take_digest(reader, &record->digest) || !take_identity(reader, &record->identity) ||
        !take_char(reader, ' ') || !take_path(reader, &record->file)) {
        return false;
    }
    // The path ended by its length, so a blank here can only begin a coding. The line has to end
    // in a newline, which refuses a text cut off in its last record.
    while (take_char(reader, ' ')) {
        coding_record coding;
        if (!take_coding(reader, record->codings, &coding)) {
            return false;
        }
        record->codings.push_back(std::move(coding));
    }
    return take_char(reader, '\n');
}

// Appends a blank, then `value` in decimal.
template <typename number> void append_number(std::string *text, number value) {
    // The longest 64-bit numbers take 20 characters, sign included, so to_chars has room and its
    // error code needs no test.
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    *text += ' ';
    text->append(digits, end.ptr);
}

// " <size> <modified> <changed> <device> <inode>"
void append_identity(std::string *text, const file_identity &identity) {
    // The order must match take_identity.
    append_number(text, identity.size);
    append_number(text, identity.modified);
    append_number(text, identity.changed);
    append_number(text, identity.device);
    append_number(text, identity.inode);
}

} // namespace

// The result points to the caller's records, which must outlive it and stay in place.
ordered_records order_records(std::vector<const digest_record *> records) {
    const auto by_path = [](const digest_record *a, const digest_record *b) {
        return a->file < b->file;
    };
    // Input already in order skips the sort. The sort is stable so that, of records with the same
    // path, the first given stays in front and is the one kept below.
    if (!std::is_sorted(records.begin(), records.end(), by_path)) {
        std::stable_sort(records.begin(), records.end(), by_path);
    }
    ordered_records ordered;
    ordered.lines.reserve(records.size() * 256);
    for (size_t k = 0; k < records.size(); ++k) {
        const digest_record &record = *records[k];
        // Compares with the neighbour in the sorted input, whether or not that one was kept, so a
        // run of three equal paths also leaves one.
        if (k > 0 && records[k - 1]->file == record.file) {
            continue;
        }
        ordered.records.push_back(&record);
        ordered.line_starts.push_back(ordered.lines.size());
        ordered.lines += record.digest;
        append_identity(&ordered.lines, record.identity);
        append_number(&ordered.lines, record.file.size());
        ordered.lines += ' ';
        ordered.lines += record.file;
        for (const coding_record &coding : record.codings) {
            ordered.lines += ' ';
            ordered.lines += coding.coding;
            append_identity(&ordered.lines, coding.identity);
        }
        ordered.lines += '\n';
    }
    // The extra offset lets line k run from entry k to entry k + 1 for the last record too, and
    // gives an empty set the single entry 0.
    ordered.line_starts.push_back(ordered.lines.size());
    return ordered;
}

// For each later record, copies the lines of `first` that sort before it, then its own line unless
// `first` has that path. With a, c, e in `first` and b, c in `later`: b copies a and adds b, c
// adds nothing, and the tail copies c and e, giving a, b, c, e.
std::string merged_records_text(long long written, const ordered_records &first,
                                const ordered_records &later, const std::string &version) {
    std::string text = magic + version + "\nwritten " + std::to_string(written) + "\n";
    text.reserve(text.size() + first.lines.size() + later.lines.size());
    const auto by_path = [](const digest_record *record, const std::string &path) {
        return record->file < path;
    };
    size_t taken = 0; // of first's records
    for (size_t k = 0; k < later.records.size(); ++k) {
        const std::string &path = later.records[k]->file;
        // `later` is sorted as well, so the search can start at what was already taken instead of
        // at the beginning.
        const size_t place = static_cast<size_t>(
            std::lower_bound(first.records.begin() + static_cast<std::ptrdiff_t>(taken),
                             first.records.end(), path, by_path) -
            first.records.begin());
        text.append(first.lines, first.line_starts[taken],
                    first.line_starts[place] - first.line_starts[taken]);
        taken = place;
        if (place == first.records.size() || first.records[place]->file != path) {
            text.append(later.lines, later.line_starts[k],
                        later.line_starts[k + 1] - later.line_starts[k]);
        }
    }
    // `taken` may equal the record count here; the final offset then makes this an empty copy.
    text.append(first.lines, first.line_starts[taken], std::string::npos);
    return text;
}

std::string digest_records_text(long long written, std::vector<const digest_record *> records,
                                const std::string &version) {
    // The empty second set still goes through order_records, though the merge has nothing to add
    // from it.
    return merged_records_text(written, order_records(std::move(records)), order_records({}),
                               version);
}

std::string digest_cache_text(const digest_cache &cache, const std::string &version) {
    std::vector<const digest_record *> records;
    records.reserve(cache.records.size());
    for (const digest_record &record : cache.records) {
        records.push_back(&record);
    }
    return digest_records_text(cache.written, std::move(records), version);
}

bool parse_digest_cache(const std::string &text, const std::string &version, digest_cache *cache) {
    *cache = digest_cache();
    text_reader reader = {text, 0};
    // Records gather in a local cache that is moved out only at the end, so a failure halfway
    // leaves the caller's cache empty.
    digest_cache read;
    if (!take(&reader, magic + version + "\nwritten ") ||
        !take_signed(&reader, '\n', &read.written)) {
        return false;
    }
    while (reader.at < text.size()) {
        digest_record record;
        // A strict comparison refuses both a path out of order and a repeated one;
        // find_digest_record relies on that order.
        if (!take_record(&reader, &record) ||
            (!read.records.empty() && !(read.records.back().file < record.file))) {
            return false;
        }
        read.records.push_back(std::move(record));
    }
    *cache = std::move(read);
    return true;
}

// The pointer leads into `cache.records` and is void once that vector changes.
const digest_record *find_digest_record(const digest_cache &cache, const std::string &file) {
    const auto found = std::lower_bound(
        cache.records.begin(), cache.records.end(), file,
        [](const digest_record &record, const std::string &path) { return record.file < path; });
    return found != cache.records.end() && found->file == file ? &*found : nullptr;
}

bool same_identity(const file_identity &first, const file_identity &second) {
    return first.size == second.size && first.modified == second.modified &&
           first.changed == second.changed && first.device == second.device &&
           first.inode == second.inode;
}

bool is_trusted(const file_identity &recorded, const file_identity &now, long long written,
                long long present) {
    // A tick before the run that wrote the record, held at the type's end for a `written` that
    // no clock gives.
    const long long before =
        written < LLONG_MIN + coarsest_tick ? LLONG_MIN : written - coarsest_tick;
    // With `written` at 10 s, `before` is 8 s: a file last changed at 7.9 s passes, one at exactly
    // 8 s must be read again. A `present` of 9 s is still accepted, one of 7 s is not. Both times
    // must pass, as a modification time can be set back by hand while the change time moves on.
    return same_identity(recorded, now) && before <= present && now.modified < before &&
           now.changed < before;
}
