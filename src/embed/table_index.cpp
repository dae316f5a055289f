#include "file_table_sources.h"
#include "path_index.h"
#include "string_escapes.h"
#include "table_writing.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

// The most files a table holds: each slot of the hash index keeps a few bits for its tag, and
// a file's record keeps its first coding's index, of two codings a file at most, above 4 bits.
const size_t most_table_files = (static_cast<size_t>(1) << 26) - 1;

// Everything a table's records are offsets into, with the records, as numbers: what the index
// source holds on every route, in C or in the assembler's words.
struct index_data {
    std::string strings;            // the paths, each followed by a zero byte, then names
    std::vector<uint32_t> names;    // where each coding's name begins, "identity" first
    std::vector<std::string> bases; // each part's first byte's symbol, or empty
    std::vector<std::array<uint32_t, 4>> codings;
    std::vector<std::array<uint32_t, 7>> files; // with the last record, where the paths end
    path_index index;
    bool hashed = true; // false where the lookups search the sorted paths instead
};

// Where `text` begins in the strings, placed once.
uint32_t place_string(index_data *data, std::unordered_map<std::string, uint32_t> *placed,
                      const std::string &text) {
    const auto at = placed->emplace(text, static_cast<uint32_t>(data->strings.size()));
    if (at.second) {
        data->strings += text;
        data->strings += '\0';
    }
    return at.first->second;
}

// The codings' records, each knowing how far the table's record is, since that far on their
// records end, and the files' records, each knowing its own index.
void gather_records(const std::vector<file_contents> &contents, const table_places &places,
                    const std::unordered_map<std::string, uint32_t> &coding_number,
                    const std::vector<uint32_t> &paths, const std::vector<uint32_t> &media_types,
                    index_data *data) {
    size_t codings = 0;
    for (const file_contents &file : contents) {
        codings += file.stored.size() - 1;
    }
    size_t coding = 0;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::vector<stored_bytes> &stored = contents[i].stored;
        const uint32_t part = static_cast<uint32_t>(places.part_of[i] << 8);
        data->files.push_back({static_cast<uint32_t>(places.offsets[i][0]),
                               static_cast<uint32_t>(stored[0].size), static_cast<uint32_t>(i),
                               part, paths[i], media_types[i],
                               static_cast<uint32_t>(coding << 4 | (stored.size() - 1))});
        for (size_t v = 1; v < stored.size(); ++v, ++coding) {
            data->codings.push_back({static_cast<uint32_t>(places.offsets[i][v]),
                                     static_cast<uint32_t>(stored[v].size),
                                     static_cast<uint32_t>(0x80000000u + codings - coding),
                                     part | coding_number.at(stored[v].encoding)});
        }
    }
    data->files.push_back({0, 0, static_cast<uint32_t>(contents.size()), 0, paths.back(), 0, 0});
}

// The index's data of a table; false, with a fault, when its strings pass 4 GiB.
bool gather_index(const std::string &name, const table_files &table,
                  const std::vector<file_contents> &contents, const table_places &places,
                  index_data *data, std::vector<std::string> *faults) {
    unsigned long long length = 0;
    for (const table_file &file : table.files) {
        length += file.path.size() + 1;
    }
    if (length > 0xFFFFFFFFULL) {
        faults->push_back("the paths of table " + name +
                          " are more than 4 GiB, which its records' offsets reach");
        return false;
    }
    std::vector<uint32_t> paths;
    for (const table_file &file : table.files) {
        paths.push_back(static_cast<uint32_t>(data->strings.size()));
        data->strings += file.path;
        data->strings += '\0';
    }
    paths.push_back(static_cast<uint32_t>(data->strings.size()));
    std::unordered_map<std::string, uint32_t> placed, coding_number = {{"identity", 0}};
    data->names.push_back(place_string(data, &placed, "identity"));
    std::vector<uint32_t> media_types;
    for (const file_contents &file : contents) {
        for (size_t v = 1; v < file.stored.size(); ++v) {
            if (coding_number.emplace(file.stored[v].encoding, data->names.size()).second) {
                data->names.push_back(place_string(data, &placed, file.stored[v].encoding));
            }
        }
        media_types.push_back(place_string(data, &placed, file.media_type));
    }
    if (data->strings.size() > 0xFFFFFFFFULL) {
        faults->push_back("the paths and media types of table " + name +
                          " are more than 4 GiB, which its records' offsets reach");
        return false;
    }
    data->bases = places.bases;
    gather_records(contents, places, coding_number, paths, media_types, data);
    return true;
}

// Word `i` of the slots as the lookup reads them, two a slot: the slot's tag and index, then
// where the path it names begins, so that a lookup reads the path without the record.
uint32_t slot_word(const index_data &data, size_t i) {
    const uint32_t slot = data.index.slots[i / 2];
    const uint32_t index = slot & (0xFFFFFFFFu >> (32 - data.index.index_bits));
    if (i % 2 == 0) {
        return slot;
    }
    return index < data.files.size() - 1 ? data.files[index][4] : 0;
}

// Numbers, written fast: the index of a large table holds millions.
void append_number(std::string *text, unsigned long long value) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) {
        *text += digits[--count];
    }
}

// A number as C reads it as unsigned on every compiler: hexadecimal from 2^31 on, where a
// decimal constant would be signed or long in one language or another.
void append_c_number(std::string *text, unsigned long long value) {
    if (value < 0x80000000ULL) {
        append_number(text, value);
        return;
    }
    char hex[24];
    snprintf(hex, sizeof hex, "0x%llXU", value);
    *text += hex;
}

// `count` numbers that `value` gives as C's initializers, `per_line` to a line.
template <typename Value>
void write_numbers(FILE *output, size_t count, size_t per_line, const Value &value) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        append_c_number(&text, value(i));
        text += i + 1 == count ? "\n" : (i + 1) % per_line == 0 ? ",\n" : ",";
        if (text.size() > 65536) {
            fputs(text.c_str(), output);
            text.clear();
        }
    }
    fputs(text.c_str(), output);
}

// The lookups' own arrays: static in a source that holds the lookups too, else the table's,
// declared first so that C++ gives them linkage.
void write_c_array(FILE *output, const std::string &declaration, bool apart) {
    if (apart) {
        fprintf(output, "extern %s[] CARRAY_EMBED_LOCAL;\n", declaration.c_str());
    }
    fprintf(output, "%s%s[] = {\n", apart ? "" : "static ", declaration.c_str());
}

// The records: the codings', the table's, the files' and the last, in one object, as the
// header's calls find them.
void write_c_records(FILE *output, const char *symbol, const index_data &data) {
    fprintf(output, "static const struct %s_records {\n", symbol);
    if (!data.codings.empty()) {
        fprintf(output, "    struct carray_variant codings[%zu];\n", data.codings.size());
    }
    fprintf(
        output,
        "    struct carray_table table;\n    struct carray_file files[%zu];\n} %s_records = {\n",
        data.files.size(), symbol);
    std::string text = data.codings.empty() ? "" : "{\n";
    for (const std::array<uint32_t, 4> &coding : data.codings) {
        text += "{";
        for (size_t k = 0; k < 4; ++k) {
            append_c_number(&text, coding[k]);
            text += k < 3 ? "," : "},\n";
        }
    }
    text += data.codings.empty() ? "" : "},\n";
    fputs(text.c_str(), output);
    fprintf(output, "{%s_strings, %s_bases, %s_names, %zu, %zu},\n{\n", symbol, symbol, symbol,
            data.files.size() - 1, data.codings.size());
    text.clear();
    for (const std::array<uint32_t, 7> &file : data.files) {
        for (size_t k = 0; k < 7; ++k) {
            text += k == 0 ? "{{" : "";
            append_c_number(&text, file[k]);
            text += k == 3 ? "}," : k < 6 ? "," : "},\n";
        }
        if (text.size() > 65536) {
            fputs(text.c_str(), output);
            text.clear();
        }
    }
    fprintf(output, "%s}};\n", text.c_str());
    // The header's calls find the table's record right after the codings' and right before
    // the files'.
    fprintf(output,
            "typedef char %s_adjacent[offsetof(struct %s_records, table) == %zu * sizeof(struct "
            "carray_variant) &&\n    offsetof(struct %s_records, files) == offsetof(struct "
            "%s_records, table) + sizeof(struct carray_table) ? 1 : -1];\n",
            symbol, symbol, data.codings.size(), symbol, symbol);
}

void write_c_index(FILE *output, const std::string &name, const index_data &data, bool apart) {
    const std::string stem = "carray_" + name;
    const char *symbol = stem.c_str();
    write_c_array(output, "const unsigned char " + stem + "_strings", apart);
    write_numbers(output, data.strings.size(), 24,
                  [&](size_t i) { return static_cast<unsigned char>(data.strings[i]); });
    fputs("};\n", output);
    fprintf(output, "static const carray_u32 %s_names[] = {\n", symbol);
    write_numbers(output, data.names.size(), 8, [&](size_t i) { return data.names[i]; });
    fprintf(output, "};\nstatic const unsigned char *const %s_bases[] = {\n", symbol);
    std::string text;
    for (const std::string &base : data.bases) {
        text += (base.empty() ? "0" : base) + ",\n";
    }
    fprintf(output, "%s};\n", text.c_str());
    write_c_records(output, symbol, data);
    fprintf(output, "const struct carray_file *const %s_files = %s_records.files;\n", name.c_str(),
            symbol);
    write_c_array(output, "const carray_u32 " + stem + "_slots", apart);
    write_numbers(output, 2 * data.index.slots.size(), 8,
                  [&](size_t i) { return slot_word(data, i); });
    fputs("};\n", output);
    write_c_array(output, "const unsigned short " + stem + "_pilots", apart);
    write_numbers(output, data.index.pilots.size(), 16,
                  [&](size_t i) { return data.index.pilots[i]; });
    fputs("};\n", output);
}

// The sections of the index on the assembly route: read-only, and where the table's record
// goes, whose addresses a shared library relocates: ELF keeps it in a section that is
// read-only once they are, the others where read-only data goes.
const char *const assembled_index_sections = R"(#if defined(__APPLE__) && defined(__MACH__)
#define CARRAY_EMBED_INDEX "\t.section __TEXT,__const\n"
#define CARRAY_EMBED_RELOCATED "\t.section __DATA,__const\n"
#define CARRAY_EMBED_INDEX_END "\t.text\n"
#define CARRAY_EMBED_GLOBAL "\t.private_extern "
#elif defined(_WIN32) || defined(__CYGWIN__)
#define CARRAY_EMBED_INDEX "\t.section .rdata,\"dr\"\n"
#define CARRAY_EMBED_RELOCATED "\t.section .rdata,\"dr\"\n"
#define CARRAY_EMBED_INDEX_END "\t.text\n"
#define CARRAY_EMBED_GLOBAL "\t.globl "
#elif defined(__ELF__)
#define CARRAY_EMBED_INDEX "\t.pushsection .rodata.carray_@_index,\"a\"\n"
#define CARRAY_EMBED_RELOCATED "\t.pushsection .data.rel.ro.carray_@,\"aw\"\n"
#define CARRAY_EMBED_INDEX_END "\t.popsection\n"
#define CARRAY_EMBED_GLOBAL "\t.hidden "
#else
#error "carray-embed: no assembler directives for this target; ask for carray's text instead"
#endif
#if __SIZEOF_POINTER__ == 8
#define CARRAY_EMBED_WORD "\t.quad "
#else
#define CARRAY_EMBED_WORD "\t.long "
#endif
#ifndef CARRAY_EMBED_PREFIX
#define CARRAY_EMBED_STRING(text) #text
#define CARRAY_EMBED_EXPANDED(macro) CARRAY_EMBED_STRING(macro)
#define CARRAY_EMBED_PREFIX CARRAY_EMBED_EXPANDED(__USER_LABEL_PREFIX__)
#endif
)";

// A label of the index: the program's, for lookups in a source of their own, where `shared`.
void write_index_label(FILE *output, const std::string &label, bool shared) {
    fputs("__asm__(", output);
    if (shared) {
        fprintf(output,
                "\"\\t.globl \" CARRAY_EMBED_PREFIX \"%s\\n\"\n"
                "        CARRAY_EMBED_GLOBAL CARRAY_EMBED_PREFIX \"%s\\n\"\n        ",
                label.c_str(), label.c_str());
    }
    fprintf(output, "CARRAY_EMBED_PREFIX \"%s:\\n\");\n", label.c_str());
}

// `count` numbers that `value` gives as lines of the assembler's `directive`, each line a
// statement of its own, short enough for a C89 compiler; written as they are made, since a
// large table's index holds millions.
template <typename Value>
void write_assembled_numbers(FILE *output, const char *directive, size_t count,
                             const Value &value) {
    std::string text;
    size_t line = 0;
    for (size_t i = 0; i < count; ++i) {
        if (line == 0) {
            text += "__asm__(\"\\t";
            text += directive;
            text += ' ';
            line = text.size();
        } else {
            text += ',';
        }
        append_number(&text, value(i));
        if (text.size() - line > 400 || i + 1 == count) {
            text += "\\n\");\n";
            line = 0;
            if (text.size() > 65536) {
                fputs(text.c_str(), output);
                text.clear();
            }
        }
    }
    fputs(text.c_str(), output);
}

// The bytes of `strings` as the assembler's .ascii lines, a statement each.
void write_assembled_strings(FILE *output, const std::string &strings) {
    std::string text;
    for (size_t at = 0; at < strings.size(); at += 64) {
        text += "__asm__(\"\\t.ascii \\\"";
        text += assembler_string_in_c(strings.substr(at, 64));
        text += "\\\"\\n\");\n";
        if (text.size() > 65536) {
            fputs(text.c_str(), output);
            text.clear();
        }
    }
    fputs(text.c_str(), output);
}

// The index by the assembler, which the compiler passes on as it is: the strings, numbers and
// records of a large table cost it a fraction of what C's initializers do.
void write_assembled_index(FILE *output, const std::string &name, const index_data &data,
                           bool apart) {
    const std::string stem = "carray_" + name;
    write_named(output, assembled_index_sections, name);
    fputs("__asm__(CARRAY_EMBED_INDEX);\n", output);
    write_index_label(output, stem + "_strings", apart);
    write_assembled_strings(output, data.strings);
    fputs("__asm__(\"\\t.balign 4\\n\");\n", output);
    write_index_label(output, stem + "_names", false);
    write_assembled_numbers(output, ".long", data.names.size(),
                            [&](size_t i) { return data.names[i]; });
    write_index_label(output, stem + "_slots", apart);
    write_assembled_numbers(output, ".long", 2 * data.index.slots.size(),
                            [&](size_t i) { return slot_word(data, i); });
    write_index_label(output, stem + "_pilots", apart);
    write_assembled_numbers(output, ".short", data.index.pilots.size(),
                            [&](size_t i) { return data.index.pilots[i]; });
    fputs("__asm__(CARRAY_EMBED_INDEX_END CARRAY_EMBED_RELOCATED \"\\t.balign 8\\n\");\n", output);
    write_index_label(output, stem + "_bases", false);
    for (const std::string &base : data.bases) {
        fprintf(output, "__asm__(CARRAY_EMBED_WORD %s \"\\n\");\n",
                base.empty() ? "\"0\"" : ("CARRAY_EMBED_PREFIX \"" + base + "\"").c_str());
    }
    write_assembled_numbers(output, ".long", 4 * data.codings.size(),
                            [&](size_t i) { return data.codings[i / 4][i % 4]; });
    fputs("__asm__(", output);
    for (const char *field : {"strings", "bases", "names"}) {
        fprintf(output, "CARRAY_EMBED_WORD CARRAY_EMBED_PREFIX \"%s_%s\\n\"\n        ",
                stem.c_str(), field);
    }
    fprintf(output, "\"\\t.long %zu,%zu\\n\");\n", data.files.size() - 1, data.codings.size());
    write_index_label(output, stem + "_records", false);
    write_assembled_numbers(output, ".long", 7 * data.files.size(),
                            [&](size_t i) { return data.files[i / 7][i % 7]; });
    fputs("__asm__(CARRAY_EMBED_INDEX_END);\n", output);
    write_named(output, R"(extern const unsigned char carray_@_strings[] CARRAY_EMBED_LOCAL;
extern const carray_u32 carray_@_slots[] CARRAY_EMBED_LOCAL;
extern const unsigned short carray_@_pilots[] CARRAY_EMBED_LOCAL;
extern const struct carray_file carray_@_records[] CARRAY_EMBED_LOCAL;
/* The records are the assembler's words: the structures must be words alone. */
typedef char carray_@_words[sizeof(struct carray_variant) == 16 && sizeof(struct carray_file) == 28 &&
                                    sizeof(struct carray_table) == 3 * sizeof(void *) + 8 &&
                                    sizeof(carray_u32) == 4 && sizeof(unsigned short) == 2
                                ? 1
                                : -1];
const struct carray_file *const @_files = carray_@_records;
)",
                name);
}

// The numbers the lookup takes: the seed, how far the bucket's hash is shifted, the index's
// bits in a slot, the number of slots (0 where the lookups search the sorted paths), the number
// of the strings' bytes.
void write_hashing(FILE *output, const std::string &name, const index_data &data, bool apart) {
    write_c_array(output, "const carray_u32 carray_" + name + "_hashing", apart);
    fprintf(output, "%uU, %uU, %uU, %zuU, %zuU};\n", data.index.seed, 32 - data.index.bucket_bits,
            data.index.index_bits, data.hashed ? data.index.slots.size() : 0, data.strings.size());
}

} // namespace

size_t table_part_of(const std::string &path, size_t parts) {
    // FNV-1a over the path's bytes: the same on every host.
    unsigned long long hash = 14695981039346656037ULL;
    for (const char c : path) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return static_cast<size_t>(hash % parts);
}

std::string table_part_stem(const std::string &name, size_t part, size_t parts) {
    return parts == 1 ? name : name + "_part" + std::to_string(part);
}

bool write_file_table_index(FILE *output, const std::string &name, const table_files &table,
                            const std::vector<file_contents> &contents, const table_places &places,
                            table_route route, bool lookups_apart, bool from_disk,
                            std::string *note, std::vector<std::string> *faults) {
    if (table.files.size() > most_table_files) {
        faults->push_back("table " + name + " has " + std::to_string(table.files.size()) +
                          " files, more than the " + std::to_string(most_table_files) +
                          " that a table holds");
        return false;
    }
    index_data data;
    if (!gather_index(name, table, contents, places, &data, faults)) {
        return false;
    }
    std::vector<std::string> paths;
    for (const table_file &file : table.files) {
        paths.push_back(file.path);
    }
    // Paths made to hash alike under every seed tried still make a table: its lookups search
    // the sorted paths.
    data.hashed = make_path_index(paths, 0, 10, &data.index);
    if (!data.hashed) {
        make_path_index({}, 0, 10, &data.index);
        *note = "the paths of table " + name +
                " hash alike under every seed tried, as if made to: its lookups search the "
                "sorted paths, in a time that grows with their number's logarithm";
    }
    write_local_macro(output);
    for (size_t part = 0; part < places.bases.size() && places.bases.size() > 1; ++part) {
        if (!places.bases[part].empty() && route != assembled_table) {
            fprintf(output, "extern const unsigned char %s[] CARRAY_EMBED_LOCAL;\n",
                    places.bases[part].c_str());
        }
    }
    fprintf(output, "\nconst int %s_from_disk = %d;\nconst size_t %s_count = %zu;\n", name.c_str(),
            from_disk ? 1 : 0, name.c_str(), table.files.size());
    if (route == assembled_table) {
        write_assembled_index(output, name, data, lookups_apart);
    } else {
        write_c_index(output, name, data, lookups_apart);
    }
    write_hashing(output, name, data, lookups_apart);
    fputs("\n", output);
    return true;
}
