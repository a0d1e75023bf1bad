// Reads XML documents back with Python's xml.etree, so the tests check what a
// real parser makes of our output.  Each document becomes one line:
//   "OK " + tag@attr="value""text"{child,child}   (texts as JSON strings)
// or "ERR " + the parser's message.  Whitespace-only texts are left out.
#pragma once
#include "tests/support/testsupport.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace xmloracle {

inline std::vector<std::string> parse(const std::vector<std::string>& docs) {
    kvtest::TempDir dir;
    const char* script =
        "import sys, json, xml.etree.ElementTree as ET\n"
        "def j(t): return json.dumps(t, ensure_ascii=False)\n"
        "def c(e):\n"
        "    s = e.tag\n"
        "    for k, v in sorted(e.attrib.items()): s += '@%s=%s' % (k, j(v))\n"
        "    if e.text and e.text.strip(): s += j(e.text)\n"
        "    kids = [c(k) + (j(k.tail) if k.tail and k.tail.strip() else '') for k in e]\n"
        "    if kids: s += '{' + ','.join(kids) + '}'\n"
        "    return s\n"
        "with open(sys.argv[1]) as i, open(sys.argv[2], 'w', encoding='utf-8') as o:\n"
        "    for line in i:\n"
        "        try: o.write('OK ' + c(ET.fromstring(bytes.fromhex(line.strip()))) + '\\n')\n"
        "        except ET.ParseError as e: o.write('ERR %s\\n' % e)\n";
    kvtest::write_file(dir.file("p.py"), script);
    static const char hx[] = "0123456789abcdef";
    std::string in;
    for (const auto& d : docs) {
        for (unsigned char c : d) {
            in += hx[c >> 4];
            in += hx[c & 15];
        }
        in += '\n';
    }
    kvtest::write_file(dir.file("in.txt"), in);
    const std::string cmd =
        "/usr/bin/python3 " + dir.file("p.py") + " " + dir.file("in.txt") + " " + dir.file("out.txt");
    if (std::system(cmd.c_str()) != 0) return {};
    std::vector<std::string> out;
    const std::string all = kvtest::read_file(dir.file("out.txt"));
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        out.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

inline std::string parse_one(const std::string& doc) {
    auto r = parse({doc});
    return r.empty() ? "python failed" : r[0];
}

} // namespace xmloracle
