// Benches that time a whole operation in a child process of its own, so
// that the child's peak resident set can be read from wait4.
#pragma once
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace benchchild {

// Runs fn in a child; returns its peak RSS in MB, or -1 when it failed.
template <class Fn>
double in_child(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn() ? 0 : 1);
    int st = 0;
    struct rusage ru {};
    if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    return ru.ru_maxrss / 1024.0;
}

// Each iteration runs fn in a child of its own; the counter "rss_MB" is the
// largest resident set a child reached, and bytes are counted per iteration.
inline void run_children(benchmark::State& state, bool (*fn)(), const char* failure, size_t bytes) {
    double rss = 0;
    for (auto _ : state) {
        double r = in_child(fn);
        if (r < 0) {
            state.SkipWithError(failure);
            return;
        }
        rss = std::max(rss, r);
    }
    state.counters["rss_MB"] = rss;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace benchchild
