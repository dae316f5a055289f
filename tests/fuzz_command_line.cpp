// carray-embed's command line: any arguments are parsed or refused, never half-taken. A command
// line that is taken says the same when written again in its one plain spelling, options
// first, then `--` and the positional arguments.
#include "embed_command_line.h"
#include "fuzz_support.h"

namespace {

// Builds the arguments from the parsed fields alone, so what the parser stored must be enough to
// state the request again. A field at its default adds nothing, which means the defaults tested
// here have to match those the parser leaves in a fresh embed_request, or same_request fails. A
// new option needs a line here and one in same_request.
std::vector<std::string> plain_spelling(const embed_request &request) {
    std::vector<std::string> arguments = {"carray-embed"};
    // An empty value stands for an option that wasn't given, so neither the option nor its value
    // is added.
    auto add = [&arguments](const char *option, const std::string &value) {
        if (!value.empty()) {
            arguments.insert(arguments.end(), {option, value});
        }
    };
    auto flag = [&arguments](const char *option, bool given) {
        if (given) {
            arguments.push_back(option);
        }
    };
    flag("--files", request.table);
    flag("--asm", request.assembly);
    add("--coff", request.coff_machine);
    // The alignment goes back as text, from alignment_given; same_request compares the number in
    // alignment too, so the text must parse to the same number again.
    add("--align", request.alignment_given);
    flag("--const", request.constant);
    flag("--nul", request.zero_terminated);
    add("--visibility", request.visibility == "default" ? "" : request.visibility);
    flag("--cxx", request.source_suffix == "cpp");
    // Equal flags, as when both files are wanted, need no --only. Where they differ, header
    // decides: true with source false gives "--only header", the reverse gives "--only source".
    add("--only", request.header == request.source ? "" : request.header ? "header" : "source");
    add("--prefix", request.prefix);
    // Repeatable options skip `add`, so each element is written, even an empty one, in the order
    // it is held: excludes of "a" and "b" give --exclude a --exclude b.
    for (const std::string &glob : request.excludes) {
        arguments.insert(arguments.end(), {"--exclude", glob});
    }
    for (const std::string &glob : request.includes) {
        arguments.insert(arguments.end(), {"--include", glob});
    }
    add("--compress", request.compress);
    for (const std::string &type : request.media_types) {
        arguments.insert(arguments.end(), {"--mime-type", type});
    }
    // One part is left unsaid; 3 gives "--parts 3".
    add("--parts", request.parts == 1 ? "" : std::to_string(request.parts));
    add("--list", request.list_file);
    add("--depfile", request.depfile);
    add("--depfile-target", request.depfile_target);
    add("--part-depfiles", request.part_depfiles);
    add("--part-depfile-target", request.part_depfile_target);
    flag("--follow-links", request.follow_links);
    flag("--from-disk", request.from_disk);
    flag("--hermetic", request.hermetic);
    flag("--print-table", request.print_table);
    add("--codings-list", request.codings_list);
    arguments.push_back("--");
    // The two forms order their positional arguments differently: a table begins with its array
    // name and ends with any number of files, while an array begins with its data file and takes
    // exactly three.
    if (request.table) {
        arguments.insert(arguments.end(),
                         {request.array_name, request.output_dir, request.base_dir});
        arguments.insert(arguments.end(), request.files.begin(), request.files.end());
    } else {
        arguments.insert(arguments.end(),
                         {request.data_file, request.array_name, request.output_dir});
    }
    return arguments;
}

bool same_request(const embed_request &a, const embed_request &b) {
    return a.assembly == b.assembly && a.coff_machine == b.coff_machine &&
           a.alignment_given == b.alignment_given && a.alignment == b.alignment &&
           a.constant == b.constant && a.zero_terminated == b.zero_terminated &&
           a.visibility == b.visibility && a.source_suffix == b.source_suffix &&
           a.header == b.header && a.source == b.source && a.data_file == b.data_file &&
           a.array_name == b.array_name && a.output_dir == b.output_dir && a.table == b.table &&
           a.prefix == b.prefix && a.excludes == b.excludes && a.includes == b.includes &&
           a.compress == b.compress && a.media_types == b.media_types &&
           a.list_file == b.list_file && a.depfile == b.depfile &&
           a.depfile_target == b.depfile_target && a.follow_links == b.follow_links &&
           a.from_disk == b.from_disk && a.base_dir == b.base_dir && a.files == b.files &&
           a.parts == b.parts && a.part_depfiles == b.part_depfiles &&
           a.part_depfile_target == b.part_depfile_target && a.hermetic == b.hermetic &&
           a.codings_list == b.codings_list && a.print_table == b.print_table;
}

// Takes the arguments by value because the parser gets pointers to writable characters: it works
// on this call's own copy, which lives until the return. `&argument[0]` is valid for an empty
// argument as well, where it points at the terminating zero.
parse_result parse(std::vector<std::string> arguments, embed_request *request) {
    std::vector<char *> pointers;
    for (std::string &argument : arguments) {
        pointers.push_back(&argument[0]);
    }
    // Ends the list with a null pointer as main's argv does; the count passed below leaves it out.
    pointers.push_back(nullptr);
    std::string fault;
    const parse_result result = parse_embed_command_line(static_cast<int>(arguments.size()),
                                                         pointers.data(), request, &fault);
    fuzz_check(result == parsed || result == name_fault_asked || result == help_asked ||
                   result == version_asked || result == print_mk_asked ||
                   result == print_route_asked || result == encode_asked || !fault.empty(),
               "a refusal says why");
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> arguments = fuzz_fields(data, size, '\0', 24);
    // The program's name takes index 0, as in a real argv, so the fuzzer's fields start at index
    // 1.
    arguments.insert(arguments.begin(), "carray-embed");
    embed_request request;
    const parse_result result = parse(arguments, &request);
    if (result == encode_asked) {
        // One file's codings, whatever else the line held: a hermetic run with its three parts.
        fuzz_check(request.hermetic && !request.output_dir.empty(), "--encode is taken whole");
    }
    if (result != parsed) {
        return 0;
    }
    std::string fault;
    // Parsing alone doesn't settle whether the values are acceptable, so the rules below are
    // asserted only for a request that passes this second step too.
    if (check_embed_request(request, &fault) != request_taken) {
        fuzz_check(!fault.empty(), "a refused value says why");
        return 0;
    }
    fuzz_check(request.table || request.files.empty(), "an array has no files");
    // Each of these checks is an implication written as "not A, or B": a target with an empty
    // depfile makes both sides false and stops the run.
    fuzz_check(request.depfile_target.empty() || !request.depfile.empty(),
               "--depfile-target comes with --depfile");
    fuzz_check(!request.table || (!request.constant && !request.zero_terminated &&
                                  request.visibility == "default"),
               "a table takes no option of an array's");
    fuzz_check(request.table || !request.print_table, "only a table is listed");
    fuzz_check(request.table || (request.prefix.empty() && request.excludes.empty() &&
                                 request.list_file.empty() && request.depfile.empty() &&
                                 !request.follow_links && !request.from_disk),
               "an array takes no option of a table's");
    // A fresh request, so that a field the plain spelling fails to carry shows up as a difference
    // instead of keeping its value from the first parse.
    embed_request again;
    fuzz_check(parse(plain_spelling(request), &again) == parsed, "the plain spelling is taken");
    fuzz_check(same_request(request, again), "the plain spelling says the same");
    return 0;
}
