#ifndef CARRAY_APPEND_MARKER_H
#define CARRAY_APPEND_MARKER_H

// While a run appends, the output carries a marker, an extended attribute, so that a later run
// can heal what it leaves should it be killed outright. A later run that holds the lock and
// still finds the marker knows that the run which set it died mid-append.

// What the marker records: the file it belongs to, the length and modification time the file
// had when the run started, and whether that run created the file.
struct append_marker {
    unsigned long long device;
    unsigned long long inode;
    long long length;
    long long modification_seconds;
    long modification_nanoseconds;
    bool created;
};

// Sets the marker on the file open at `descriptor`; false where the file system keeps no user
// extended attributes, and the run goes on unmarked.
bool set_append_marker(int descriptor, const append_marker &marker);

enum marker_reading { no_marker, unreadable_marker, marker_read };

// Reads the marker, leaving it in place.
marker_reading read_append_marker(int descriptor, append_marker *marker);

// Takes the marker off; async-signal-safe.
void take_append_marker_off(int descriptor);

// What a run that found a dead run's marker may do with the file.
enum heal_action {
    keep_text,      // someone else's text, or not the marked file: only the marker goes
    restore_time,   // the file already has the marked length: the time comes back
    cut_unfinished, // the text past the marked length is the dead run's unfinished declaration
};

// Decides what may be done with the file open at `descriptor` and named `path`, which carries
// `marker`, without changing anything, so that a run stopped meanwhile leaves file and marker
// as they were. Reads the text past the marked length when there is some.
heal_action decide_heal(int descriptor, const char *path, const append_marker &marker);

#endif
