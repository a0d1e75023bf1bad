// Charset detection and conversion through ICU.
//
// Each function converts a whole NUL-terminated text in one call into a new
// NUL-terminated heap buffer that the caller frees with free().  A null
// output with result 0 means the input was empty.  ISO-2022-JP never goes
// through ICU: charset_to_utf8 and utf8_to_charset use the converters of
// cmsutil/jisconv.h for it, so the code page 932 extensions survive.
//
// Every output pointer except the out text may be null.  The ICU error name
// (ICU's text for the failing error code) is set to null at the start.
//
// Charset names: a few names that mail software uses but ICU does not know
// ("SJIS-JP", "SJIS-win", "eucJP-win" and the like) are opened under the
// name ICU knows for the same charset.  "IMAP-mailbox-name" is ICU's
// converter for modified UTF-7 (IMAP folder names).
#pragma once

#include <cstddef>
#include <string>

class CMSString;

enum {
    ICUERR_SKIP = -8,       // the skip reaches the end of the text
    ICUERR_ARG = -9,        // bad argument
    ICUERR_OPEN = -10,      // a converter cannot be opened
    ICUERR_TO_UTF16 = -11,  // conversion to UTF-16 failed
    ICUERR_FROM_UTF16 = -12 // conversion from UTF-16 failed
};

// Output in UTF-16 or UTF-32 is ended by a zero code unit.
// from -> to.  limit: at most that many UTF-16 units are converted (0 = no
// limit; sets *truncated to 1 when units were left over); skip: that many
// UTF-16 units at the start are left out.  *count receives the number of
// UTF-16 units converted.  A limit or skip never splits a surrogate pair: the
// limit keeps the pair out, the skip leaves it out.
// Returns 0, -8, -9, -10, -11 or -12.
int icu_conv_text(const char* text, const char* from, const char* to, char** out,
                  const char** errname, int limit, int* truncated, int* count, int skip);

// As icu_conv_text for a text of len bytes that need not be NUL-terminated
// (texts in UTF-16 or UTF-32 hold zero bytes).
int icu_conv_text_n(const char* text, size_t len, const char* from, const char* to, char** out,
                    const char** errname, int limit, int* truncated, int* count, int skip);

// Re-wraps a text in its own charset so that no line holds more than width
// UTF-16 units (an LF is inserted; CR LF and LF start a new line).
// Returns 0, -9, -10, -11 or -12.
int icu_conv_fold(const char* text, const char* charset, int width, char** out,
                  const char** errname);

// The charset the ICU detector finds best for the text, as ICU's constant
// name, or null (empty text, ICU error, or a name no converter opens).
const char* icu_detect_charset(const char* text, const char** errname);

// Text in charset -> new UTF-8 text, or null when the charset cannot be
// opened or any byte of the text is invalid or unmapped in it: nothing is
// replaced, so a result means the text really is in that charset.
char* icu_decode_strict(const char* text, const char* charset);

// Mail text in the declared charset -> new UTF-8 text, or null.  An empty,
// "UNKNOWN" or "X-UNKNOWN" charset (and "us-ascii" when the program's
// language is "ja") is detected.  limit: characters for ISO-2022-JP, UTF-16
// units otherwise (0 = none).  *used receives the charset to label replies
// with.
char* charset_to_utf8(const char* text, const char* charset, int limit, int* truncated,
                      int* count, CMSString* used);

// UTF-8 text -> new text in the charset, or null.  start and limit count
// characters for ISO-2022-JP and UTF-16 units otherwise (0 = no limit).
// A character the charset has no code for becomes the geta mark where the
// charset has it, else "?" (as in every conversion here into a charset
// that lacks codes).
//
// Every conversion here into a legacy (non-Unicode) charset first
// composes the text (Unicode normalization form C: "e" and a combining
// acute accent become the one character that ISO-8859-1 has), and writes
// only codes of the charset's own table: GB2312 and HZ-GB-2312 the GB 2312
// table (EUC-CN; no GBK or user-defined codes), other charsets the codes
// their table maps both ways (no user-defined codes for private-use
// characters, no C1 control bytes).  The Japanese
// charsets keep their vendor codes (NEC and IBM rows).  Unicode forms are
// written as they are.
char* utf8_to_charset(const char* text, const char* charset, int limit, int start,
                      int* truncated);

// The UTF-8 text as a conversion into the charset reads it: composed
// (NFC) for a legacy charset, as it is for a Unicode form or an unknown
// charset.  A round-trip check compares the text read back with this.
std::string icu_text_as_sent(const char* text, const char* charset);

// A UTF-8 domain name in ASCII for SMTP and mail headers (IDNA: UTS #46,
// non-transitional, "例え.jp" -> "xn--r8jz45g.jp"; an ASCII name is
// lower-cased only where IDNA maps it).  0, or -1 when the name is no valid
// IDN (out untouched).
int icu_domain_to_ascii(const char* domain, std::string* out);

// Text with numeric character references ("&#12354;") -> the charset.
// Returns 0 or the codes of icu_conv_from_utf16.
int ncr_to_charset(const char* text, const char* charset, char** out, const char** errname);

// UTF-16 units [start, end) -> the charset.  Returns 0, -9, -10 or -12.
int icu_conv_from_utf16(const char16_t* start, const char16_t* end, const char* charset,
                        char** out, const char** errname);
