/*
 * Splits paths at their last separator, and shares numbered work among threads, or does it in turn
 * in a build without them.
 */
#include "platform.h"

#include <algorithm>
#include <atomic>
// MinGW-w64's compilers of the win32 thread model have no std::thread; there the work is done in
// turn.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#include <thread>
#define CARRAY_EMBED_THREADS
#endif

std::string folder_of(const std::string &path) {
    const size_t separator = last_separator(path);
    return separator == std::string::npos ? "./" : path.substr(0, separator + 1);
}

std::string file_name(const std::string &path) {
    const size_t separator = last_separator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

void run_in_parallel(size_t count, const std::function<void(size_t)> &work) {
#ifdef CARRAY_EMBED_THREADS
    // Each thread takes the next index from this one counter, so none is done twice, and a thread
    // with short work takes more.
    std::atomic<size_t> next(0);
    const auto take_work = [&]() {
        for (size_t index = next++; index < count; index = next++) {
            work(index);
        }
    };
    const size_t helpers = std::min<size_t>(parallel_calls(), count);
    std::vector<std::thread> threads;
    // Starts from 1 because the calling thread takes work as well.
    for (size_t i = 1; i < helpers; ++i) {
        threads.emplace_back(take_work);
    }
    take_work();
    // The threads use this call's locals by reference, so it can't return before they end.
    for (std::thread &thread : threads) {
        thread.join();
    }
#else
    for (size_t index = 0; index < count; ++index) {
        work(index);
    }
#endif
}

size_t parallel_calls() {
#ifdef CARRAY_EMBED_THREADS
    // hardware_concurrency may give 0 when the count isn't known.
    return std::max<size_t>(std::thread::hardware_concurrency(), 1);
#else
    return 1;
#endif
}
