#ifndef CARRAY_ENDING_SIGNALS_H
#define CARRAY_ENDING_SIGNALS_H

#include <csignal>

// The signals that end a run of carray or carray-embed, which each program catches to undo or
// remove what it had begun: every signal whose default action ends the process, but those that
// no process can catch, and SIGPIPE and SIGXFSZ, which a run ignores so that a gone reader or a
// file-size limit is a failed write with its message.

void fill_ending_signal_set(sigset_t *set);

// Ignores SIGPIPE and SIGXFSZ, and has `handler` catch every ending signal that was not ignored
// at start (nohup, a background job), with all of them held off while it runs.
void catch_ending_signals(void (*handler)(int));

// The handler's last step: ends the process by the same signal, so that the shell and the
// build tool see the run interrupted. Async-signal-safe.
void end_by_signal(int signal_number);

// Holds off the ending signals while files change in steps that must not be parted; a signal
// that comes meanwhile ends the run once they are allowed again.
sigset_t hold_off_ending_signals();
void allow_ending_signals(const sigset_t &previous);

#endif
