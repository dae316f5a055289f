/*
 * Turns argv into an embed_request and a parse_result that tells main what to do next. The forms
 * that stand alone (--name-fault, --print-route, --encode) are recognised first; otherwise options
 * are read from left to right into the request, checked against one another, and only then are the
 * positional arguments taken. An index passed by pointer moves through argv, and a reader leaves
 * it on the last word it used. Failures travel as false or an enum value, with the message in
 * `fault`. check_embed_request judges values such as the name and the alignment afterwards, on a
 * request already parsed.
 */
#include "embed_command_line.h"
#include "array_name_rules.h"
#include "closest_word.h"
#include "generated_files.h"
#include "platform.h"

#include <algorithm>
#include <cstring>

namespace {

// Feeds only the spelling hint for an unknown option. What is accepted is decided by the chain in
// take_option, so a word added here doesn't become an option.
const std::vector<std::string> &known_options() {
    static const std::vector<std::string> options = {
        "--asm",          "--coff",           "--const",       "--nul",
        "--cxx",          "--align",          "--visibility",  "--only",
        "--files",        "--prefix",         "--exclude",     "--list",
        "--depfile",      "--depfile-target", "--help",        "--version",
        "--follow-links", "--include",        "--compress",    "--mime-type",
        "--parts",        "--print-mk",       "--hermetic",    "--codings-list",
        "--encode",       "--print-route",    "--print-table", "--no-progress"};
    return options;
}

// Gives a tail for a message, or "" when closest_word finds nothing, so callers append it without
// a test.
std::string did_you_mean(const std::string &given, const std::vector<std::string> &words) {
    const std::string closest = closest_word(given, words);
    return closest.empty() ? "" : "; did you mean " + closest + "?";
}

// Takes the value of the option at `*index`; false, naming the option, when none follows it.
bool take_value(int argc, char **argv, int *index, std::string *value, std::string *fault) {
    // Only the end of argv counts as a missing value. A next word that begins with a dash is still
    // taken: `--prefix --list` sets the prefix to "--list".
    if (*index + 1 >= argc) {
        *fault = std::string("option ") + argv[*index] + " needs a value";
        return false;
    }
    *value = argv[++*index];
    // The index now rests on the value, not past it, because the caller's loop adds one more: for
    // `--align 16` at 1 and 2, it goes from 1 to 2 here and to 3 in the loop.
    return true;
}

bool take_only(int argc, char **argv, int *index, embed_request *request, std::string *fault) {
    std::string only;
    if (!take_value(argc, argv, index, &only, fault)) {
        return false;
    }
    if (only != "header" && only != "source") {
        *fault = "--only takes header or source, not '" + only + "'" +
                 did_you_mean(only, {"header", "source"});
        return false;
    }
    // Both flags are set, not just one cleared, so that the last --only wins: after `--only header
    // --only source`, header is false and source is true.
    request->header = only == "header";
    request->source = only == "source";
    return true;
}

bool take_parts(int argc, char **argv, int *index, embed_request *request, std::string *fault) {
    std::string parts;
    if (!take_value(argc, argv, index, &parts, fault)) {
        return false;
    }
    // std::stoul throws on text without digits and on overflow, so it is reached only with one to
    // three decimal digits. "007" passes as 7, while "-1", "2x" and "1000" don't.
    const bool digits = !parts.empty() && parts.size() <= 3 &&
                        parts.find_first_not_of("0123456789") == std::string::npos;
    // 0 stands for text that isn't such a number, and the range test below refuses it with the
    // same message as a number out of range.
    request->parts = digits ? std::stoul(parts) : 0;
    if (request->parts < 1 || request->parts > most_table_parts) {
        *fault = "--parts takes a number from 1 to " + std::to_string(most_table_parts) +
                 ", not '" + parts + "'";
        return false;
    }
    return true;
}

// The power of two from 1 to 4096 that `text` spells in plain decimal, or 0.
unsigned power_of_two_up_to_4096(const std::string &text) {
    // Comparing text with each candidate's decimal form, rather than parsing it, refuses "016",
    // "+16" and "16 " along with 24, and leaves nothing to overflow.
    for (unsigned alignment = 1; alignment <= 4096; alignment *= 2) {
        if (text == std::to_string(alignment)) {
            return alignment;
        }
    }
    return 0;
}

// One option at `*index`, moving past its value; false, with `fault` saying why, at bad usage.
bool take_option(int argc, char **argv, int *index, embed_request *request, std::string *fault) {
    const std::string option = argv[*index];
    if (option == "--asm") {
        request->assembly = true;
    } else if (option == "--const") {
        request->constant = true;
    } else if (option == "--nul") {
        request->zero_terminated = true;
    } else if (option == "--cxx") {
        request->source_suffix = "cpp";
    } else if (option == "--files") {
        request->table = true;
    } else if (option == "--follow-links") {
        request->follow_links = true;
    } else if (option == "--from-disk") {
        request->from_disk = true;
    } else if (option == "--hermetic") {
        request->hermetic = true;
    } else if (option == "--print-table") {
        request->print_table = true;
    } else if (option == "--no-progress") {
        request->progress = false;
    } else if (option == "--encode" || option == "--print-route") {
        *fault = option + (option == "--encode" ? " takes no option but --hermetic"
                                                : " comes alone, with one compiler");
        // --encode gets here only behind some option other than --hermetic, and --print-route only
        // when it isn't the first argument; parse_embed_command_line takes their proper forms
        // before its option loop.
        return false;
    } else if (option == "--codings-list") {
        return take_value(argc, argv, index, &request->codings_list, fault);
    } else if (option == "--coff") {
        return take_value(argc, argv, index, &request->coff_machine, fault);
    } else if (option == "--align") {
        if (!take_value(argc, argv, index, &request->alignment_given, fault)) {
            return false;
        }
        // A bad value isn't refused yet: `--align 24` leaves 0 here and "24" in alignment_given,
        // and check_embed_request makes the message from the pair.
        request->alignment = power_of_two_up_to_4096(request->alignment_given);
    } else if (option == "--visibility") {
        return take_value(argc, argv, index, &request->visibility, fault);
    } else if (option == "--prefix") {
        return take_value(argc, argv, index, &request->prefix, fault);
    } else if (option == "--exclude") {
        // The new element is added first so that take_value can write straight into it. If the
        // value is missing, an empty element stays behind, but the parse then ends in bad_usage.
        request->excludes.emplace_back();
        return take_value(argc, argv, index, &request->excludes.back(), fault);
    } else if (option == "--include") {
        request->includes.emplace_back();
        return take_value(argc, argv, index, &request->includes.back(), fault);
    } else if (option == "--compress") {
        return take_value(argc, argv, index, &request->compress, fault);
    } else if (option == "--mime-type") {
        request->media_types.emplace_back();
        return take_value(argc, argv, index, &request->media_types.back(), fault);
    } else if (option == "--list") {
        return take_value(argc, argv, index, &request->list_file, fault);
    } else if (option == "--depfile") {
        return take_value(argc, argv, index, &request->depfile, fault);
    } else if (option == "--depfile-target") {
        return take_value(argc, argv, index, &request->depfile_target, fault);
    } else if (option == "--part-depfiles") {
        return take_value(argc, argv, index, &request->part_depfiles, fault);
    } else if (option == "--part-depfile-target") {
        return take_value(argc, argv, index, &request->part_depfile_target, fault);
    } else if (option == "--only") {
        return take_only(argc, argv, index, request, fault);
    } else if (option == "--parts") {
        return take_parts(argc, argv, index, request, fault);
    } else {
        *fault = "unknown option '" + option + "'" + did_you_mean(option, known_options());
        return false;
    }
    return true;
}

// The first of the positional arguments that isn't there, as the usage names it.
std::string missing_positional(bool table, int given) {
    // `given` is the number of positional arguments present, so it is also the index of the first
    // one absent, and must be under 3. `--files t out` gives 2, hence "<base_dir>".
    static const char *const array_arguments[] = {"<data_file>", "<array_name>", "<output_dir>"};
    static const char *const table_arguments[] = {"<name>", "<output_dir>", "<base_dir>"};
    return std::string("missing argument ") + (table ? table_arguments : array_arguments)[given];
}

// The options of one mode only, which the other refuses rather than ignores.
const std::vector<std::string> array_only_options = {"--const", "--nul", "--visibility"};
// Options in neither list, such as --align, --only and --hermetic, go with both modes. Entries are
// matched by exact spelling against the words given.
const std::vector<std::string> table_only_options = {
    "--prefix",    "--exclude",        "--list",          "--depfile",
    "--include",   "--depfile-target", "--follow-links",  "--compress",
    "--mime-type", "--parts",          "--part-depfiles", "--part-depfile-target",
    "--from-disk", "--codings-list",   "--print-table"};

// The first option given that the mode doesn't take, or "".
std::string misplaced_option(const embed_request &request, const std::vector<std::string> &given) {
    // Depends on request.table being final, so it can be asked only once all the options are read.
    const std::vector<std::string> &refused =
        request.table ? array_only_options : table_only_options;
    for (const std::string &option : given) {
        if (std::find(refused.begin(), refused.end(), option) != refused.end()) {
            return option;
        }
    }
    return "";
}

// Takes the positional arguments from `index` on; false, with `fault` saying why, at one that
// is an option in the wrong place or one too many.
bool take_positionals(int argc, char **argv, int index, bool options_ended, embed_request *request,
                      std::string *fault) {
    // Starts at the first positional argument and covers a table's file names too, so a file whose
    // name begins with a dash needs `--` before the positional arguments. A lone "-" passes as a
    // name.
    for (int i = index; i < argc && !options_ended; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            *fault = std::string("option '") + argv[i] +
                     "' comes after the positional arguments: put it before them";
            return false;
        }
    }
    // Both layouts read three arguments without a test: the caller has already made sure that they
    // are there.
    if (request->table) {
        request->array_name = argv[index];
        request->output_dir = argv[index + 1];
        request->base_dir = argv[index + 2];
        // With no files named, the two pointers are equal and the list is left empty.
        request->files.assign(argv + index + 3, argv + argc);
        return true;
    }
    // A fourth argument, the carray that the text route once ran, is still taken, and ignored.
    if (argc - index > 4) {
        *fault = std::string("unexpected argument '") + argv[index + 4] + "'";
        return false;
    }
    request->data_file = argv[index];
    request->array_name = argv[index + 1];
    request->output_dir = argv[index + 2];
    return true;
}

// The options that --hermetic refuses: each names or reads absolute paths, or writes links.
std::string option_at_odds_with_hermetic(const embed_request &request) {
    // An empty string means the option wasn't given. Where several are at odds, the first in this
    // order is the one named.
    if (!request.depfile.empty()) {
        return "--depfile";
    }
    if (!request.part_depfiles.empty()) {
        return "--part-depfiles";
    }
    return request.from_disk ? "--from-disk" : "";
}

// [--hermetic] --encode <codings> [--] <data_file> <output_stem>: the one form that writes one
// file's codings, which is always hermetic. `--` lets a data file's name begin with a dash.
parse_result parse_encode(int argc, char **argv, embed_request *request, std::string *fault) {
    std::vector<std::string> positional;
    bool options_ended = false;
    bool has_codings = false;
    bool taken = true;
    // Reads argv from the start with its own rules, apart from take_option. Here --hermetic may
    // stand anywhere before `--`, even after the positional arguments, and the loop stops at the
    // first word refused, so `taken` can't turn true again.
    for (int i = 1; i < argc && taken; ++i) {
        const std::string argument = argv[i];
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--encode" && !has_codings && i + 1 < argc) {
            request->encode_codings = argv[++i];
            has_codings = true;
        } else {
            // A second --encode, or one with no word after it, also ends up here and is refused.
            taken = argument == "--hermetic";
        }
    }
    if (!taken || !has_codings || positional.size() != 2) {
        *fault = "--encode takes <codings> <data_file> <output_stem>, and no option but "
                 "--hermetic";
        return bad_usage;
    }
    const std::string &stem = positional[1];
    // The coding's suffix is appended directly to the stem, so "out/" would give a file named only
    // by its suffix, such as "out/.br".
    if (stem.empty() || stem.back() == '/' || stem.back() == native_separator) {
        *fault = "--encode: output stem '" + stem +
                 "' names a folder, not a file's stem: give <folder>/<name>";
        return bad_usage;
    }
    request->hermetic = true;
    request->data_file = positional[0];
    // output_dir holds a stem in this form, not a folder: encode_one_file takes the folder from it
    // with folder_of.
    request->output_dir = positional[1];
    return encode_asked;
}

bool is_visibility(const std::string &text) {
    return text == "default" || text == "hidden" || text == "protected" || text == "internal";
}

} // namespace

// Expects a `request` with its default values, since options not given leave their fields
// untouched. After bad_usage or missing_argument the request may be partly filled, and only
// `fault` is of use.
parse_result parse_embed_command_line(int argc, char **argv, embed_request *request,
                                      std::string *fault) {
    // Recognised only as the first argument. The name is taken as it stands, even with a leading
    // dash, so that the name rules judge it and not the option parser.
    if (argc >= 2 && strcmp(argv[1], "--name-fault") == 0) {
        if (argc != 3) {
            *fault = "--name-fault takes one name";
            return bad_usage;
        }
        request->array_name = argv[2];
        return name_fault_asked;
    }
    if (argc >= 2 && strcmp(argv[1], "--print-route") == 0) {
        if (argc != 3) {
            *fault = "--print-route takes one compiler";
            return bad_usage;
        }
        request->compiler = argv[2];
        return print_route_asked;
    }
    // Looks past leading --hermetic words only. Stopping at any other option keeps a value from
    // being mistaken for the form, as in `--prefix --encode`.
    for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "--encode") == 0) {
            return parse_encode(argc, argv, request, fault);
        }
        if (strcmp(argv[i], "--hermetic") != 0) {
            break;
        }
    }
    int index = 1;
    bool options_ended = false;
    std::vector<std::string> given;
    // A lone "-" ends the options and counts as the first positional argument.
    for (; index < argc && argv[index][0] == '-' && argv[index][1] != '\0'; ++index) {
        if (strcmp(argv[index], "--") == 0) {
            // The break skips the loop's own increment, so `--` is stepped over here.
            ++index;
            options_ended = true;
            break;
        }
        // Answers at once, so later words go unchecked: `--help --bogus` gives the help, while
        // `--bogus --help` is bad usage.
        if (strcmp(argv[index], "--help") == 0) {
            return help_asked;
        }
        if (strcmp(argv[index], "--version") == 0) {
            return version_asked;
        }
        if (strcmp(argv[index], "--print-mk") == 0) {
            return print_mk_asked;
        }
        // Recorded before take_option moves the index, so `given` holds option words and not their
        // values; misplaced_option would otherwise trip over a value spelt like an option.
        given.push_back(argv[index]);
        if (!take_option(argc, argv, &index, request, fault)) {
            return bad_usage;
        }
    }
    // This check and those below wait for the end of the loop so that the order of options doesn't
    // matter: `--prefix p --files` is as good as `--files --prefix p`.
    const std::string misplaced = misplaced_option(*request, given);
    if (!misplaced.empty()) {
        *fault = "option " + misplaced +
                 (request->table ? " is for one array, not for --files"
                                 : " is for a table: it needs --files");
        return bad_usage;
    }
    if (!request->depfile_target.empty() && request->depfile.empty()) {
        *fault = "option --depfile-target needs --depfile";
        return bad_usage;
    }
    const std::string at_odds = request->hermetic ? option_at_odds_with_hermetic(*request) : "";
    if (!at_odds.empty()) {
        *fault = "--hermetic and " + at_odds +
                 " can't go together: a hermetic run names no absolute path and writes no link";
        return bad_usage;
    }
    if (!request->codings_list.empty() && request->compress.empty()) {
        *fault = "option --codings-list needs --compress";
        return bad_usage;
    }
    if (!request->part_depfile_target.empty() && request->part_depfiles.empty()) {
        *fault = "option --part-depfile-target needs --part-depfiles";
        return bad_usage;
    }
    if (argc - index < 3) {
        *fault = missing_positional(request->table, argc - index);
        // Kept apart from bad_usage because main follows this one with the whole usage text, and
        // the other with a pointer to --help.
        return missing_argument;
    }
    return take_positionals(argc, argv, index, options_ended, request, fault) ? parsed : bad_usage;
}

// `fault` must come in empty, since the last line takes any text in it for a failure. The name has
// its own result, which main reports without pointing to --help.
request_check check_embed_request(const embed_request &request, std::string *fault) {
    const char *name_fault = array_name_fault(request.array_name.c_str());
    if (name_fault != nullptr) {
        *fault = "array name '" + request.array_name + "' " + name_fault;
        return bad_name;
    }
    // The text tells an alignment that was refused from one never given, as both leave 0 in
    // `alignment`. The chain stops at the first failure, so one message is written.
    if (!request.alignment_given.empty() && request.alignment == 0) {
        *fault = "alignment '" + request.alignment_given + "' is not a power of two from 1 to 4096";
    } else if (!request.coff_machine.empty() && request.coff_machine != "x64" &&
               request.coff_machine != "x86" && request.coff_machine != "arm64") {
        *fault = "machine '" + request.coff_machine + "' is not x64, x86 or arm64";
    } else if (!request.coff_machine.empty() && request.assembly) {
        *fault = "--asm and --coff are two routes: give one";
    } else if (!is_visibility(request.visibility)) {
        *fault = "visibility '" + request.visibility +
                 "' is not default, hidden, protected or internal" +
                 did_you_mean(request.visibility, {"default", "hidden", "protected", "internal"});
    }
    return fault->empty() ? request_taken : bad_option_value;
}
