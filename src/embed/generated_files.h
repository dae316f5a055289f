#ifndef CARRAY_GENERATED_FILES_H
#define CARRAY_GENERATED_FILES_H

#include <cstddef>
#include <cstdio>
#include <string>

// The files that one run of carray-embed makes (a header, a source, a table's depfile) land
// together or not at all, each replaced only when its text changes, so that what includes or
// compiles it is not rebuilt for nothing.
//
// Runs for the same outputs take turns on one lock, `.<name>.carray-embed-lock` in the output
// folder, which only the running run holds and which names the temporaries it has begun. Each
// new text goes into a temporary of carray-embed's own beside its file, created new, so that no
// link or file of someone else's at that name is ever written through. A run killed outright
// leaves its lock with that record; the next run removes the temporaries it names, but only
// those that a run for the same outputs makes, from their own folders. Every file is
// written, flushed, closed and checked before any of them replaces its old text, and a run stopped
// by a signal removes its temporaries before it lets the lock go.
//
// One run's set lives in this unit: lock it, begin each file and write it, then finish or
// abandon the set.

// The most parts a table's bytes are dealt into, each with a source, on the coff route an
// object, and a depfile of its own: more would only cost the build a compile each.
const size_t most_table_parts = 256;

// The names, before their suffix, of the files of a table `name` in parts: each part's, and
// the lookups'.
std::string table_part_file_name(const std::string &name, size_t part);
std::string table_lookups_file_name(const std::string &name);

// Has a run stopped by a signal remove its temporaries and its lock, then end by that signal.
void remove_generated_files_when_stopped();

// Whether `directory`, where a run writes its `what` ("output directory"), is one that no other
// user could have led elsewhere, as check_output_folder (platform.h) tells; false, with `fault`
// naming it and why.
bool check_own_folder(const std::string &directory, const std::string &what, std::string *fault);

// Makes `output_dir` where it is missing, once it and the depfiles' folders are found to be
// folders that no other user could have led elsewhere (check_own_folder), waits for the lock of
// the outputs named `name` in it (and `depfile` and the parts' depfiles `part_depfiles`<k>.d,
// when not empty), then removes the temporaries that a killed run left of those outputs, as the
// lock's record names them. False, with `fault` saying why, when a folder is refused, the lock
// can't be had, belongs to another user, or holds a record that carray-embed didn't write.
bool lock_generated_files(const std::string &output_dir, const std::string &name,
                          const std::string &depfile, const std::string &part_depfiles,
                          std::string *fault);

// For a hermetic run, which takes no lock and so leaves nothing in the output folder but its
// outputs: checks and makes `output_dir` as lock_generated_files does. The temporaries are
// noted in no record, and are removed by this run alone, when it fails or is stopped by a
// signal; a run killed outright leaves them for the build tool to clear with its outputs.
bool begin_unlocked_generated_files(const std::string &output_dir, std::string *fault);

// A new temporary for the text of `path`; nullptr, with `fault` saying why, when it can't be
// made.
FILE *begin_generated_file(const std::string &path, std::string *fault);

// Closes every file begun and checks it; once all are whole, puts each in its file's place
// unless that file is a regular file with the same text, with the ending signals held off, so
// that a signal never leaves one replaced and another not. False, with `fault` naming the file
// and the system's reason and every temporary removed, when a write failed, which replaces
// nothing, or a replacement failed, which stops those after it. Then lets the lock go.
bool finish_generated_files(std::string *fault);

// Removes every temporary begun, then lets the lock go.
void abandon_generated_files();

#endif
