// modules: smtp crypto
// base64 decoding of 50 MB: base64_decode against OpenSSL's EVP decoder in
// the same run, on one unbroken text and on MIME lines (76 characters and
// CR LF).  The ratio of the two times is what counts.
#include "smtp/mimecodec.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBytes = 50u << 20;

const std::string& encoded(bool lines) {
    static const auto make = [](bool with_lines) {
        std::mt19937_64 rng(42);
        std::string raw(kBytes, '\0');
        for (size_t i = 0; i < raw.size(); i += 8) {
            const uint64_t v = rng();
            for (size_t k = 0; k < 8 && i + k < raw.size(); ++k) raw[i + k] = static_cast<char>(v >> (8 * k));
        }
        std::string out;
        out.reserve(kBytes / 57 * 78 + 100);
        char line[80];
        for (size_t i = 0; i < raw.size(); i += 57) {
            const size_t n = std::min<size_t>(57, raw.size() - i);
            base64_encode(n, raw.data() + i, line);
            out += line;
            if (with_lines) out += "\r\n";
        }
        return out;
    };
    static const std::string plain = make(false), mime = make(true);
    return lines ? mime : plain;
}

void BM_base64_decode(benchmark::State& state) {
    const std::string& text = encoded(state.range(0) != 0);
    std::vector<char> out(text.size() * 3 / 4 + 4);
    for (auto _ : state) {
        base64_decode_reset();
        const int n = base64_decode(text.size(), text.c_str(), out.data());
        benchmark::DoNotOptimize(n);
        if (static_cast<size_t>(n) != kBytes) state.SkipWithError("wrong length");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_openssl_EVP_DecodeUpdate(benchmark::State& state) {
    const std::string& text = encoded(state.range(0) != 0);
    std::vector<unsigned char> out(text.size() * 3 / 4 + 4);
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    for (auto _ : state) {
        EVP_DecodeInit(ctx);
        int n = 0, m = 0;
        if (EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size())) < 0 ||
            EVP_DecodeFinal(ctx, out.data() + n, &m) < 0)
            state.SkipWithError("EVP decode failed");
        benchmark::DoNotOptimize(n + m);
        if (static_cast<size_t>(n + m) != kBytes) state.SkipWithError("wrong length");
    }
    EVP_ENCODE_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

// Argument 0: one unbroken text; 1: MIME lines.
BENCHMARK(BM_base64_decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_EVP_DecodeUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
