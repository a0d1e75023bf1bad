// MIME transfer codecs: base64, quoted-printable and the RFC 2047 Q form,
// uudecode of one line, and RFC 2047 encoded words.
//
// Functions work on NUL-terminated byte strings and write into buffers the
// caller provides unless stated otherwise.
#pragma once
#include <cstddef>

#include "cmsutil/base64.h"  // base64_encode, base64_decode

// Quoted-printable decoding (q_flag 1: the RFC 2047 Q form, "_" is a blank).
// "=XX" with two hexadecimal digits gives that byte, "=" CR LF and "=" LF
// (soft line breaks, also with blanks or TABs between "=" and the line end)
// are removed, any other "=" is kept as it stands.
// out holds strlen(text) + 1 bytes; it is terminated.  Returns the bytes
// written (without the terminator).
int qp_decode(const char* text, char* out, int q_flag);

// Quoted-printable (header_flag 0) or Q form (header_flag 1) encoding of
// length bytes.  The Q form writes a blank as "_", keeps only the bytes of
// rfc2047_q_plain and encodes every other byte but line ends.  width 0
// writes no soft line breaks; otherwise each line, with its final "=",
// holds at most width characters.  out holds
// 6 * length + 1 bytes (3 * length + 1 is enough for width 0).
// 0: done; -1: width is 1 to 3 (or negative), out is then "".
int qp_encode(size_t length, const char* text, char* out, int width, int header_flag);

// Decodes one uuencoded line into a new zeroed buffer (length + 4 bytes,
// freed by the caller with free) handed out through *out.
// Returns the length; 0 for a line of length 0 (no buffer); -1 empty line;
// -3 no memory; -8, -9, -10, -11 a bad character at place 1 to 4 of a group
// (no buffer).
int uu_decode(const char* line, char** out);

// Plain search for a byte.
char* txt_chr(const char* text, int c);

// 0 for a blank, a control character or an RFC 822 special, else 1: the
// bytes a quoted-printable body keeps as they are.
int rfc822_is_plain(int c);

// 1 when the byte may stand unencoded in a Q word wherever the word stands
// (the phrase rules of RFC 2047: letters, digits and "!*+-/"), else 0.
int rfc2047_q_plain(int c);

// One encoded word "=?charset?B?...?=" (charset null: ISO-2022-JP) holding
// the whole text, in a new buffer freed by the caller with free.
// Null when the text is null or memory runs out.
char* rfc2047_encode_b(const char* text, const char* charset);
// The same as a Q word "=?charset?Q?...?=".
char* rfc2047_encode_q(const char* text, const char* charset);

// Finds the first "=?" (any case) and, when a valid encoded word starts there
// and its charset fits (charset length + 3 <= size), copies the charset into
// charset_out without a terminator (clear the buffer first) and returns the
// position of "=?".  Otherwise null.
char* rfc2047_find_word(const char* text, char* charset_out, size_t size);
