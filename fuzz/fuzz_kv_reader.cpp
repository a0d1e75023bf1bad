// modules: cmsbase zevutil
// The key=value reader on arbitrary file content: reading never fails or
// crashes on any bytes, and once read and written back, a file reads back
// to the same pairs (for files whose lines stay short); a value the format
// cannot hold is refused by the writer, never shortened.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cmsbase/CMSioValueFile.h"
#include "zevutil/ZUFileIO.h"

namespace {

std::string g_dir;

void RemoveDir() {
    for (const char* n : {"/in", "/in.lk", "/in.bk"}) unlink((g_dir + n).c_str());
    rmdir(g_dir.c_str());
}

const std::string& Dir() {
    if (g_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzzkv.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        g_dir = tmpl;
        std::atexit(RemoveDir);
    }
    return g_dir;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(CMSioValueFile& f) {
    Pairs out;
    for (int i = 0;; ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        if (f.GetAt(i, &k, &v) != 0) break;
        out.emplace_back(k ? k : "", v ? v : "");
    }
    return out;
}

// Reads the file at the set's path; aborts on anything but success.
void ReadInto(CMSioValueFile& f) {
    ZUFileIO io;
    io.SetNoLock(true);
    if (io.FileInValue(&f) != 0) std::abort();
}

bool ShortLines(const Pairs& pairs) {
    for (const auto& [k, v] : pairs) {
        size_t start = 0;
        std::string line = k + "=";
        for (;;) {
            size_t lf = v.find('\n', start);
            size_t len = (lf == std::string::npos ? v.size() : lf) - start;
            if (line.size() + len + 1 >= 2000) return false;
            if (lf == std::string::npos) break;
            start = lf + 1;
            line = "\t";
        }
    }
    return true;
}

// Writes the pairs back.  Only a value the file cannot hold (a TAB before a
// ';' in its first line) may be refused, with -18, and then nothing is
// written; false for that.
bool WriteBack(ZUFileIO& io, CMSioValueFile& f) {
    bool holdable = true;
    for (const auto& kv : PairsOf(f)) holdable = holdable && ZUFileIO::ReadsBack(kv.second.c_str());
    int r = io.FileOutValue(&f);
    if (r == -18 && !holdable) return false;
    if (r != 0) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = Dir() + "/in";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);

    CMSioValueFile first;
    if (first.SetPath("in", Dir().c_str()) != 0) std::abort();
    ReadInto(first);
    for (int i = 0; i < first.Count(); ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        if (first.GetAt(i, &k, &v) != 0 || !k || !v) std::abort();
    }

    // Write back and read twice more: after one round the pairs are stable.
    ZUFileIO io;
    if (!WriteBack(io, first)) return 0;
    CMSioValueFile second;
    second.SetPath("in", Dir().c_str());
    ReadInto(second);
    Pairs p2 = PairsOf(second);
    if (!ShortLines(p2)) return 0;
    if (!WriteBack(io, second)) return 0;
    CMSioValueFile third;
    third.SetPath("in", Dir().c_str());
    ReadInto(third);
    if (PairsOf(third) != p2) std::abort();
    return 0;
}
