#include "run_progress.h"
#include "platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

// MinGW-w64's compilers of the win32 thread model have no std::thread, nor its mutex: there a run
// reports nothing, as platform.cpp runs the work in turn.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#include <condition_variable>
#include <mutex>
#include <thread>
#define CARRAY_PROGRESS_THREAD
#endif

unsigned long long counted_bytes(const table_file &file, unsigned long long read) {
    return file.identified ? file.identity.size : read;
}

void count_file_done(file_counts *counts, unsigned long long bytes, bool taken) {
    if (counts == nullptr) {
        return;
    }
    counts->bytes.fetch_add(bytes, std::memory_order_relaxed);
    if (taken) {
        counts->taken_bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    counts->files.fetch_add(1, std::memory_order_relaxed);
}

#ifdef CARRAY_PROGRESS_THREAD

namespace {

using progress_clock = std::chrono::steady_clock;

// Quiet this long into the read: a run that ends sooner says nothing.
const std::chrono::milliseconds first_report(1000);
// A terminal's line is written over this often at most.
const std::chrono::milliseconds terminal_interval(250);
// Elsewhere a line comes once both this long and a quarter of the work have passed.
const std::chrono::seconds plain_interval(5);
const double plain_share = 0.25;

// `bytes` in the unit that suits `all` (kB, MB or GB, by thousands), one decimal.
std::string in_unit(unsigned long long bytes, unsigned long long all, const char **unit) {
    double scale = 1e3;
    *unit = "kB";
    if (all >= 1000000000ULL) {
        scale = 1e9;
        *unit = "GB";
    } else if (all >= 1000000ULL) {
        scale = 1e6;
        *unit = "MB";
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / scale);
    return text;
}

// A span of seconds as the line says it: "9 s", or "2 min 5 s".
std::string span_text(long long seconds) {
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// The report's line: `files` of `all_files`, the bytes in one unit, and the time left where
// `seconds_left` is not negative, or else the time taken where `seconds_taken` is not negative.
std::string progress_line(const std::string &program, const std::string &name,
                          unsigned long long files, unsigned long long all_files,
                          unsigned long long bytes, unsigned long long all_bytes,
                          long long seconds_left, long long seconds_taken) {
    const char *unit = "";
    const std::string done = in_unit(bytes, all_bytes, &unit);
    const std::string all = in_unit(all_bytes, all_bytes, &unit);
    std::string line = program + ": table " + name + ": " + std::to_string(files) + " of " +
                       std::to_string(all_files) + " files, " + done + " of " + all + " " + unit;
    if (seconds_left >= 0) {
        line += ", " + span_text(seconds_left) + " left";
    } else if (seconds_taken >= 0) {
        line += ", in " + span_text(seconds_taken);
    }
    return line;
}

} // namespace

struct progress_reporter {
    std::string program, name;
    const table_files *table;
    file_counts *counts;
    bool terminal;
    progress_clock::time_point start;
    std::mutex mutex; // guards `ending` alone, between the run and the reporter
    std::condition_variable wake;
    bool ending = false;
    std::thread thread;
};

namespace {

// The table's bytes, as the counts count them: by the walk's look at each file, else a look now.
unsigned long long all_bytes(const table_files &table) {
    unsigned long long bytes = 0;
    for (const table_file &file : table.files) {
        file_identity identity = {};
        const bool known = file.identified || read_file_identity(file.file, &identity);
        bytes += known ? counted_bytes(file, identity.size) : 0;
    }
    return bytes;
}

// What the counts say now, with the totals they count toward.
struct progress_snapshot {
    unsigned long long files, bytes, taken_bytes, all_files, all_bytes;
};

progress_snapshot take_snapshot(const progress_reporter &reporter, unsigned long long all) {
    progress_snapshot snapshot;
    snapshot.files = reporter.counts->files.load(std::memory_order_relaxed);
    snapshot.bytes = reporter.counts->bytes.load(std::memory_order_relaxed);
    snapshot.taken_bytes = reporter.counts->taken_bytes.load(std::memory_order_relaxed);
    snapshot.all_files = reporter.table->files.size();
    snapshot.all_bytes = all;
    // A file that grew since the walk counts no further than the total.
    snapshot.bytes = std::min(snapshot.bytes, snapshot.all_bytes);
    snapshot.taken_bytes = std::min(snapshot.taken_bytes, snapshot.bytes);
    return snapshot;
}

// How much of the work is done, from 0 to 1: by bytes, or by files where there are none.
double share_done(const progress_snapshot &snapshot) {
    if (snapshot.all_bytes > 0) {
        return static_cast<double>(snapshot.bytes) / static_cast<double>(snapshot.all_bytes);
    }
    return snapshot.all_files == 0
               ? 1.0
               : static_cast<double>(snapshot.files) / static_cast<double>(snapshot.all_files);
}

// The seconds left, at the pace of the bytes read so far (those taken from the cache came at
// once); -1 where none has been read yet, or nothing is left.
long long seconds_left(const progress_snapshot &snapshot, double elapsed) {
    const unsigned long long read = snapshot.bytes - snapshot.taken_bytes;
    if (read == 0 || snapshot.bytes >= snapshot.all_bytes) {
        return -1;
    }
    const double left = elapsed * static_cast<double>(snapshot.all_bytes - snapshot.bytes) /
                        static_cast<double>(read);
    return static_cast<long long>(left + 0.999);
}

// Writes `line` on standard error: on a terminal over the one before, blanks covering what of
// that one is longer, and a line feed where it is the last; elsewhere a line of its own.
void write_line(const progress_reporter &reporter, const std::string &line, bool last,
                size_t *previous) {
    if (reporter.terminal) {
        const size_t blanks = *previous > line.size() ? *previous - line.size() : 0;
        fprintf(stderr, "\r%s%*s%s", line.c_str(), static_cast<int>(blanks), "", last ? "\n" : "");
        *previous = line.size();
    } else {
        fprintf(stderr, "%s\n", line.c_str());
    }
    fflush(stderr);
}

// Waits `span`, or until the run ends; true where it ended.
bool wait_or_end(progress_reporter *reporter, progress_clock::duration span) {
    std::unique_lock<std::mutex> lock(reporter->mutex);
    return reporter->wake.wait_for(lock, span, [reporter]() { return reporter->ending; });
}

void report_until_ended(progress_reporter *reporter) {
    const unsigned long long all = all_bytes(*reporter->table);
    if (wait_or_end(reporter, first_report - (progress_clock::now() - reporter->start))) {
        return;
    }
    size_t previous = 0;
    progress_clock::time_point last_time = progress_clock::time_point::min();
    double last_share = 0;
    for (bool ended = false; !ended; ended = wait_or_end(reporter, terminal_interval)) {
        const progress_clock::time_point now = progress_clock::now();
        const progress_snapshot snapshot = take_snapshot(*reporter, all);
        const double share = share_done(snapshot);
        const bool due = reporter->terminal || last_time == progress_clock::time_point::min() ||
                         (now - last_time >= plain_interval && share - last_share >= plain_share);
        if (due) {
            const std::chrono::duration<double> elapsed = now - reporter->start;
            write_line(*reporter,
                       progress_line(reporter->program, reporter->name, snapshot.files,
                                     snapshot.all_files, snapshot.bytes, snapshot.all_bytes,
                                     seconds_left(snapshot, elapsed.count()), -1),
                       false, &previous);
            last_time = now;
            last_share = share;
        }
    }
    const progress_snapshot snapshot = take_snapshot(*reporter, all);
    const auto taken =
        std::chrono::duration_cast<std::chrono::seconds>(progress_clock::now() - reporter->start);
    write_line(*reporter,
               progress_line(reporter->program, reporter->name, snapshot.files, snapshot.all_files,
                             snapshot.bytes, snapshot.all_bytes, -1,
                             static_cast<long long>(taken.count())),
               true, &previous);
}

} // namespace

void begin_progress(progress_report *report, const std::string &program, const std::string &name,
                    const table_files &table) {
    progress_reporter *reporter = new progress_reporter;
    reporter->program = program;
    reporter->name = name;
    reporter->table = &table;
    reporter->counts = &report->counts;
    reporter->terminal = is_terminal(stderr);
    reporter->start = progress_clock::now();
    reporter->thread = std::thread(report_until_ended, reporter);
    report->reporter = reporter;
}

void end_progress(progress_report *report) {
    progress_reporter *reporter = report->reporter;
    if (reporter == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(reporter->mutex);
        reporter->ending = true;
    }
    reporter->wake.notify_one();
    reporter->thread.join();
    delete reporter;
    report->reporter = nullptr;
}

#else

void begin_progress(progress_report *, const std::string &, const std::string &,
                    const table_files &) {}

void end_progress(progress_report *) {}

#endif
