// Times whole-process runs of carray against the plain and ceiling baselines, alternately,
// writing to /dev/null and to a fresh regular file, and reports medians, ratios and carray's
// peak resident memory; then what a run on a 1 KiB file costs against a process that does
// nothing. A fourth program, a carray built along with another project, gets a column too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// One child process's cost: wall time from before its fork to after its exit, and its own peak
// resident set.
struct run_measure {
    double seconds;
    long peak_kib;
};

// Fills the file from a generator with a fixed seed, so a given size yields the same bytes in
// every benchmark run and the programs all format equal data.
bool make_data_file(const std::string &path, size_t size) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::mt19937_64 generator(2026);
    std::vector<unsigned long long> block(8192);
    for (size_t written = 0; written < size;) {
        for (unsigned long long &word : block) {
            word = generator();
        }
        // The last block is cut to what is left: for 1024 bytes, one 65536-byte block is generated
        // and only its first 1024 bytes are written.
        size_t count = std::min(size - written, block.size() * sizeof block[0]);
        fwrite(block.data(), 1, count, file);
        written += count;
    }
    // Buffered bytes may reach the disk only here, so the close decides the result.
    return fclose(file) == 0;
}

// Runs one program to its end and measures it. A run that fails ends the whole benchmark, so its
// time never enters a median.
run_measure run_once(const std::string &program, const std::string &data, const std::string &output,
                     bool fresh_output = true) {
    // The device must never be unlinked. A caller passing false removes the old file itself and is
    // spared the sync.
    if (fresh_output && output != "/dev/null") {
        // A fresh file, and no write-back of an earlier run's file still going on under this one.
        unlink(output.c_str());
        sync();
    }
    timespec start, end;
    // The clock starts before the fork, so process creation and program loading count too; being
    // monotonic, it ignores changes to the system time.
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        // The child's own messages would otherwise land in the middle of the printed table.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), data.c_str(), output.c_str(), "blob",
              static_cast<char *>(nullptr));
        // Reached only when the exec fails. Unlike exit, this leaves alone the stdio buffers
        // copied from the parent, whose text would otherwise be printed twice.
        _exit(127);
    }
    int status = 0;
    rusage usage;
    // Returns the usage of this child alone; getrusage for children would give the largest peak of
    // all runs so far.
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed on %s\n", program.c_str(), output.c_str());
        exit(1);
    }
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s it is 1 - 0.8 =
    // 0.2.
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                     static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    return {seconds, usage.ru_maxrss};
}

// A file that can't be opened counts as different, even when both are missing.
bool same_contents(const std::string &first, const std::string &second) {
    FILE *a = fopen(first.c_str(), "rb");
    FILE *b = fopen(second.c_str(), "rb");
    bool same = a != nullptr && b != nullptr;
    while (same) {
        int x = getc(a), y = getc(b);
        // EOF differs from every byte value, so a file that is only a prefix of the other compares
        // unequal here.
        same = x == y;
        if (x == EOF) {
            break;
        }
    }
    if (a != nullptr) {
        fclose(a);
    }
    if (b != nullptr) {
        fclose(b);
    }
    return same;
}

// Sorts its own copy, leaving the caller's run order intact. Needs at least one value; an even
// count averages the middle two, so 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median time of a carray run on a 1 KiB file into a fresh file in `work`, over the
// median time of /bin/true, started the same way.
double small_run_cost(const std::string &program, const std::string &work) {
    const std::string data = work + "/data-1KiB.bin";
    const std::string output = work + "/small.c";
    make_data_file(data, 1024);
    std::vector<double> carray_seconds, nothing_seconds;
    for (int run = 0; run < 200; ++run) {
        unlink(output.c_str());
        // The two programs take turns, so a drift in machine load falls on both medians alike.
        carray_seconds.push_back(run_once(program, data, output, false).seconds);
        nothing_seconds.push_back(run_once("/bin/true", data, output, false).seconds);
    }
    unlink(output.c_str());
    return median(carray_seconds) / median(nothing_seconds);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr,
                "usage: %s <carray> <plain> <ceiling> <work_dir> [size_mib] [runs] "
                "[built_along_carray]\n",
                argv[0]);
        return 1;
    }
    // The order is fixed: the ratios below pick medians by index, 0 for carray, 1 for plain, 2 for
    // ceiling and 3 for the optional program.
    std::vector<std::string> names = {"carray", "plain", "ceiling"};
    std::vector<std::string> programs = {argv[1], argv[2], argv[3]};
    const std::string work = argv[4];
    const size_t size_mib = argc > 5 ? strtoul(argv[5], nullptr, 10) : 64;
    const int runs = argc > 6 ? atoi(argv[6]) : 5;
    if (argc > 7) {
        names.push_back("built along");
        programs.push_back(argv[7]);
    }

    const std::string small_data = work + "/data-1MiB.bin";
    const std::string data = work + "/data-" + std::to_string(size_mib) + "MiB.bin";
    const std::string output = work + "/output.c";
    if (!make_data_file(small_data, 1 << 20) || !make_data_file(data, size_mib << 20)) {
        fprintf(stderr, "can't write the data files in %s\n", work.c_str());
        return 1;
    }

    // All three must write the very same text, or the timings compare different work.
    for (size_t p = 0; p < programs.size(); ++p) {
        run_once(programs[p], small_data, work + "/check-" + names[p] + ".c");
        // The first pass compares carray's output with itself; the later ones use that file as the
        // reference.
        if (!same_contents(work + "/check-" + names[0] + ".c",
                           work + "/check-" + names[p] + ".c")) {
            fprintf(stderr, "%s writes other text than carray\n", names[p].c_str());
            return 1;
        }
    }

    long small_peak = 0;
    for (int run = 0; run < 3; ++run) {
        small_peak = std::max(small_peak, run_once(programs[0], small_data, "/dev/null").peak_kib);
    }

    const std::vector<std::string> targets = {"/dev/null", output};
    // Indexed by target, then program, with one time per run.
    std::vector<std::vector<std::vector<double>>> seconds(
        targets.size(), std::vector<std::vector<double>>(programs.size()));
    long large_peak = 0;
    for (int run = 0; run < runs; ++run) {
        for (size_t t = 0; t < targets.size(); ++t) {
            // Programs form the innermost loop, so each round times them back to back.
            for (size_t p = 0; p < programs.size(); ++p) {
                run_measure measure = run_once(programs[p], data, targets[t]);
                seconds[t][p].push_back(measure.seconds);
                if (p == 0) {
                    large_peak = std::max(large_peak, measure.peak_kib);
                }
            }
        }
    }
    unlink(output.c_str());

    printf("data: %zu MiB of random bytes, %d runs each, medians of whole-process wall time\n\n",
           size_mib, runs);
    printf("| target |");
    for (const std::string &name : names) {
        printf(" %s |", name.c_str());
    }
    printf(" carray/ceiling | plain/carray |%s\n", programs.size() > 3 ? " along/carray |" : "");
    // Target, programs and ratios: 1 + 3 + 2 = 6 columns, or 1 + 4 + 3 = 8 with the fourth
    // program.
    const size_t columns = names.size() + (programs.size() > 3 ? 4 : 3);
    for (size_t column = 0; column < columns; ++column) {
        printf("|---");
    }
    printf("|\n");
    for (size_t t = 0; t < targets.size(); ++t) {
        std::vector<double> medians;
        printf("| %s |", t == 0 ? "/dev/null" : "regular file");
        for (size_t p = 0; p < programs.size(); ++p) {
            medians.push_back(median(seconds[t][p]));
            printf(" %.3f s |", medians.back());
        }
        // With medians of 0.06, 0.90 and 0.05 s this prints 1.20, carray's time over the
        // ceiling's, and 15.0, how many times longer plain takes.
        printf(" %.2f | %.1f |", medians[0] / medians[2], medians[1] / medians[0]);
        if (programs.size() > 3) {
            printf(" %.2f |", medians[3] / medians[0]);
        }
        printf("\n");
    }
    printf("\ncarray peak resident memory: %ld KiB at 1 MiB, %ld KiB at %zu MiB\n", small_peak,
           large_peak, size_mib);
    printf("a run on 1 KiB into a new file, against /bin/true: %.2f times the time\n",
           small_run_cost(programs[0], work));
    return 0;
}
