// modules: cmsbase zevutil
// Reading and writing a key=value file of 10,000 pairs with ZUFileIO and
// CMSioValueFile (with the ".lk" lock and the ".bk" replace), against a plain
// std::getline loop that splits the same file at '=' into std::strings.
// The ratios to that loop, printed at the end, are what counts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "cmsbase/CMSioValueFile.h"
#include "zevutil/ZUFileIO.h"

namespace {

constexpr int kPairs = 10000;

std::string g_dir;

const std::string& Dir() {
    if (g_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/benchkv.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        g_dir = tmpl;
    }
    return g_dir;
}

// The test file: settings-like pairs, every tenth value on two lines.
void FillSet(CMSioValueFile& f) {
    char key[32], value[96];
    for (int i = 0; i < kPairs; ++i) {
        std::snprintf(key, sizeof key, "setting%05d", i);
        if (i % 10 == 0)
            std::snprintf(value, sizeof value, "first line of value %d\nsecond line %d", i, i);
        else
            std::snprintf(value, sizeof value, "value number %d for the benchmark", i);
        f.SetValue(key, value);
    }
}

std::string FilePath() { return Dir() + "/bench"; }

void PrepareFile() {
    CMSioValueFile f;
    f.SetPath("bench", Dir().c_str());
    FillSet(f);
    ZUFileIO io;
    if (io.FileOutValue(&f) != 0) std::abort();
}

void BM_Reference_GetlineSplit(benchmark::State& state) {
    PrepareFile();
    std::string path = FilePath();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        benchmark::DoNotOptimize(pairs.data());
    }
}

void BM_FileInValue(benchmark::State& state) {
    PrepareFile();
    for (auto _ : state) {
        CMSioValueFile f;
        f.SetPath("bench", Dir().c_str());
        ZUFileIO io;
        if (io.FileInValue(&f) != 0 || f.Count() != kPairs) std::abort();
    }
}

void BM_FileOutValue(benchmark::State& state) {
    CMSioValueFile f;
    f.SetPath("bench", Dir().c_str());
    FillSet(f);
    for (auto _ : state) {
        ZUFileIO io;
        if (io.FileOutValue(&f) != 0) std::abort();
    }
}

void BM_ReadThenWrite(benchmark::State& state) {
    PrepareFile();
    for (auto _ : state) {
        CMSioValueFile f;
        f.SetPath("bench", Dir().c_str());
        ZUFileIO io;
        if (io.FileInValue(&f) != 0) std::abort();
        if (io.FileOutValue(&f) != 0) std::abort();
    }
}

BENCHMARK(BM_Reference_GetlineSplit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileInValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileOutValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadThenWrite)->Unit(benchmark::kMicrosecond);

// Console output as usual, and the real time per iteration of each run kept
// for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.real_accumulated_time / r.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ref = reporter.times.find("BM_Reference_GetlineSplit");
    if (ref != reporter.times.end() && ref->second > 0) {
        std::printf("\nRatios to the std::getline split loop (%d pairs):\n", kPairs);
        for (const auto& [name, t] : reporter.times)
            if (name != ref->first)
                std::printf("  %-20s %6.2f\n", name.c_str(), t / ref->second);
    }
    for (const char* n : {"/bench", "/bench.lk", "/bench.bk"}) unlink((Dir() + n).c_str());
    rmdir(Dir().c_str());
    benchmark::Shutdown();
    return 0;
}
