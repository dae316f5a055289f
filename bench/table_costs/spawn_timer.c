/* Runs each of the programs `runs` times, without arguments, in turn (the first, the second,
   ..., then the first again), so that each sees the machine alike, and prints a line for each:
   the fastest and the median wall time of a run, from fork to its exit as wait4 sees it (its
   output dropped), and the median of its processor time (user and system), in microseconds;
   the median of its page faults; and the median of its peak resident memory in KiB: what
   starting it costs. A round first, not counted, brings the programs into the page cache. */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most_runs = 1000, most_programs = 16 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct run_cost {
    double cpu_seconds;
    long faults;
    long peak_kib;
};

/* One run: its seconds, and what else it cost in `cost`; a negative time when it failed. */
static double run_once(const char *program, struct run_cost *cost) {
    struct rusage usage;
    int status = 0;
    double start = now();
    pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
        }
        execl(program, program, (char *)NULL);
        _exit(127);
    }
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    cost->cpu_seconds = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost->faults = usage.ru_minflt + usage.ru_majflt;
    cost->peak_kib = usage.ru_maxrss;
    return now() - start;
}

static int by_double(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static int by_long(const void *a, const void *b) {
    long x = *(const long *)a, y = *(const long *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
    static double seconds[most_programs][most_runs], cpu[most_programs][most_runs];
    static long faults[most_programs][most_runs], peaks[most_programs][most_runs];
    int runs, programs = argc - 2, run, i;
    if (argc < 3 || programs > most_programs || (runs = atoi(argv[1])) < 1 || runs > most_runs) {
        fprintf(stderr, "usage: spawn_timer <runs, 1 to %d> <program>... (up to %d)\n", most_runs,
                most_programs);
        return 2;
    }
    for (run = -1; run < runs; ++run) {
        for (i = 0; i < programs; ++i) {
            struct run_cost cost;
            double time = run_once(argv[2 + i], &cost);
            if (time < 0) {
                fprintf(stderr, "spawn_timer: %s failed\n", argv[2 + i]);
                return 1;
            }
            if (run >= 0) {
                seconds[i][run] = time;
                cpu[i][run] = cost.cpu_seconds;
                faults[i][run] = cost.faults;
                peaks[i][run] = cost.peak_kib;
            }
        }
    }
    for (i = 0; i < programs; ++i) {
        qsort(seconds[i], (size_t)runs, sizeof seconds[i][0], by_double);
        qsort(cpu[i], (size_t)runs, sizeof cpu[i][0], by_double);
        qsort(faults[i], (size_t)runs, sizeof faults[i][0], by_long);
        qsort(peaks[i], (size_t)runs, sizeof peaks[i][0], by_long);
        printf("%.0f %.0f %.0f %ld %ld\n", seconds[i][0] * 1e6, seconds[i][runs / 2] * 1e6,
               cpu[i][runs / 2] * 1e6, faults[i][runs / 2], peaks[i][runs / 2]);
    }
    return 0;
}
