/*
 * Sorts signals into those that end a run and the rest, and uses that one test both for the mask
 * of signals held off and for the choice of which to catch.
 */
#include "ending_signals.h"

namespace {

// Lists the exceptions, so a number not named here, such as a real-time signal, counts as ending.
bool is_ending_signal(int signal_number) {
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGPIPE:
    case SIGXFSZ:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
        return false;
    default:
        return true;
    }
}

} // namespace

void fill_ending_signal_set(sigset_t *set) {
    sigemptyset(set);
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (is_ending_signal(signal_number)) {
            sigaddset(set, signal_number); // fails, harmlessly, on numbers the C library keeps
        }
    }
}

void catch_ending_signals(void (*handler)(int)) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    fill_ending_signal_set(&action.sa_mask);
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        struct sigaction inherited;
        // The null action only queries: it fails on numbers the C library keeps, which are then
        // skipped.
        if (is_ending_signal(signal_number) && sigaction(signal_number, nullptr, &inherited) == 0 &&
            inherited.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

void end_by_signal(int signal_number) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    // Without the default action back in place, the raise would run the handler again.
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number); // delivered as soon as the handler returns
}

sigset_t hold_off_ending_signals() {
    sigset_t ending, previous;
    fill_ending_signal_set(&ending);
    sigprocmask(SIG_BLOCK, &ending, &previous);
    return previous;
}

void allow_ending_signals(const sigset_t &previous) {
    // Sets the whole saved mask instead of unblocking the set, so signals blocked before the hold
    // stay blocked.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}
