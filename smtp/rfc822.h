// RFC 822 helpers of the SMTP library: Date header values, address lists
// and the small byte-string functions that the SMTP and MIME code share.
//
// All functions work on NUL-terminated byte strings in the mail's own code
// (ASCII with ISO-2022-JP escape sequences).  Like strchr, the search
// functions take a const text and give a pointer into it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The longest address and local part an SMTP path carries (RFC 5321).
constexpr int SMTP_PATH_ADDR_MAX = 254;
constexpr int SMTP_PATH_LOCAL_MAX = 64;
// Size of the address field of an address record: the longest address,
// one byte more and the terminator.
constexpr int SMTP_ADDR_ADDR_FIELD = SMTP_PATH_ADDR_MAX + 2;
// Most bytes of an address that addrlist_parse keeps: one more than a path
// may carry, so that a longer address is seen as too long (it may have been
// cut there, and, inside angle brackets, the rest of the list with it).
constexpr int ADDRLIST_ADDR_KEEP = SMTP_PATH_ADDR_MAX + 1;
// Size of the display-name field.  Room for a long name in any charset (a
// 300-character Japanese name in UTF-8 or ISO-2022-JP): names are sent
// whole, as encoded words over folded lines, never cut.
constexpr int SMTP_ADDR_NAME_FIELD = 1024;
// Most bytes of a display name that addrlist_parse is sure to keep whole: a
// longer name may have been cut there, so callers that send it refuse it.
constexpr int ADDRLIST_NAME_KEEP = SMTP_ADDR_NAME_FIELD - 16;
// Most entries a recipient list holds (and addrlist_parse fills).
constexpr int SMTP_ADDR_MAX = 256;

// What a record of a recipient list stands for.  An RFC 5322 group
// ("Team: a@example.jp, b@example.jp;") is a group record with the group's
// display name, its members' records, and an end record; an empty group
// ("undisclosed-recipients:;") has no member records.  Only mailbox records
// are recipients.
constexpr int SMTP_ADDR_MAILBOX = 0;
constexpr int SMTP_ADDR_GROUP = 1;      // name: the group's display name; addr ""
constexpr int SMTP_ADDR_GROUP_END = 2;  // both fields ""

// The SMTP library's address record.  A recipient list is an array of
// pointers to these, ended by a null pointer (at most SMTP_ADDR_MAX entries).
struct SMTP_ADDR {
    char addr[SMTP_ADDR_ADDR_FIELD];  // bare address, no angle brackets; a quoted
                                      // local part keeps its quotes
    char name[SMTP_ADDR_NAME_FIELD];  // display name (may hold ISO-2022-JP), or ""
    int kind;                         // SMTP_ADDR_MAILBOX (0, also of a zeroed record), ..._GROUP, ..._GROUP_END
};

// Output sizes of rfc822_date_parse (with terminator).  The parser never
// writes more than this into its outputs, whatever the Date value holds.
constexpr int RFC822_DATE_SIZE = 9;   // YYYYMMDD
constexpr int RFC822_TIME_SIZE = 7;   // hhmmss
constexpr int RFC822_ZONE_SIZE = 6;   // at most 5 characters

// Splits a Date header value into date_out "YYYYMMDD", time_out "hhmmss" and
// zone_out (e.g. "+0900", "GMT").  A field the value does not give counts as
// 0 (so a missing year, as any year below 50, becomes 20xx; a missing month
// gives "00"); a value too large for its digits is written as zeros.
// A null text gives "00000000", "000000" and "".
void rfc822_date_parse(const char* text, char* date_out, char* time_out, char* zone_out);

// Appends one zeroed, parsed record per entry of the list to array (room for
// SMTP_ADDR_MAX pointers), starting at *count and raising it.  Display
// names are stored as names, their backslash escapes resolved (the header
// writers quote them again).  An RFC 5322 group gives a group record, its
// members and an end record (see SMTP_ADDR_GROUP); empty entries (",,")
// give none.
// 0: done; -2: a 257th entry would be needed; -1: no memory (that slot then
// holds null); ADDRLIST_UNREADABLE: the text cannot be read as an address
// list (a quote, comment or angle bracket left open, a group without its
// ";", a ":" or ";" out of place, a group inside a group or without a
// name).  Records made stay in the array; the caller frees them (free).
constexpr int ADDRLIST_UNREADABLE = -3;
int addrlist_parse(const char* text, SMTP_ADDR** array, int* count);

// What addrlist_parse tells beside its result, for a message that names the
// entry: the text of each record's entry as typed (blanks around it left
// out; a group record has its name, an end record ";"), and, when the list
// is refused (-2, ADDRLIST_UNREADABLE), the entry where it stopped, from its
// start, and why.
struct AddrListNotes {
    std::vector<std::string> typed;
    std::string entry;
    std::string why;
};
int addrlist_parse(const char* text, SMTP_ADDR** array, int* count, AddrListNotes* notes);

// 1 when addr is a mailbox an SMTP path can carry (RFC 5321): a local part,
// "@" and a domain.  The local part is a quoted string or a run of atext
// characters and dots (dots in a row or at either end, as some mobile
// carriers hand out, are let through); the domain is dot-separated labels of
// letters, digits, "-" and "_", or an address literal in brackets.
// "Postmaster" alone is a mailbox as well.  ASCII only (no SMTPUTF8).
// At most SMTP_PATH_LOCAL_MAX bytes before the "@" and SMTP_PATH_ADDR_MAX
// in all.
int rfc822_is_mailbox(const char* addr);
// Why addr is no such mailbox (a short English text), or null when it is.
const char* rfc822_mailbox_fault(const char* addr);

// The address local@domain as RFC 5322 writes it, from a local part as
// IMAP and c-client hand it over (unquoted).  The local part stands as it is
// when it is made of atext characters and dots (dots in a row or at either
// end as well, as rfc822_is_mailbox takes them; 8-bit bytes as RFC 6532
// allows them); otherwise (an empty one as well) it becomes a quoted-string,
// each backslash and double quote escaped: john doe and example.jp give
// "john doe"@example.jp.  The domain is left as it is.
std::string rfc822_addr_spec(const char* local, const char* domain);

// The domain of a mail address: the text after its last "@" (a quoted local
// part may hold "@" itself), or null when it has none.
const char* rfc822_domain(const char* addr);

// The display name as an RFC 5322 quoted-string: between double quotes,
// each backslash and each double quote preceded by a backslash.  Bytes
// inside ISO-2022-JP two-byte and kana runs are left as they are (the
// parser copies runs without reading escapes).  Every writer of a quoted display name uses this
// one function, so that addrlist_parse reads the same name back.
std::string rfc822_quoted_name(const char* name);

// Reads one entry (up to a comma outside quotes and brackets) into rec.
// backslash_flag 1 keeps a backslash with the character it escapes, 0 drops
// it.  Returns the rest of the list after the entry's comma, or null.
char* addrlist_parse_entry(const char* text, SMTP_ADDR* rec, int backslash_flag);

// Second pass for an entry whose display name stands in a comment:
// "addr (name)" gives addr and name.
void addrlist_parse_comment(const char* text, SMTP_ADDR* rec);

// -1 when every character is a decimal digit (also for ""), else 0.
int date_is_digits(const char* text);
// The leading digits of text, at most 8, in a per-thread static buffer.
const char* date_copy_digits(const char* text);
// The first digit after the first ':' of text (or its end).
const char* date_skip_colon(const char* text);

// Remove trailing CR and LF (and blanks, for the sp form) in place.
void txt_trim_crlf(char* text);
void txt_trim_crlfsp(char* text);
// First character that is neither blank nor TAB.
char* txt_skip_blanks(const char* text);
// 0 when the first min(len a, len b) characters agree ignoring case; -1
// otherwise or when either text is empty (or null).
int txt_prefix_nocase(const char* a, const char* b);
// First occurrence of pattern ignoring case; null when none or text is null.
char* txt_search_nocase(const char* text, const char* pattern);
// As txt_search_nocase, but positions inside ISO-2022-JP two-byte runs are
// skipped.
char* jis_search_nocase(const char* text, const char* pattern);
// 1 when, after leading blanks, a "(" is followed later by a ")", else 0.
int txt_has_comment(const char* text);
// 1 when the first n characters of text are not NUL, else 0.
int txt_has_min_len(const char* text, int n);
// Reentrant tokenizer (BSD strtok_r).
char* smtp_strtok_r(char* text, const char* delims, char** saved);
