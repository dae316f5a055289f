#ifndef CARRAY_GENERATED_FILE_H
#define CARRAY_GENERATED_FILE_H

#include <cstdio>
#include <string>

// A file that carray-embed makes lands whole or not at all, and is replaced only when its text
// changes, so that what includes or compiles it is not rebuilt for nothing. Its new text goes
// into a temporary beside it, ".<name>.new", which is the same for every run: runs for the same
// file take turns on its lock, and one that a run killed outright left is emptied and used again
// by the next.
struct generated_file {
    std::string path;
    std::string temporary;
    FILE *stream = nullptr;
};

// Has a run stopped by a signal remove the temporaries it had begun, then end by that signal,
// as the build tool expects.
void remove_temporaries_when_stopped();

// Opens the temporary of `path` for the new text; nullptr when it can't be made.
FILE *begin_generated_file(generated_file *file, const std::string &path);

// Closes the temporary and puts it in the file's place unless the file holds the same text, or
// else removes it. False, with the temporary removed and the file untouched, when a write or the
// replacement failed.
bool finish_generated_file(generated_file *file);

// Removes the temporary of a file that won't be finished; nothing for one never begun or
// already finished.
void abandon_generated_file(generated_file *file);

#endif
