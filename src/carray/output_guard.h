#ifndef CARRAY_OUTPUT_GUARD_H
#define CARRAY_OUTPUT_GUARD_H

#include <cstdio>

// The guarded append: a run either adds its whole declaration to the output file or leaves the
// file as it found it, also when it fails part-way or is stopped by a signal. There is one
// output per process, so the state lives in this unit. main takes the steps in order.

// Sets the process up before any file is opened: opens /dev/null on each closed standard
// descriptor, so no file lands on one; ignores SIGPIPE and SIGXFSZ, so a gone reader or a
// file-size limit is a failed write; and has every other signal whose default action ends the
// process, unless it was ignored at start, undo the append before it ends the process. False
// when /dev/null can't be opened.
bool prepare_guarded_run();

// Opens `output_file` for appending, creating it if absent (through a dangling symbolic link
// too), and waits for the exclusive lock that parallel runs take turns on; where the file
// system refuses locks the run goes on without one. A path that no longer names the locked
// file (a failed run that had created it removed it meanwhile) is opened afresh. False when the
// file can't be opened.
bool open_locked_output(const char *output_file);

// Heals what a run killed outright mid-append left, as its marker tells: its unfinished
// declaration is cut and the file's time put back. A run stopped while it checks the text
// leaves the file and the marker for the next run. True when text was cut.
bool heal_after_killed_run();

// Notes the file's length and times, the state a failed run goes back to.
void record_original_state();

// The stream to write the declaration to, or nullptr when none can be made.
FILE *open_output_stream();

// Marks the file as being appended to, where the file system keeps user extended attributes,
// so that a later run can heal it should this one be killed outright; from here on a signal
// that ends the run undoes the append first.
void begin_guarded_append();

// Ends the append after the output stream was closed, with the ending signals held off: a
// failed run cuts a regular output file back to its length and times, or removes it if this
// run created it and the path still names it. Then takes the marker off and releases the lock.
// False when a failed run could not restore the file (it held no lock, or the cut-back or the
// removal failed).
bool end_guarded_append(bool failed);

#endif
