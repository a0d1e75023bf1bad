// CGI request decoding, cookies and the header lines of CGI answers.
//
// Plain C-style functions over the CGI environment (REQUEST_METHOD,
// QUERY_STRING, CONTENT_TYPE, CONTENT_LENGTH, HTTP_COOKIE, HTTP_USER_AGENT,
// SCRIPT_FILENAME) and the request body on the input descriptor (standard
// input unless cgi_set_input_fd says otherwise).
//
// A decoded request is a count and parallel heap arrays of names, values,
// upload file names and upload content types (CgiParamList).  Every text and
// every array is its own malloc block owned by the caller, who releases them
// with cgi_free_params; that also removes every uploaded temporary file.
//
// Header lines go to standard output through log_print.  No text from the
// request reaches a header line with a CR or LF in it: those bytes are left
// out of every value that is written into a header.
#pragma once

#include <cstddef>

// The decoded request.  files and types are null unless the request had a
// multipart body; their entries are null for plain fields.
struct CgiParamList {
    int count;
    char** names;
    char** values;
    char** files;
    char** types;
};

// Largest request body that is read (bytes).  A POST announcing more is
// refused before anything is allocated.  Sized for a translation request
// with a few uploaded files.
inline constexpr long long CGI_MAX_CONTENT_LENGTH = 10LL * 1024 * 1024;

// Most fields one request may hold (url-encoded pairs or multipart parts).
// A request with more is refused with CGI_ERR_MULTIPART before its arrays
// are built: a body of CGI_MAX_CONTENT_LENGTH bytes of '&' alone would
// otherwise make millions of empty pairs, each with its own heap blocks.
inline constexpr int CGI_MAX_FIELDS = 10000;

// Longest field name of a multipart part (bytes, without the terminating
// zero); a longer one fails the decoding.
inline constexpr int CGI_MAX_FIELD_NAME = 127;

// Most bytes of one multipart part's header lines (with their line ends,
// without the empty line that ends them); a larger header block fails the
// decoding.
inline constexpr int CGI_MAX_PART_HEADER = 16 * 1024;

// Result codes of cgi_parse_input.
enum {
    CGI_ERR_NO_MEMORY = -1,   // no memory (or a multipart step failed)
    CGI_ERR_SHORT_BODY = -2,  // the body ended before CONTENT_LENGTH bytes
    CGI_ERR_NO_LENGTH = -3,   // POST without a usable CONTENT_LENGTH
    CGI_ERR_READ = -4,        // reading the body failed
    CGI_ERR_SHORT_READ = -5,  // a body of at most 2048 bytes could not be read whole
    CGI_ERR_ARG = -9,         // null argument
    CGI_ERR_MULTIPART = -10,  // the form cannot be decoded: a broken multipart
                              // body, or more than CGI_MAX_FIELDS fields
};

// ---- decoding ------------------------------------------------------------------

// Decodes the request into the four arrays; returns the number of fields (0
// for none, also for a method other than GET and POST) or a CGI_ERR_ code
// (CGI_ERR_MULTIPART also for more than CGI_MAX_FIELDS fields).
// uploadDir (ending in '/') receives the uploaded files as
// uploadDir + "tmp" + (index + 1) + "." + process id.  On failure every
// output is null and nothing is left behind.
int cgi_parse_input(char*** names, char*** values, char*** files, char*** types,
                    const char* uploadDir);

// The multipart decoder behind cgi_parse_input (needs CONTENT_LENGTH).
// Returns the count or -1 (also for more than CGI_MAX_FIELDS parts).
int cgi_parse_multipart(char*** names, char*** values, char*** files, char*** types,
                        const char* uploadDir);

// Removes every upload file that the multipart decoder of this process
// created (or was about to create) since its last call, whether or not the
// decoded request still exists.  Async-signal-safe: only unlink(2) of names
// recorded beforehand, so a handler of SIGTERM and its kind may call it.
void cgi_remove_uploads_now();

// Splits a query string ("a=1&b=2") into names and values: every pair is
// URL-decoded, then split at its first '='.  Consumes (overwrites) text.
// Returns the count, -9 for a null argument, -1 without memory, -10 for
// more than CGI_MAX_FIELDS pairs.
int cgi_parse_query(char* text, char*** names, char*** values);

// Copies the part of text before the first sep into out and moves the rest
// (after sep) to the start of text; without sep, out receives the whole text
// and text becomes "".  out needs strlen(text) + 1 bytes.  1 when sep was
// found, else 0 (also for a null argument).
int cgi_split(char* out, char* text, char sep);

// Frees what the decoder built; removes the upload file of every i whose
// files[i] is set and whose values[i] still names the temporary file the
// decoder made for index i (cgi_is_upload_path), never another file.  Null
// arrays are skipped.
void cgi_free_params(int count, char** names, char** values, char** files, char** types);

// True when path names the temporary file that the multipart decoder of
// this process makes for the field at index: its last component is "tmp",
// index + 1, "." and the process id.
bool cgi_is_upload_path(const char* path, int index);

// cgi_free_params of the list's arrays, then the list is all zero.
void cgi_free_list(CgiParamList* list);

// All values of the cookie name (case-sensitive) from HTTP_COOKIE, in order,
// as a new array in *values; *second is set to null.  Returns the count (0
// when HTTP_COOKIE is unset or holds none; *values is then null) or -1.
// Free with cgi_free_params(count, *values, nullptr, nullptr, nullptr).
int cgi_get_cookie(char*** values, char*** second, const char* name);

// Index of the first of the names equal to name without regard to ASCII
// case, or -1.
int cgi_find_param(const char* name, int count, char** names);

// True when the field at index is an upload: its value is the path of the
// server's temporary file, no text of the request, and is never read as
// one.
bool cgi_is_upload(const CgiParamList* list, int index);

// Index of the first field named name (ASCII case ignored) that is not an
// upload, or -1.
int cgi_find_text_param(const char* name, const CgiParamList* list);

// CONTENT_LENGTH when it is a decimal number from 1 to
// CGI_MAX_CONTENT_LENGTH (no sign, no other characters), else -1.
long long cgi_content_length();

// The descriptor the body is read from (0 = standard input).  Tests and
// tools point it at a file.
void cgi_set_input_fd(int fd);
int cgi_input_fd();

// A copy of a query string or cookie header for logs: the values of "rssid"
// and "kvwmlsid" are replaced by "****".  Null text gives "".
char* cgi_mask_secrets(const char* text);

// ---- parameters of a decoded request ---------------------------------------------

// Sets the value of the first parameter named name (ASCII case ignored).
// Absent: with appendIfMissing, cgi_append_param(name, value, list, 1);
// without, nothing.  A null value counts as "".  A field that was an upload
// becomes a plain field: its temporary file is removed and its file name
// and type are cleared.  0, -2 null name or list, -3 no memory (the old
// value, and the upload, stay).
int cgi_set_param(const char* name, const char* value, CgiParamList* list, int appendIfMissing);

// With always set, appends a new pair even when the name exists (upload
// arrays, where present, grow by a null entry); without it, cgi_set_param
// with appendIfMissing.  0, -2 null name or list, -3 no memory (the list
// keeps its pairs).
int cgi_append_param(const char* name, const char* value, CgiParamList* list, int always);

// ---- answers ---------------------------------------------------------------------

// "Expires: 0", "Pragma: no-cache", "Cache-Control: no-store".
void cgi_print_no_cache();
// No-cache lines for the old browsers that need them, then
// "Content-Type: text/html" and the empty line.
void cgi_print_html_header();
// "Status: 302 Moved Temporarily" and "Location: ..." (at most 2047
// characters, CR and LF left out) and the empty line.
void cgi_redirect(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Header of a file download; shortens fileName in place to 150 bytes.
// Returns 0.
int cgi_print_download_header(const char* type, char* fileName);

// Directory and file name of the running script: from SCRIPT_FILENAME when
// it is set, else (useFullPath > 0) from fullPath ("." for an empty
// directory part), else the directory ".".  name may be null.  Returns 0.
int cgi_split_script_path(int useFullPath, const char* fullPath, char* dir, int dirSize,
                          char* name, int nameSize);

// Browser tests on HTTP_USER_AGENT (false when unset); case-sensitive.
bool cgi_user_agent_is_firefox();
bool cgi_user_agent_is_old_firefox();
bool cgi_user_agent_is_mac_ie();
bool cgi_user_agent_is_safari();
