// modules: cmsbase zevutil
// Reading key=value files that hold one pair whose value is one long line
// (as a proxy or session file written by hand may): 1 KB, 1 MB and 50 MB of
// value.  Reading has to be linear in the file size, so the time per byte
// of value must stay the same for every size.
//
// Each run reads the file with ZUFileIO into a CMSioValueFile.  The cost of
// reading the same file with an empty value (opening, locking, one pair) is
// measured too and taken off, so that what is compared is the time per byte
// of value alone.  Printed at the end: nanoseconds per byte for each size
// and the ratio of the largest to the smallest (linear: close to 1, within
// 2; the old reader, which copied the value read so far for every 2,047
// bytes, grew with the size and did not finish 50 MB).
//
//   bench_kvlongvalue                      all sizes
//   bench_kvlongvalue --benchmark_filter='/(0|1024|1048576)$'   without 50 MB
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cmsbase/CMSioValueFile.h"
#include "zevutil/ZUFileIO.h"

namespace {

std::string g_dir;

const std::string& Dir() {
    if (g_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/benchkvlong.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        g_dir = tmpl;
    }
    return g_dir;
}

std::string NameFor(long size) { return "long" + std::to_string(size); }

// "proxy=" and size bytes of value on one line, written directly (the
// writer would be measured otherwise).
void PrepareFile(long size) {
    std::string path = Dir() + "/" + NameFor(size);
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) std::abort();
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk.push_back(static_cast<char>('a' + i % 26));
    std::fputs("proxy=", fp);
    for (long left = size; left > 0;) {
        long n = std::min<long>(left, static_cast<long>(chunk.size()));
        std::fwrite(chunk.data(), 1, static_cast<size_t>(n), fp);
        left -= n;
    }
    std::fputs("\r\n", fp);
    std::fclose(fp);
    FILE* lk = std::fopen((path + ".lk").c_str(), "wb");
    if (lk) std::fclose(lk);
}

void BM_ReadOneLongValue(benchmark::State& state) {
    const long size = state.range(0);
    PrepareFile(size);
    for (auto _ : state) {
        CMSioValueFile f;
        f.SetPath(NameFor(size).c_str(), Dir().c_str());
        ZUFileIO io;
        const char* v = nullptr;
        if (io.FileInValue(&f) != 0 || f.GetValue("proxy", &v) != 0 ||
            static_cast<long>(std::char_traits<char>::length(v)) != size)
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_ReadOneLongValue)
    ->Arg(0)
    ->Arg(1024)
    ->Arg(1024 * 1024)
    ->Arg(50L * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

class PerByteReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
            const std::string name = r.benchmark_name();
            long size = std::atol(name.substr(name.rfind('/') + 1).c_str());
            times[size] = r.real_accumulated_time / static_cast<double>(r.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<long, double> times;  // value size -> seconds per read
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    PerByteReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.times.count(0) ? reporter.times[0] : 0.0;
    double lo = 0, hi = 0;
    std::printf("\nTime per byte of value (the empty-value read, %.1f us, taken off):\n",
                base * 1e6);
    for (const auto& [size, t] : reporter.times) {
        if (size == 0) continue;
        double perByte = (t - base) / static_cast<double>(size) * 1e9;
        std::printf("  %10ld bytes  %8.3f ns/byte\n", size, perByte);
        if (lo == 0 || perByte < lo) lo = perByte;
        if (perByte > hi) hi = perByte;
    }
    if (lo > 0) std::printf("Largest / smallest time per byte: %.2f\n", hi / lo);
    for (const auto& [size, t] : reporter.times) {
        (void)t;
        std::string path = Dir() + "/" + NameFor(size);
        unlink(path.c_str());
        unlink((path + ".lk").c_str());
    }
    rmdir(Dir().c_str());
    benchmark::Shutdown();
    return 0;
}
