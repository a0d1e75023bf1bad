// Japanese code conversion: UTF-8, ISO-2022-JP ("JIS") and Shift-JIS.
//
// UTF-8 and JIS convert through the two constant tables of jistable.cpp
// (code page 932 character set: JIS X 0208, the NEC special characters and
// the NEC-selected and IBM extensions); JIS converts to Shift-JIS by
// arithmetic.  Shift-JIS output always goes UTF-8 -> JIS -> Shift-JIS.
// The conversions never fail: what cannot be converted is dropped.  Towards
// JIS, U+301C, U+2212, U+2014, U+2016, U+00A2 and U+00A3 (not in the table)
// take the codes the table gives U+FF5E, U+FF0D, U+2015, U+2225, U+FFE0 and
// U+FFE1, the same glyphs.
//
// All texts are NUL-terminated byte strings; output buffers belong to the
// caller.  A null input counts as the empty text.
#pragma once

#include <cstddef>

// Double-byte table: entries of JIS byte 1, JIS byte 2, UCS-2 high, UCS-2 low,
// ended by an all-zero entry.  The first matching entry wins in either
// direction.
extern const unsigned char jis_table_dbcs[][4];
extern const int jis_table_dbcs_count;
// Single-byte table: entries of JIS X 0201 byte, UCS-2 high, UCS-2 low,
// ended by a zero byte.
extern const unsigned char jis_table_sbcs[];
extern const int jis_table_sbcs_count;

// UTF-8 -> JIS.  Writes at most 4 * strlen(utf8) + 4 bytes, terminator
// included.  Returns the number of bytes written before the terminator.
// substitute: a character without a code (beyond the BMP as well) becomes
// the geta mark (0x222E) instead of being dropped; malformed bytes are
// dropped either way.
int utf8_to_jis(const char* utf8, char* out, bool substitute = false);

// JIS -> UTF-8.  Writes at most 3 * strlen(jis) + 1 bytes, terminator
// included.  Returns the number of bytes written before the terminator.
int jis_to_utf8(const char* jis, char* out);

// JIS -> Shift-JIS.  The result is never longer than the input; it is
// terminated, so a buffer of strlen(jis) + 1 bytes is enough.  Returns the
// number of bytes written before the terminator.
int jis_to_sjis(const char* jis, char* out);

// UTF-8 -> Shift-JIS for file names.  Zero-fills out[0..size) first.
// Returns 0, or -1 when strlen(utf8) >= size, the result does not fit (only
// possible when the text holds ESC, SO or SI bytes) or memory runs out.
int utf8_path_to_sjis(const char* utf8, char* out, size_t size);

// Table lookups.  out receives the code bytes and a terminating zero
// (ucs2_to_jis0201: the byte and a zero).
int ucs2_to_jis0208(unsigned char hi, unsigned char lo, unsigned char out[3]);  // 1 or -1
int ucs2_to_jis0201(unsigned char hi, unsigned char lo, unsigned char out[2]);  // 2 katakana, 1 other, -1
int jis0208_to_ucs2(unsigned char j1, unsigned char j2, unsigned char out[3]);  // 1 or -1
int jis0201_to_ucs2(unsigned char b, unsigned char out[3]);                     // 1 or -1
// UTF-8 form of one UCS-2 character (1 to 3 bytes, then a terminator).
int ucs2_to_utf8(unsigned char hi, unsigned char lo, char* out);

// 1 when the text holds ESC $ B, ESC $ @, ESC ( B, ESC ( H, ESC ( I or
// ESC ( J, else 0.
int jis_has_escape(const char* text);
// 1 when the text holds a byte outside 0x20-0x7E; the byte after a CR, LF or
// ESC is not examined.  Else 0.
int chk_nonascii_jis(const char* text);
// As chk_nonascii_jis, skipping only after CR and LF.
int chk_nonascii(const char* text);
// Copy of a JIS text with each double quote of ASCII mode preceded by a
// backslash, in a new zero-filled heap buffer of 2 * length + 1 bytes that
// the caller frees with free(); null when no memory.
char* chk_escape_character(const char* text);
