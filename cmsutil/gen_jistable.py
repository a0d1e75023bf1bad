#!/usr/bin/env python3
"""Generate cmsutil/jistable.cpp, the constant tables of the Japanese code
converters (jisconv.cpp), from the CP932 mapping of glibc's iconv.

    python3 cmsutil/gen_jistable.py > cmsutil/jistable.cpp

The double-byte table pairs a JIS code with the Unicode value that CP932
gives to the Shift-JIS code jis_to_sjis makes of that JIS code.  Lookups take
the first matching entry in either direction, so the order of the blocks below
decides which code a character with several codes gets.
"""
import ctypes
import sys

_libc = ctypes.CDLL(None, use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p,
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_cd = _libc.iconv_open(b"UTF-16BE", b"CP932")
if _cd in (None, ctypes.c_void_p(-1).value, 2**64 - 1):
    sys.exit("iconv_open(CP932) failed")


def cp932_decode(sjis):
    """Unicode value (int) that CP932 gives the 2-byte Shift-JIS code, or None."""
    src = bytes([sjis >> 8, sjis & 0xFF])
    inb = ctypes.create_string_buffer(src, len(src))
    outb = ctypes.create_string_buffer(8)
    ip = ctypes.c_char_p(ctypes.addressof(inb))
    il = ctypes.c_size_t(len(src))
    op = ctypes.c_char_p(ctypes.addressof(outb))
    ol = ctypes.c_size_t(8)
    r = _libc.iconv(_cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol))
    _libc.iconv(_cd, None, None, None, None)
    if r == ctypes.c_size_t(-1).value or il.value != 0:
        return None
    out = outb.raw[:8 - ol.value]
    if len(out) != 2:
        return None
    return (out[0] << 8) | out[1]


# The same ranges as jis_to_sjis in jisconv.cpp: rows 0x79-0x7C go to the
# IBM extension area, everything else by the JIS X 0208 arithmetic.
SPECIAL = [
    (0x7921, 0x7943, 0xFA5C), (0x7944, 0x797E, 0xFA80),
    (0x7A21, 0x7A62, 0xFABB), (0x7A63, 0x7A7E, 0xFB40),
    (0x7B21, 0x7B43, 0xFB5C), (0x7B44, 0x7B7E, 0xFB80),
    (0x7C21, 0x7C62, 0xFBBB), (0x7C63, 0x7C6E, 0xFC40),
    (0x7C71, 0x7C7A, 0xFA40), (0x7C7C, 0x7C7E, 0xFA55),
]


def jis_to_sjis(jis):
    for lo, hi, base in SPECIAL:
        if lo <= jis <= hi:
            return base + (jis - lo)
    j1, j2 = jis >> 8, jis & 0xFF
    s1 = ((j1 + 1) // 2 + (0x70 if j1 < 0x5F else 0xB0)) & 0xFF
    if j1 & 1:
        s2 = j2 + (0x1F if j2 < 0x60 else 0x20)
    else:
        s2 = j2 + 0x7E
    return (s1 << 8) | (s2 & 0xFF)


def value(jis):
    return cp932_decode(jis_to_sjis(jis))


def span(first, last):
    """JIS codes first..last in code order, second byte 0x21-0x7E only."""
    out = []
    for code in range(first, last + 1):
        if 0x21 <= (code & 0xFF) <= 0x7E:
            out.append(code)
    return out


def rows(*row_list):
    out = []
    for r in row_list:
        out += span((r << 8) | 0x21, (r << 8) | 0x7E)
    return out


blocks = []  # (comment, [(jis, unicode)])


def block(comment, codes, required=True, own=None):
    entries = []
    for code in codes:
        if own and code in own:
            entries.append((code, own[code]))
            continue
        u = value(code)
        if u is None:
            if required:
                sys.exit("no CP932 value for JIS 0x%04X" % code)
            continue
        entries.append((code, u))
    blocks.append((comment, entries))


block("JIS X 0208 rows 0x21-0x28 and 0x30-0x74",
      rows(*range(0x21, 0x29), *range(0x30, 0x75)), required=False)
block("NEC special characters, row 0x2D", rows(0x2D), required=False)

# Block 3.  The second entry is the table's own pair 0x224C / U+00AC.
b3 = [(0x224C, None), (0x224C, 0x00AC)]
b3 += [(c, None) for c in span(0x7C71, 0x7C7A)]
b3 += [(c, None) for c in span(0x2D35, 0x2D3E)]
b3 += [(0x224C, None)]
b3 += [(c, None) for c in span(0x7C7C, 0x7C7E)]
b3 += [(c, None) for c in (0x2D6A, 0x2D62, 0x2D64, 0x2268)]
entries = []
for code, own in b3:
    u = own if own is not None else value(code)
    if u is None:
        sys.exit("no CP932 value for JIS 0x%04X" % code)
    entries.append((code, u))
blocks.append(("NEC-selected small roman numerals and symbols; 0x224C also for U+00AC", entries))

block("NEC-selected IBM extensions, rows 0x79-0x7C (without 0x7C3E)",
      [c for c in span(0x7921, 0x7C6E) if c != 0x7C3E])
block("JIS X 0208 codes that CP932 maps to full-width forms (repeated)",
      [0x2140, 0x2141, 0x2142, 0x215D, 0x2171, 0x2172])
block("IBM extensions, first bytes 0x93-0x97",
      span(0x9321, 0x932A) + span(0x2D35, 0x2D3E) + span(0x9336, 0x9338)
      + [0x2D6A, 0x2D62, 0x2D64, 0x2268]
      + span(0x933D, 0x937E) + span(0x9421, 0x967E) + span(0x9721, 0x972C))
block("0x7C3E comes last, so U+9321 takes 0x965A", [0x7C3E])

# Single-byte table: JIS X 0201 Roman, then JIS X 0201 katakana (7-bit form).
sbcs = []
for b in range(0x20, 0x7F):
    sbcs.append((b, {0x5C: 0x00A5, 0x7E: 0x203E}.get(b, b)))
for b in range(0x21, 0x60):
    sbcs.append((b, 0xFF61 + (b - 0x21)))

w = sys.stdout.write
w("// Generated by cmsutil/gen_jistable.py from the CP932 mapping of glibc iconv.\n")
w("// Do not edit by hand; run the generator again instead.\n")
w('#include "cmsutil/jisconv.h"\n\n')
w("// JIS first byte, JIS second byte, UCS-2 high byte, UCS-2 low byte.\n")
w("// Lookups take the first matching entry; the all-zero entry ends the table.\n")
w("const unsigned char jis_table_dbcs[][4] = {\n")
total = 0
for comment, entries in blocks:
    w("    // %s (%d entries)\n" % (comment, len(entries)))
    for i in range(0, len(entries), 4):
        part = entries[i:i + 4]
        w("    " + " ".join("{0x%02X, 0x%02X, 0x%02X, 0x%02X}," % (c >> 8, c & 0xFF, u >> 8, u & 0xFF)
                            for c, u in part) + "\n")
    total += len(entries)
w("    {0x00, 0x00, 0x00, 0x00},\n};\n")
w("const int jis_table_dbcs_count = %d;\n\n" % total)
w("// JIS X 0201 byte, UCS-2 high byte, UCS-2 low byte; a zero byte ends the table.\n")
w("const unsigned char jis_table_sbcs[] = {\n")
for i in range(0, len(sbcs), 6):
    part = sbcs[i:i + 6]
    w("    " + " ".join("0x%02X, 0x%02X, 0x%02X," % (b, u >> 8, u & 0xFF) for b, u in part) + "\n")
w("    0x00,\n};\n")
w("const int jis_table_sbcs_count = %d;\n" % len(sbcs))
