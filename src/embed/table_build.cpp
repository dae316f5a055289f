// A table's build, for carray-embed --files: its items, the walk of its folders, and its
// header, sources, objects and depfiles, written together.
#include "table_build.h"

#include "coff_object.h"
#include "content_codings.h"
#include "data_file.h"
#include "file_table_sources.h"
#include "generated_files.h"
#include "platform.h"
#include "run_faults.h"
#include "run_progress.h"
#include "table_contents.h"
#include "table_inputs.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The items of a table: the command line's files, named by their paths below the base
// directory, and those of the list file, which carry their names. A table of nothing is a
// mistake in what was given, not a table.
int table_items(const embed_request &request, std::vector<table_item> *items) {
    std::string fault;
    if (!check_base_directory(request.base_dir, &fault)) {
        return fail_with(fault);
    }
    for (const std::string &file : request.files) {
        table_item item;
        if (!resolve_table_item(file, request.base_dir, &item, &fault)) {
            return fail_with(fault);
        }
        items->push_back(item);
    }
    if (!request.list_file.empty() && !read_table_list(request.list_file, items, &fault)) {
        return fail_with(fault);
    }
    // Given nothing to embed, the base is the folder: `--files web out site` is site/'s files.
    if (request.files.empty() && request.list_file.empty()) {
        table_item item;
        if (!resolve_table_item(request.base_dir, request.base_dir, &item, &fault)) {
            return fail_with(fault);
        }
        items->push_back(item);
    }
    // The header's run reads no file, so only the source's needs them.
    if (items->empty() && request.source) {
        return fail("table %s has no file or directory to embed: its list file names none",
                    request.array_name.c_str());
    }
    return 0;
}

// Where the table's codings are kept from run to run: in the output folder, which no walk
// reads, beside the table's lock, which the run holds while it reads and writes them.
std::string coding_cache(const embed_request &request) {
    return request.output_dir + "/." + request.array_name + ".carray-embed-cache";
}

// The codings made before, from --codings-list: pairs of a file's path, as given, and the stem
// of its codings' files, read as a list file is. False, with the reader's fault.
bool read_coding_stems(const std::string &list_file, content_rules *rules, std::string *fault) {
    std::vector<table_item> pairs;
    if (!read_table_list(list_file, &pairs, fault)) {
        return false;
    }
    for (const table_item &pair : pairs) {
        rules->coding_stems[pair.file] = pair.path;
    }
    return true;
}

// Whether each part's files go into a depfile of the part's own, beside the depfile, so that
// no build tool reads one depfile of every file: Ninja takes time in the square of a depfile's
// length.
bool has_part_depfiles(const embed_request &request) {
    return request.source && request.parts > 1 && !request.depfile.empty() &&
           !request.part_depfiles.empty();
}

// The table's outputs as this run names them, each when asked for: the header, the source,
// the object on the coff route and the depfile, then, where the table has parts, the lookups'
// source, each part's source and object, and each part's depfile.
std::vector<std::string> table_outputs(const embed_request &request) {
    const std::string base = request.output_dir + "/" + request.array_name;
    const bool object = request.source && !request.coff_machine.empty();
    const bool lookups = request.source && request.parts > 1;
    std::vector<std::string> outputs = {
        request.header ? base + ".h" : "", request.source ? base + "." + request.source_suffix : "",
        object && request.parts == 1 ? base + ".obj" : "", request.depfile,
        lookups ? request.output_dir + "/" + table_lookups_file_name(request.array_name) + "." +
                      request.source_suffix
                : ""};
    for (size_t part = 0; part < request.parts && request.parts > 1; ++part) {
        const std::string part_base =
            request.output_dir + "/" + table_part_file_name(request.array_name, part);
        outputs.push_back(request.source ? part_base + "." + request.source_suffix : "");
        outputs.push_back(object ? part_base + ".obj" : "");
    }
    for (size_t part = 0; part < request.parts && has_part_depfiles(request); ++part) {
        outputs.push_back(request.part_depfiles + std::to_string(part) + ".d");
    }
    return outputs;
}

// Where each output of table_outputs goes.
enum table_stream {
    header_stream,
    source_stream,
    object_stream,
    depfile_stream,
    lookups_stream,
    part_streams
};

// The table's parts' files in the table's order, dealt by path.
std::vector<std::vector<size_t>> table_part_members(const table_files &table, size_t parts) {
    std::vector<std::vector<size_t>> members(parts);
    for (size_t i = 0; i < table.files.size(); ++i) {
        members[table_part_of(table.files[i].path, parts)].push_back(i);
    }
    return members;
}

// Resolves, once, the walked folders, where most files that the assembler opens lie, for each
// part, written at once, to start from; a part resolves any other folder for itself.
resolved_directories resolve_walked_folders(const table_files &table) {
    resolved_directories resolved;
    for (const std::string &directory : table.directories) {
        std::string absolute;
        bool too_long = false;
        absolute_path(directory + "/.", &absolute, &resolved, &too_long);
    }
    return resolved;
}

// One part's bytes and metadata, into its own source (and object on the coff route) or, for a
// table in one part, the table's own source; what stops it goes into `faults`.
void write_table_part(const std::vector<FILE *> &streams, const embed_request &request,
                      const std::vector<file_contents> &contents,
                      const std::vector<size_t> &members, size_t part, table_route route,
                      coff_machine machine, resolved_directories resolved,
                      std::vector<std::string> *faults) {
    const size_t parts = request.parts;
    FILE *part_source = parts == 1 ? streams[source_stream] : streams[part_streams + 2 * part];
    FILE *part_object = parts == 1 ? streams[object_stream] : streams[part_streams + 2 * part + 1];
    const std::string stem = table_part_stem(request.array_name, part, parts);
    std::vector<file_contents> part_contents;
    part_contents.reserve(members.size());
    for (const size_t i : members) {
        part_contents.push_back(contents[i]);
    }
    if (route == object_table && !write_file_table_object(part_object, stem, part_contents, machine,
                                                          request.alignment, faults)) {
        return;
    }
    if (parts > 1) {
        begin_file_table_source(part_source, request.array_name);
    }
    if (!write_file_table_part(part_source, stem, part_contents, route, request.alignment,
                               parts > 1, request.hermetic, &resolved, faults)) {
        return;
    }
    if (parts > 1) {
        end_file_table_source(part_source);
    }
}

// What writing a table's parts takes and gives: the parts written while files are read, and the
// rest after, then the index, which refers to them all.
struct table_part_writing {
    table_route route = text_table;
    coff_machine machine = coff_x64;
    std::vector<std::vector<size_t>> members;
    resolved_directories resolved;
    std::vector<std::vector<std::string>> faults;
    std::vector<char> written;
};

// Begins the table's own source, which a table in one part writes its part into.
table_part_writing begin_table_parts(const std::vector<FILE *> &streams,
                                     const embed_request &request, const table_files &table) {
    table_part_writing writing;
    writing.route = request.assembly ? assembled_table : text_table;
    if (!request.coff_machine.empty()) {
        find_coff_machine(request.coff_machine, &writing.machine);
        writing.route = object_table;
    }
    begin_file_table_source(streams[source_stream], request.array_name);
    writing.members = table_part_members(table, request.parts);
    if (writing.route == assembled_table && !request.hermetic) {
        writing.resolved = resolve_walked_folders(table);
    }
    writing.faults.resize(request.parts);
    writing.written.assign(request.parts, 0);
    return writing;
}

// Each part not yet written whose files' contents are all `complete`, at once over the cores,
// each to its own files.
void write_complete_parts(const std::vector<FILE *> &streams, const embed_request &request,
                          const std::vector<file_contents> &contents,
                          const std::vector<char> &complete, table_part_writing *writing) {
    std::vector<size_t> ready;
    for (size_t part = 0; part < request.parts; ++part) {
        const std::vector<size_t> &members = writing->members[part];
        if (!writing->written[part] &&
            std::all_of(members.begin(), members.end(), [&](size_t i) { return complete[i]; })) {
            ready.push_back(part);
            writing->written[part] = 1;
        }
    }
    run_in_parallel(ready.size(), [&](size_t k) {
        const size_t part = ready[k];
        write_table_part(streams, request, contents, writing->members[part], part, writing->route,
                         writing->machine, writing->resolved, &writing->faults[part]);
    });
}

// The index, which refers to every part, and the lookups, written while the last parts are
// where they have sources of their own: they take the files' contents alone. A fault is the first
// failing part's, as when the parts are written in turn, else the index's.
bool write_last_parts_and_index(const std::vector<FILE *> &streams, const embed_request &request,
                                const table_files &table,
                                const std::vector<file_contents> &contents,
                                table_part_writing *writing, std::vector<std::string> *faults) {
    const size_t parts = request.parts;
    const std::string &name = request.array_name;
    FILE *source = streams[source_stream];
    std::vector<std::string> index_faults;
    std::string note;
    bool indexed = false;
    const auto write_parts = [&]() {
        write_complete_parts(streams, request, contents, std::vector<char>(table.files.size(), 1),
                             writing);
    };
    const auto write_index = [&]() {
        table_places places;
        indexed = place_table_files(name, contents, writing->members, writing->route,
                                    request.alignment, &places, &index_faults) &&
                  write_file_table_index(source, name, table, contents, places, writing->route,
                                         parts > 1, false, &note, &index_faults);
    };
    // A table in one part has its part in the index's own source, before the index.
    if (parts == 1) {
        write_parts();
        write_index();
    } else {
        run_in_parallel(2, [&](size_t task) { task == 0 ? write_parts() : write_index(); });
    }
    for (size_t part = 0; part < parts; ++part) {
        const std::vector<std::string> &part_faults = writing->faults[part];
        if (!part_faults.empty()) {
            faults->insert(faults->end(), part_faults.begin(), part_faults.end());
            return false;
        }
    }
    if (!indexed) {
        faults->insert(faults->end(), index_faults.begin(), index_faults.end());
        return false;
    }
    if (!note.empty()) {
        fprintf(stderr, "%s: %s\n", program_name(), note.c_str());
    }
    // The lookups never change with the files: a table in parts compiles them once.
    FILE *lookups = parts == 1 ? source : streams[lookups_stream];
    if (parts > 1) {
        end_file_table_source(source);
        begin_file_table_source(lookups, name);
    }
    write_file_table_lookups(lookups, name, parts > 1);
    end_file_table_source(lookups);
    return true;
}

// A table read from disk: all in the table's own source, with its other sources and objects,
// which the build tool expects, holding nothing, so that a build can switch between the modes.
bool write_table_from_disk(const std::vector<FILE *> &streams, const embed_request &request,
                           const table_files &table, const media_type_overrides &media_types,
                           std::vector<std::string> *faults) {
    const disk_table_rules rules = {request.base_dir, request.follow_links, request.alignment,
                                    media_types};
    if (!write_file_table_from_disk(streams[source_stream], request.array_name, table, rules,
                                    faults)) {
        return false;
    }
    coff_machine machine = coff_x64;
    find_coff_machine(request.coff_machine, &machine);
    std::vector<FILE *> empty_sources, empty_objects;
    if (request.parts == 1) {
        empty_objects.push_back(streams[object_stream]);
    } else {
        empty_sources.push_back(streams[lookups_stream]);
    }
    for (size_t part = 0; part < request.parts && request.parts > 1; ++part) {
        empty_sources.push_back(streams[part_streams + 2 * part]);
        empty_objects.push_back(streams[part_streams + 2 * part + 1]);
    }
    for (FILE *source : empty_sources) {
        begin_file_table_source(source, request.array_name);
        end_file_table_source(source);
    }
    for (size_t k = 0; k < empty_objects.size(); ++k) {
        if (empty_objects[k] != nullptr &&
            !write_file_table_object(empty_objects[k],
                                     table_part_stem(request.array_name, k, request.parts), {},
                                     machine, request.alignment, faults)) {
            return false;
        }
    }
    return true;
}

// The codings (--compress) and media types (--mime-type) into `rules`; false, with `fault`
// saying why, at one that is refused.
bool take_content_options(const embed_request &request, content_rules *rules, std::string *fault) {
    if (!request.compress.empty() &&
        !parse_codings(request.compress, "--compress", &rules->codings, fault)) {
        return false;
    }
    for (const std::string &given : request.media_types) {
        if (!add_media_type(given, &rules->media_types, fault)) {
            return false;
        }
    }
    return true;
}

// The table's sources, and its objects on the coff route, with each file's contents read
// first, or lookups that read them at run time; `meanwhile`, which reads no file's contents, is
// called while files are read, or else before any is.
int write_table_data(const std::vector<FILE *> &streams, const embed_request &request,
                     const table_files &table, const std::function<void()> &meanwhile) {
    std::vector<std::string> faults;
    content_rules rules;
    std::string fault;
    if (!take_content_options(request, &rules, &fault)) {
        return fail_with(fault);
    }
    if (request.from_disk) {
        meanwhile();
        return write_table_from_disk(streams, request, table, rules.media_types, &faults)
                   ? 0
                   : fail_with_all(faults);
    }
    if (!request.codings_list.empty() && !read_coding_stems(request.codings_list, &rules, &fault)) {
        return fail_with(fault);
    }
    rules.hermetic = request.hermetic;
    rules.cache_dir = request.hermetic ? "" : coding_cache(request);
    rules.version = CARRAY_VERSION;
    std::vector<file_contents> contents;
    table_part_writing writing = begin_table_parts(streams, request, table);
    // The parts whose files the cache vouches for are written while the others are read.
    const auto write_meanwhile = [&](const std::vector<char> &complete) {
        run_in_parallel(2, [&](size_t task) {
            task == 0 ? write_complete_parts(streams, request, contents, complete, &writing)
                      : meanwhile();
        });
    };
    std::string note;
    // The reporter ends before anything else is written on standard error, whatever the read's
    // outcome.
    progress_report progress;
    if (request.progress) {
        rules.counts = &progress.counts;
        begin_progress(&progress, program_name(), request.array_name, table);
    }
    const bool read = read_table_contents(table, rules, write_meanwhile, &contents, &note, &faults);
    end_progress(&progress);
    if (!note.empty()) {
        fprintf(stderr, "%s: %s\n", program_name(), note.c_str());
    }
    if (!read) {
        return fail_with_all(faults);
    }
    return write_last_parts_and_index(streams, request, table, contents, &writing, &faults)
               ? 0
               : fail_with_all(faults);
}

// The folder of the links that stand in the depfile for names no build tool reads back.
std::string depfile_links(const embed_request &request) {
    return request.depfile + ".links";
}

// The depfile: the files and folders read, as `depended` names them, or, where each part has
// a depfile of its own, the folders alone, so that a file that comes or goes runs the step, and
// each part's files in its own, whose target is the part's stamp.
void write_depfiles(const std::vector<FILE *> &streams, const embed_request &request,
                    const table_files &table, const std::vector<std::string> &depended,
                    const std::string &source) {
    const std::string target = request.depfile_target.empty() ? source : request.depfile_target;
    const size_t files = table.files.size();
    // Read from disk, an edit needs no run: only a file that comes or goes does.
    const std::vector<std::string> folders(depended.begin() + files, depended.end());
    if (!has_part_depfiles(request)) {
        write_depfile(streams[depfile_stream], target, request.from_disk ? folders : depended);
        return;
    }
    write_depfile(streams[depfile_stream], target, folders);
    const std::string stamps =
        request.part_depfile_target.empty() ? request.part_depfiles : request.part_depfile_target;
    const std::vector<std::vector<size_t>> members = table_part_members(table, request.parts);
    run_in_parallel(request.parts, [&](size_t part) {
        std::vector<std::string> paths;
        for (size_t k = 0; k < members[part].size() && !request.from_disk; ++k) {
            paths.push_back(depended[members[part][k]]);
        }
        write_depfile(streams[part_streams + 2 * request.parts + part],
                      stamps + std::to_string(part) + ".stamp", paths);
    });
}

// Writes the table's header and its source (one of them with --only), with the source its
// object on the coff route, and, when asked, the depfile, all written before any replaces its
// old text.
int write_table_files(const embed_request &request, const table_files &table) {
    std::string fault;
    if (request.hermetic ? !begin_unlocked_generated_files(request.output_dir, &fault)
                         : !lock_generated_files(request.output_dir, request.array_name,
                                                 request.depfile, request.part_depfiles, &fault)) {
        return fail_with(fault);
    }
    // The depfile's links are made, and those no path needs removed, in a folder of their own.
    if (!request.depfile.empty() &&
        !check_own_folder(depfile_links(request), "depfile directory", &fault)) {
        abandon_generated_files();
        return fail_with(fault);
    }
    const std::vector<std::string> outputs = table_outputs(request);
    std::vector<FILE *> streams(outputs.size(), nullptr);
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!outputs[i].empty() &&
            (streams[i] = begin_generated_file(outputs[i], &fault)) == nullptr) {
            abandon_generated_files();
            return fail_with(fault);
        }
    }
    FILE *header = streams[header_stream], *depfile = streams[depfile_stream];
    if (header != nullptr) {
        write_file_table_header(header, request.array_name);
    }
    // The depfiles name the files alone, not what they hold: they are written while the files
    // are read.
    bool depfiles_written = depfile == nullptr, depfiles_failed = false;
    std::string depfile_fault;
    const auto write_depfiles_once = [&]() {
        if (depfiles_written) {
            return;
        }
        depfiles_written = true;
        std::vector<std::string> depended;
        depfiles_failed = !depfile_paths(table, depfile_links(request), &depended, &depfile_fault);
        if (!depfiles_failed) {
            write_depfiles(streams, request, table, depended, outputs[source_stream]);
        }
    };
    if (streams[source_stream] != nullptr &&
        write_table_data(streams, request, table, write_depfiles_once) != 0) {
        abandon_generated_files();
        return 1;
    }
    write_depfiles_once();
    if (depfiles_failed) {
        abandon_generated_files();
        return fail_with(depfile_fault);
    }
    if (!finish_generated_files(&fault)) {
        return fail_with(fault);
    }
    return 0;
}

// How the table's folders are walked. A walk never takes what carray-embed itself writes, so a
// table walked from its own output folder's parent stays the same from run to run.
table_walk_rules table_walk(const embed_request &request) {
    std::string prefix = request.prefix;
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    table_walk_rules rules = {prefix,           request.includes,     request.excludes,
                              request.base_dir, request.follow_links, {request.output_dir},
                              request.depfile};
    if (!request.depfile.empty()) {
        rules.own_folders.push_back(depfile_links(request));
    }
    return rules;
}

// A path as a listing's field holds it: a backslash, a tab, a line feed and a carriage return
// escaped as `\\`, `\t`, `\n` and `\r`, so that every line of a listing is one entry whatever
// its names hold; every other byte as it is.
std::string listed_path(const std::string &path) {
    std::string listed;
    for (const char character : path) {
        const char *escape = character == '\\'   ? "\\\\"
                             : character == '\t' ? "\\t"
                             : character == '\n' ? "\\n"
                             : character == '\r' ? "\\r"
                                                 : nullptr;
        if (escape != nullptr) {
            listed += escape;
        } else {
            listed += character;
        }
    }
    return listed.empty() ? "." : listed;
}

// The codings that a file's stored bytes hold beside its own, smallest first, with commas
// between; `-` for none.
std::string listed_codings(const file_contents &contents) {
    std::string listed;
    for (size_t k = 1; k < contents.stored.size(); ++k) {
        listed += (listed.empty() ? "" : ",") + contents.stored[k].encoding;
    }
    return listed.empty() ? "-" : listed;
}

// Each file's size, from what the cache knows of it, or else from the file, opened as the build
// opens it; what stops one goes into `faults`, in the build's words.
std::vector<unsigned long long> listed_sizes(const table_files &table,
                                             const std::vector<file_contents> &known_contents,
                                             const std::vector<char> &known,
                                             std::vector<std::string> *faults) {
    std::vector<unsigned long long> sizes(table.files.size(), 0);
    for (size_t i = 0; i < table.files.size(); ++i) {
        if (known[i]) {
            sizes[i] = known_contents[i].stored[0].size;
            continue;
        }
        data_input data;
        std::string fault;
        if (!open_data(table.files[i].file, &data, &fault)) {
            faults->push_back(fault);
            continue;
        }
        sizes[i] = data.size;
        fclose(data.stream);
    }
    return sizes;
}

// The listing's lines: each file of the table, then each entry left out.
void print_listing(const table_files &table, const content_rules &rules,
                   const std::vector<file_contents> &known_contents, const std::vector<char> &known,
                   const std::vector<unsigned long long> &sizes, bool coded) {
    for (size_t i = 0; i < table.files.size(); ++i) {
        const table_file &file = table.files[i];
        const std::string codings = !coded     ? "-"
                                    : known[i] ? listed_codings(known_contents[i])
                                               : "?";
        printf("%s\t%llu\t%s\t%s\n", listed_path(file.path).c_str(), sizes[i],
               media_type_of(file.path, rules.media_types).c_str(), codings.c_str());
    }
    for (const left_out_file &left_out : table.left_out) {
        printf("-\t%s\t%s\n", listed_path(left_out.path).c_str(), left_out.reason.c_str());
    }
}

} // namespace

int embed_table(const embed_request &request) {
    std::vector<table_item> items;
    int status = table_items(request, &items);
    if (status != 0) {
        return status;
    }
    // The header's text depends on the name alone: it reads no file.
    table_files table;
    std::vector<std::string> faults;
    if (request.source && !collect_table_files(items, table_walk(request), &table, &faults)) {
        return fail_with_all(faults);
    }
    return write_table_files(request, table);
}

int list_table(const embed_request &request) {
    std::vector<table_item> items;
    int status = table_items(request, &items);
    if (status != 0) {
        return status;
    }
    table_files table;
    std::vector<std::string> faults;
    const bool walked = collect_table_files(items, table_walk(request), &table, &faults);
    content_rules rules;
    std::string fault;
    // The build's first message is the walk's, then the options' of the contents, then the files'.
    if (!take_content_options(request, &rules, &fault)) {
        return walked ? fail_with(fault) : fail_with_all(faults);
    }
    if (walked && !request.from_disk && !request.codings_list.empty() &&
        !read_coding_stems(request.codings_list, &rules, &fault)) {
        return fail_with(fault);
    }
    // A table read from disk stores no codings, and a hermetic build reads no cache.
    const bool coded = !rules.codings.empty() && !request.from_disk;
    rules.hermetic = request.hermetic;
    rules.cache_dir = coded ? coding_cache(request) : "";
    rules.version = CARRAY_VERSION;
    std::vector<file_contents> known_contents;
    std::vector<char> known;
    known_table_contents(table, rules, &known_contents, &known);
    // Where the walk failed, the build opens no file: its messages are the walk's alone.
    std::vector<std::string> file_faults;
    const std::vector<unsigned long long> sizes =
        listed_sizes(table, known_contents, known, &file_faults);
    if (walked) {
        faults = file_faults;
    }
    print_listing(table, rules, known_contents, known, sizes, coded);
    fflush(stdout);
    return faults.empty() ? 0 : fail_with_all(faults);
}
