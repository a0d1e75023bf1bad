// Plain helpers on NUL-terminated byte strings: UTF-8 aware search and
// cutting, trimming, path splitting, file-name shortening and URL (form)
// coding.  The caller owns every buffer it passes; buffers returned by
// utf8_replace_all and url_encode come from malloc and are released with
// free().
#pragma once

// ---- UTF-8 -----------------------------------------------------------------

// Length of the sequence that a lead byte starts: 1 below 0x80, 2 for
// C2-DF, 3 for E0-EF, 4 for F0-F4, 5 for F8-FB, 6 for FC-FD, -1 otherwise.
int utf8_char_len(unsigned char c);

// Writes the UTF-8 sequence of code point cp (below 0x110000) to out, which
// has room for 4 bytes (no terminator); returns its length.
int utf8_put(unsigned long cp, char* out);

// First occurrence of pattern that begins at a character start, or null.
// Null when either argument is null or the text is empty.
const char* utf8_strstr(const char* text, const char* pattern);
char* utf8_strstr(char* text, const char* pattern);
// As utf8_strstr, ASCII letters compared without regard to case.
const char* utf8_stristr(const char* text, const char* pattern);
char* utf8_stristr(char* text, const char* pattern);

// Cuts text in place at n bytes without splitting a character.  With clamp
// set, n is first limited to the text's length; without it a text not longer
// than n is left alone.  Returns the resulting length (0 for null text).
int utf8_cut(char* text, int n, int clamp);

// Number of characters; 0 for null.
int utf8_count_chars(const char* text);

// Rewrites text in place as valid UTF-8 without control characters (TAB
// becomes a blank, other controls '?', invalid sequences '?' per byte).
// Returns the resulting length (0 for null).
int utf8_repair(char* text);

// New buffer (malloc) in *out with every occurrence of pattern replaced.
// 0, -2 bad argument (null out, pattern or replacement, or empty pattern),
// -3 no memory.  A null text is taken as "".
int utf8_replace_all(const char* text, char** out, const char* pattern,
                     const char* replacement);

// Copies part of text into output without splitting a character.
// Without the Shift-JIS flag: the first count bytes (offset unused), cut with
// utf8_cut; output needs count + 1 bytes.  With it: from the byte offset on,
// at most count bytes plus possibly the trail byte of a final double-byte
// character; output needs count + 2 bytes.  Returns the length written.
int mbcs_substr(const char* text, int offset, int count, char* output, int sjis);

// Copies exactly n bytes of text into output (zero-filled behind a shorter
// text) and terminates at index n (n + 1 bytes written).  Null text gives "";
// null output does nothing.
void copy_bounded(char* output, const char* text, int n);

// ---- trimming and number texts ---------------------------------------------

// Removes trailing blanks, TABs, CRs and LFs in place; null is ignored.
void trim_right_ws(char* text);
// Removes trailing LFs, CRs and blanks (not TABs) in place.  With the
// ideographic-space flag, a text then made only of ideographic spaces
// (E3 80 80, or 81 40 with the Shift-JIS flag) becomes "".
void trim_line_end(char* text, int sjis, int ideographic);
// Trims text in place (trim_right_ws), then true for digits only or '-'
// followed by at least one digit and digits only.  "" and "-" are false.
bool is_integer_text(char* text);
// Same test on a text that cannot be changed (trailing white space ignored).
bool is_integer_text(const char* text);

// ---- paths -----------------------------------------------------------------
// '/' is the separator; '\' is accepted as well when splitting, and a
// leading drive designator ("C:") is recognised.

// Directory part (before the last '/' or '\'; empty without one), at most
// size - 1 bytes, terminated.
void path_dir(const char* path, char* output, int size);
// Part after the last separator (the whole path without one), at most
// size - 1 bytes, terminated.
void path_base(const char* path, char* output, int size);
// From the last '.' to the end, dot included; "" when there is no '.' or it
// is the first byte.  output needs strlen(name) + 1 bytes.
void path_ext(const char* name, char* output);
// The text before its last '.'; the whole text without a '.' or when it is
// the first byte; "" for null.  output needs strlen(name) + 1 bytes.
void path_strip_ext(const char* name, char* output);
// Kept for callers that prepared paths for the other platform: paths keep
// '/', so this changes nothing.
void path_to_backslash(char* path);
// Shortens a file name in place to at most limit bytes, keeping its
// extension behind a "~" (abcdefghijkl.txt at 10 gives abcde~.txt).
void path_shorten_name(int limit, char* name);

// ---- URL (form) coding -----------------------------------------------------

// Decodes in place: '+' becomes a blank, "%XY" the byte url_hex_value gives.
// A '%' with fewer than two characters behind it is kept as it is.
// Returns the resulting length (0 for null).
int url_decode(char* text);
// 16 * d(c1) + d(c2) modulo 256 (see the source for d).
int url_hex_value(int c1, int c2);
// New buffer (malloc): A-Z a-z 0-9 kept, blank -> '+', every other byte
// "%XX" (upper-case hex).  Null when no memory; a null text gives "".
char* url_encode(const char* text);
