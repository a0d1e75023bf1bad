// modules: cmsutil
// UTF-8 -> Shift-JIS and UTF-8 -> ISO-2022-JP of 10 MB of Japanese text,
// against glibc iconv in the same run.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmsutil/jisconv.h"

namespace {

void put_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

// Mail-like Japanese: runs of kana and kanji, punctuation, some ASCII words,
// short lines.  Only JIS X 0208 characters, so iconv converts all of it.
const std::string& japanese_text() {
    static const std::string text = [] {
        std::vector<unsigned> kanji;
        for (unsigned j1 = 0x30; j1 <= 0x4F; ++j1)
            for (unsigned j2 = 0x21; j2 <= 0x7E; ++j2) {
                unsigned char u[3];
                if (jis0208_to_ucs2(j1, j2, u) == 1) kanji.push_back(u[0] << 8 | u[1]);
            }
        std::mt19937 rng(42);
        std::string s;
        s.reserve(10 * 1024 * 1024 + 64);
        int col = 0;
        while (s.size() < 10 * 1024 * 1024) {
            const unsigned r = rng() % 100;
            if (r < 45) put_utf8(s, 0x3041 + rng() % 83);         // hiragana
            else if (r < 80) put_utf8(s, kanji[rng() % kanji.size()]);
            else if (r < 88) put_utf8(s, 0x30A1 + rng() % 86);    // katakana
            else if (r < 92) put_utf8(s, (rng() & 1) ? 0x3001 : 0x3002);
            else if (r < 95) { s += " mail "; col += 5; }
            else put_utf8(s, 0xFF10 + rng() % 10);                // full-width digits
            if (++col >= 38) { s += "\r\n"; col = 0; }
        }
        return s;
    }();
    return text;
}

void ours_sjis(benchmark::State& state) {
    const std::string& in = japanese_text();
    std::vector<char> jis(4 * in.size() + 4), sjis(4 * in.size() + 4);
    for (auto _ : state) {
        utf8_to_jis(in.c_str(), jis.data());
        benchmark::DoNotOptimize(jis_to_sjis(jis.data(), sjis.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ours_jis(benchmark::State& state) {
    const std::string& in = japanese_text();
    std::vector<char> jis(4 * in.size() + 4);
    for (auto _ : state) benchmark::DoNotOptimize(utf8_to_jis(in.c_str(), jis.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void with_iconv(benchmark::State& state, const char* to) {
    const std::string& in = japanese_text();
    std::vector<char> out(4 * in.size() + 4);
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open");
        return;
    }
    for (auto _ : state) {
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) state.SkipWithError("iconv");
        iconv(cd, nullptr, nullptr, &op, &ol);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(op);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void iconv_sjis(benchmark::State& state) { with_iconv(state, "CP932"); }
void iconv_jis(benchmark::State& state) { with_iconv(state, "ISO-2022-JP"); }

}  // namespace

BENCHMARK(ours_sjis)->Name("utf8_to_sjis/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(iconv_sjis)->Name("utf8_to_sjis/iconv_CP932")->Unit(benchmark::kMillisecond);
BENCHMARK(ours_jis)->Name("utf8_to_jis/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(iconv_jis)->Name("utf8_to_jis/iconv_ISO-2022-JP")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
