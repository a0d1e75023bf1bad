// Base64 with the standard alphabet and "=" padding: the one codec of the
// program (MIME bodies and encoded words, SMTP AUTH, HTTP Basic
// credentials).
#pragma once
#include <cstddef>

// Writes 4 characters per started group of 3 bytes and a terminator; no line
// breaks.  out holds at least 4 * ceil(length / 3) + 1 bytes.
void base64_encode(size_t length, const void* data, char* out);

// Clears the decoder's leftover characters (up to 3 of an unfinished group
// from the previous base64_decode call).  Reset before each new text.
void base64_decode_reset();

// Decodes up to count characters of text (fewer when a NUL comes first),
// continuing a group left unfinished by the previous call.  Leading blanks and
// TABs are skipped, CR and LF are skipped anywhere; decoding ends at a NUL at
// the start of a group or at the fill character "=".  out holds at least
// count * 3 / 4 + 4 bytes; it is terminated.  Returns the bytes written.
int base64_decode(size_t count, const char* text, char* out);
