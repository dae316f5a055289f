#include "digest_cache.h"

#include <climits>
#include <set>

namespace {

const char magic[] = "carray-embed digests ";

// The longest path a record takes: more than any host names a file by.
const unsigned long long longest_path = 65536;

// A reader of the cache's text that moves past what it takes and refuses anything else.
struct text_reader {
    const std::string &text;
    size_t at;
};

bool take(text_reader *reader, const std::string &expected) {
    if (reader->text.compare(reader->at, expected.size(), expected) != 0) {
        return false;
    }
    reader->at += expected.size();
    return true;
}

// A decimal number that fits an unsigned long long, with no leading zero, then `end`.
bool take_unsigned(text_reader *reader, char end, unsigned long long *value) {
    const size_t first = reader->at;
    *value = 0;
    while (reader->at < reader->text.size() && reader->text[reader->at] >= '0' &&
           reader->text[reader->at] <= '9') {
        const unsigned long long digit =
            static_cast<unsigned long long>(reader->text[reader->at] - '0');
        if (*value > (ULLONG_MAX - digit) / 10) {
            return false;
        }
        *value = *value * 10 + digit;
        ++reader->at;
    }
    const size_t digits = reader->at - first;
    if (digits == 0 || (digits > 1 && reader->text[first] == '0')) {
        return false;
    }
    return take(reader, std::string(1, end));
}

// The same for a long long, with a sign where it is negative.
bool take_signed(text_reader *reader, char end, long long *value) {
    const bool negative = take(reader, "-");
    unsigned long long magnitude = 0;
    if (!take_unsigned(reader, end, &magnitude) || (negative && magnitude == 0) ||
        magnitude > static_cast<unsigned long long>(LLONG_MAX)) {
        return false;
    }
    *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

bool take_digest(text_reader *reader, std::string *digest) {
    const size_t digits = 32;
    if (reader->text.size() - reader->at < digits + 1) {
        return false;
    }
    for (size_t i = 0; i < digits; ++i) {
        const char c = reader->text[reader->at + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    *digest = reader->text.substr(reader->at, digits);
    reader->at += digits;
    return take(reader, " ");
}

bool take_path(text_reader *reader, std::string *path) {
    unsigned long long length = 0;
    if (!take_unsigned(reader, ' ', &length) || length > longest_path ||
        length > reader->text.size() - reader->at) {
        return false;
    }
    *path = reader->text.substr(reader->at, static_cast<size_t>(length));
    reader->at += static_cast<size_t>(length);
    return path->find('\0') == std::string::npos && take(reader, "\n");
}

bool take_record(text_reader *reader, digest_record *record) {
    file_identity &identity = record->identity;
    return take_digest(reader, &record->digest) && take_unsigned(reader, ' ', &identity.size) &&
           take_signed(reader, ' ', &identity.modified) &&
           take_signed(reader, ' ', &identity.changed) &&
           take_unsigned(reader, ' ', &identity.device) &&
           take_unsigned(reader, ' ', &identity.inode) && take_path(reader, &record->file);
}

} // namespace

std::string digest_cache_text(const digest_cache &cache, const std::string &version) {
    std::string text = magic + version + "\nwritten " + std::to_string(cache.written) + "\n";
    for (const digest_record &record : cache.records) {
        const file_identity &identity = record.identity;
        text += record.digest + " " + std::to_string(identity.size) + " " +
                std::to_string(identity.modified) + " " + std::to_string(identity.changed) + " " +
                std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
                std::to_string(record.file.size()) + " " + record.file + "\n";
    }
    return text;
}

bool parse_digest_cache(const std::string &text, const std::string &version, digest_cache *cache) {
    *cache = digest_cache();
    text_reader reader = {text, 0};
    digest_cache read;
    if (!take(&reader, magic + version + "\nwritten ") ||
        !take_signed(&reader, '\n', &read.written)) {
        return false;
    }
    std::set<std::string> files;
    while (reader.at < text.size()) {
        digest_record record;
        if (!take_record(&reader, &record) || !files.insert(record.file).second) {
            return false;
        }
        read.records.push_back(record);
    }
    *cache = read;
    return true;
}

bool same_identity(const file_identity &first, const file_identity &second) {
    return first.size == second.size && first.modified == second.modified &&
           first.changed == second.changed && first.device == second.device &&
           first.inode == second.inode;
}

bool is_trusted(const digest_record &record, const file_identity &now, long long written) {
    return same_identity(record.identity, now) && now.modified < written && now.changed < written;
}
