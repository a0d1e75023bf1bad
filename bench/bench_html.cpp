// modules: voruviriv
// A 5 MB HTML mail (tables, fonts, links, inline images, styled paragraphs,
// Japanese text, a few scripts and event attributes): the display sanitiser
// and HTML to text against Python's html.parser walking the same text in the
// same run.  Python's time is taken inside Python around the parse alone
// (manual time), so its start-up does not count.  The ratio of the times is
// what counts.
#include "voruviriv/CMSioObjMail_html.h"

#include <benchmark/benchmark.h>

#include "bench/benchchild.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kBytes = 5u << 20;

const std::string& mail() {
    static const std::string text = [] {
        const std::string block =
            "<table border=\"0\" cellpadding=\"4\" width=\"100%\"><tr><td bgcolor=\"#eeeeee\">"
            "<font face=\"MS PGothic\" size=\"2\" color=\"#333333\">\xE3\x81\x94\xE6\xB3\xA8\xE6\x96\x87"
            "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86\xE3\x81\x94\xE3\x81\x96\xE3\x81"
            "\x84\xE3\x81\xBE\xE3\x81\x99</font></td></tr></table>\r\n"
            "<p style=\"margin:0; font-size:12px\">Dear customer,<br>your order &amp; invoice are "
            "<a href=\"https://shop.example.com/order?id=12345&amp;lang=ja\">here</a>.</p>\r\n"
            "<div align=\"center\"><img src=\"cid:logo.12345@example.com\" width=\"120\" height=\"40\" "
            "alt=\"logo\"></div>\r\n"
            "<!-- tracking comment -->\r\n"
            "<p>Unsubscribe: <a href=\"javascript:void(0)\" onclick=\"track()\">click</a></p>\r\n"
            "<script type=\"text/javascript\">var x = 1;</script>\r\n";
        std::string t = "<html><head><style type=\"text/css\">p{color:#000}</style></head><body>\r\n";
        while (t.size() < kBytes) t += block;
        t += "</body></html>\r\n";
        return t;
    }();
    return text;
}

void BM_html_sanitize(benchmark::State& state) {
    const std::string& html = mail();
    for (auto _ : state) {
        char* out = nullptr;
        if (html_sanitize(html.c_str(), &out) != 0) state.SkipWithError("sanitize failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_html_to_text(benchmark::State& state) {
    const std::string& html = mail();
    for (auto _ : state) {
        char* out = nullptr;
        if (html_to_text(html.c_str(), &out) != 0) state.SkipWithError("to text failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// Python's html.parser with a handler for every start tag, end tag and text
// run, timed inside Python.
void BM_python_html_parser(benchmark::State& state) {
    const std::string& html = mail();
    char dir[] = "/tmp/bench_html_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temp dir");
        return;
    }
    const std::string file = std::string(dir) + "/mail.html";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(html.data(), 1, html.size(), f);
        std::fclose(f);
    }
    const std::string cmd =
        "/usr/bin/python3 -c \""
        "import sys, time\n"
        "from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "    def handle_starttag(self, t, a): pass\n"
        "    def handle_endtag(self, t): pass\n"
        "    def handle_data(self, d): pass\n"
        "s = open(sys.argv[1], encoding='utf-8').read()\n"
        "t = time.perf_counter()\n"
        "p = P(); p.feed(s); p.close()\n"
        "print(time.perf_counter() - t)\n"
        "\" " + file;
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double secs = -1;
        if (!p || std::fscanf(p, "%lf", &secs) != 1) secs = -1;
        if (p) pclose(p);
        if (secs < 0) {
            state.SkipWithError("python failed");
            break;
        }
        state.SetIterationTime(secs);
    }
    std::remove(file.c_str());
    rmdir(dir);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// Peak memory of the sanitiser over one 20 MB style, as a style element
// (range 0) or as one style attribute (range 1), each in a child of its own
// that builds the mail and sanitises it; range 2 only builds the mail, the
// floor the other two are read against.  Bound: 4 x the mail + 16 MB.
constexpr size_t kStyleBytes = 20u << 20;
int g_styleShape = 0;

std::string style_mail(int shape) {
    const std::string rule = ".lead td[class=\"stack\"]{font:18px Lato,sans-serif;color:#444;"
                             "background:#fff url(https://example.com/bg.png) no-repeat}\n";
    std::string css;
    css.reserve(kStyleBytes + rule.size());
    while (css.size() < kStyleBytes) css += rule;
    if (shape == 1) {
        for (char& c : css)
            if (c == '"' || c == '{' || c == '}') c = ' ';
        return "<p style=\"" + css + "\">x</p>";
    }
    return "<style>" + css + "</style><p class=lead>x</p>";
}

bool sanitize_style_mail() {
    const std::string html = style_mail(g_styleShape == 2 ? 0 : g_styleShape);
    if (g_styleShape == 2) return !html.empty();
    char* out = nullptr;
    const bool ok = html_sanitize(html.c_str(), &out) == 0 && out;
    std::free(out);
    return ok;
}

void BM_html_sanitize_style_peak(benchmark::State& state) {
    g_styleShape = static_cast<int>(state.range(0));
    benchchild::run_children(state, sanitize_style_mail, "sanitize failed", kStyleBytes);
    state.counters["bound_MB"] = 4.0 * static_cast<double>(kStyleBytes >> 20) + 16;
}

} // namespace

BENCHMARK(BM_html_sanitize_style_peak)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_html_sanitize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_html_to_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_python_html_parser)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
