#ifndef CARRAY_RUN_PROGRESS_H
#define CARRAY_RUN_PROGRESS_H

#include "table_inputs.h"

#include <atomic>
#include <string>
#include <vector>

// How far a table's run has come with its files, for a run that lasts: counted by the threads
// that read and encode them, with no lock, and reported on standard error by a thread of its own
// from a second into the run on, until the run has them all.

// What the threads count: each file once it is done (read, and encoded with codings, or taken
// from the cache), and its bytes.
struct file_counts {
    std::atomic<unsigned long long> files{0};
    std::atomic<unsigned long long> bytes{0};
    std::atomic<unsigned long long> taken_bytes{0}; // of those, the bytes taken unread
};

// The bytes that a file counts for: the walk's look at it, else its bytes as read, so that the
// counts add up to the total, which the reporter takes from the same looks.
unsigned long long counted_bytes(const table_file &file, unsigned long long read);

// Counts one file done, by any thread; `taken` where its contents came from the cache unread,
// which says nothing of how fast the others go. Nothing where `counts` is nullptr.
void count_file_done(file_counts *counts, unsigned long long bytes, bool taken);

// The reporter's thread and what wakes it, in run_progress.cpp alone: a host without threads
// has none.
struct progress_reporter;

// What the run shares with the reporter.
struct progress_report {
    file_counts counts;
    progress_reporter *reporter = nullptr; // while one runs
};

// Begins reporting on the table `name`'s files, each line begun with `program`: on a terminal
// one line, written over in place a few times a second at most; elsewhere (a pipe or a file, as
// a build tool reads it) a plain line now and then: after a second, then once both a quarter of
// the bytes and five seconds have passed since the last. Nothing where the host has no threads.
void begin_progress(progress_report *report, const std::string &program, const std::string &name,
                    const table_files &table);

// Stops the reporter, and waits until it has ended: a line with the final counts, ended, where it
// wrote any, else nothing. It writes nothing afterwards.
void end_progress(progress_report *report);

#endif
