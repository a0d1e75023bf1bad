// modules: cmsbase zevutil kvtestsupport
// Reading key=value files that hold one pair whose value is one long line
// (as a proxy or session file written by hand may): 1 KB, 1 MB and 50 MB of
// value.  Reading has to be linear in the file size, so the time per byte
// of value must stay the same for every size.
//
// Each run reads the file with ZUFileIO into a CMSioValueFile; a plain
// std::getline of the same file and one copy of its value is the reference
// run beside it.  Printed at the end for each size: nanoseconds per byte of
// file, the same with the cost of reading an empty value (opening, locking,
// one pair) taken off, the ratio to the reference, and the ratio of the
// largest to the smallest net time per byte from 1 MB up (linear: within
// 2; at 1 KB the fixed cost hides the bytes).  Each run reads once before
// it is timed.  The old reader
// copied the value read so far for every 2,047 bytes: its time per byte
// grew with the size, and 50 MB did not finish.
//
//   bench_kvlongvalue                      all sizes
//   bench_kvlongvalue --benchmark_filter='/(0|1024|1048576)$'   without 50 MB
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cmsbase/CMSioValueFile.h"
#include "tests/support/testsupport.h"
#include "zevutil/ZUFileIO.h"

namespace {

// The files' directory, removed with them at the end.
kvtest::TempDir* g_dir = nullptr;

const std::string& Dir() {
    if (!g_dir) g_dir = new kvtest::TempDir();
    return g_dir->path();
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

void ReadOnce(long size) {
    CMSioValueFile f;
    f.SetPath(NameFor(size).c_str(), Dir().c_str());
    ZUFileIO io;
    const char* v = nullptr;
    if (io.FileInValue(&f) != 0 || f.GetValue("proxy", &v) != 0 ||
        static_cast<long>(std::char_traits<char>::length(v)) != size)
        std::abort();
}

void BM_ReadOneLongValue(benchmark::State& state) {
    const long size = state.range(0);
    PrepareFile(size);
    ReadOnce(size);  // warm: the file in the page cache, the heap grown
    for (auto _ : state) ReadOnce(size);
    state.SetBytesProcessed(state.iterations() * size);
}

// The reference: the least any reader does with the same file, one
// std::getline of the line and one copy of its value.
void GetlineOnce(const std::string& path, long size) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    std::string value = line.substr(6, line.size() - 7);
    if (static_cast<long>(value.size()) != size) std::abort();
    benchmark::DoNotOptimize(value.data());
}

void BM_Reference_Getline(benchmark::State& state) {
    const long size = state.range(0);
    PrepareFile(size);
    const std::string path = Dir() + "/" + NameFor(size);
    GetlineOnce(path, size);
    for (auto _ : state) GetlineOnce(path, size);
    state.SetBytesProcessed(state.iterations() * size);
}

#define SIZES Arg(0)->Arg(1024)->Arg(1024 * 1024)->Arg(50L * 1024 * 1024)
BENCHMARK(BM_Reference_Getline)->SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOneLongValue)->SIZES->Unit(benchmark::kMicrosecond);

class PerByteReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
            const std::string name = r.benchmark_name();
            long size = std::atol(name.substr(name.rfind('/') + 1).c_str());
            double t = r.real_accumulated_time / static_cast<double>(r.iterations);
            (name.rfind("BM_Reference", 0) == 0 ? reference : times)[size] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<long, double> times;      // value size -> seconds per read
    std::map<long, double> reference;  // the same for the getline reference
};

}  // namespace

int main(int argc, char** argv) {
    // Large blocks from the heap, kept after they are freed: every read then
    // finds its memory mapped already, and what is timed is the reading,
    // not the first touch of fresh pages (which costs more than the copying
    // on some virtual machines and varies from run to run).
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    PerByteReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Per byte of the whole file (what a caller waits for) and per byte of
    // value with the empty-value read taken off.
    const double base = reporter.times.count(0) ? reporter.times[0] : 0.0;
    double lo = 0, hi = 0;
    std::printf("\nTime per byte (the empty-value read: %.1f us):\n", base * 1e6);
    std::printf("  %10s  %12s  %12s  %14s\n", "bytes", "ns/byte", "net ns/byte",
                "x reference");
    for (const auto& [size, t] : reporter.times) {
        if (size == 0) continue;
        double perByte = t / static_cast<double>(size) * 1e9;
        double net = (t - base) / static_cast<double>(size) * 1e9;
        double ref = reporter.reference.count(size) ? reporter.reference[size] : 0.0;
        std::printf("  %10ld  %12.3f  %12.3f  %14.2f\n", size, perByte, net,
                    ref > 0 ? t / ref : 0.0);
        if (size >= 1024 * 1024) {
            if (lo == 0 || net < lo) lo = net;
            if (net > hi) hi = net;
        }
    }
    // At 1 KB the fixed cost of a read (the empty-value row) is a hundred
    // times that of the bytes: there the net figure is within the noise.
    if (lo > 0) std::printf("Largest / smallest net time per byte from 1 MB up: %.2f\n", hi / lo);
    delete g_dir;
    benchmark::Shutdown();
    return 0;
}
