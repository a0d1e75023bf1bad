// Python as a reference for the codec tests: runs /usr/bin/python3 with a
// function f(b: bytes) -> bytes over many inputs in one process.
#pragma once
#include "tests/support/testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace pyoracle {

inline std::string to_hex(const std::string& s) {
    static const char h[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += h[c >> 4];
        out += h[c & 15];
    }
    return out;
}

inline std::string from_hex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// True when the reference interpreter is there.
inline bool available() { return std::system("/usr/bin/python3 -c 'import quopri, email.header' 2>/dev/null") == 0; }

// f is Python source defining `def f(b):` returning bytes.  Returns f(input)
// for each input, in order; an empty vector when Python failed.
inline std::vector<std::string> map(const std::string& f, const std::vector<std::string>& inputs) {
    kvtest::TempDir dir;
    std::string script =
        "import sys, base64, binascii, quopri, email.header, email.base64mime, email.quoprimime\n" + f +
        "\nwith open(sys.argv[1]) as i, open(sys.argv[2], 'w') as o:\n"
        "    for line in i:\n"
        "        o.write(f(bytes.fromhex(line.strip())).hex() + '\\n')\n";
    kvtest::write_file(dir.file("f.py"), script);
    std::string in;
    for (const auto& s : inputs) in += to_hex(s) + "\n";
    kvtest::write_file(dir.file("in.txt"), in);
    const std::string cmd = "/usr/bin/python3 " + dir.file("f.py") + " " + dir.file("in.txt") + " " + dir.file("out.txt");
    if (std::system(cmd.c_str()) != 0) return {};
    std::vector<std::string> out;
    std::string all = kvtest::read_file(dir.file("out.txt"));
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        out.push_back(from_hex(all.substr(pos, nl - pos)));
        pos = nl + 1;
    }
    return out;
}

// Random byte strings of lengths 0..maxlen over the given alphabet (all bytes
// when empty), reproducible by seed.
inline std::vector<std::string> random_texts(unsigned seed, int n, size_t maxlen, const std::string& alphabet = "") {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k) {
        const size_t len = rng() % (maxlen + 1);
        std::string s;
        for (size_t i = 0; i < len; ++i)
            s += alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
        out.push_back(s);
    }
    return out;
}

} // namespace pyoracle
