// Form and template rewriting: one handler per pattern, each rewriting one
// tag or variable of a template from a table of variables and handing back
// the replacement text.  The walk over a template (finding each pattern and
// splicing in the replacement) is the caller's.
//
// Variables: `count` names and values (a null value is an error when the
// variable is used), optional raw flags (non-zero or absent: the value goes
// in unchanged; 0: HTML-escaped first) and optional edit flags (non-zero or
// absent: editable control; 0: display mode, the value shown as a picture,
// text or disabled control with a hidden INPUT that carries it on).  Names
// are matched without regard to ASCII case, first match.
//
// Handler results: 1 the replacement is in *out (malloc; free()) and *pos is
// behind the tag; 0 nothing to replace, *pos behind the tag or variable; -3
// no memory; -10 an attribute value too long or a required attribute
// missing; -99 the variable's value is null.  On errors *pos is moved behind
// the tag too, so a walk always gets on.  cgiconv_variable returns index + 5
// for a function variable.
#pragma once

#include <cstddef>

// Longest attribute value the handlers take.
inline constexpr size_t CGICONV_ATTR_MAX = 5119;
// Longest radio group name plus its terminator.
inline constexpr size_t CGICONV_GROUP_SIZE = 64;

enum {
    CGICONV_ERR_NOMEM = -3,
    CGICONV_ERR_ATTR = -10,
    CGICONV_ERR_NULLVALUE = -99,
};

using cgiconv_handler = int (*)(const char* text, size_t* pos, const char* const* names,
                                const char* const* values, const int* raw, int count, char** out,
                                const int* edit);

// The patterns and their handlers, in the same order:
// "<FORM ", "<INPUT ", "<TEXTAREA ", "<SELECT ", "<FRAME ", "$", "<!--func".
inline constexpr int CGICONV_HANDLER_COUNT = 7;
extern const char* const cgiconv_handler_patterns[CGICONV_HANDLER_COUNT];
extern const cgiconv_handler cgiconv_handlers[CGICONV_HANDLER_COUNT];

// Index of the first variable whose name equals the len bytes at name
// (ASCII case ignored), or -1.
int cgiconv_find_name(const char* const* names, int count, const char* name, size_t len);

// Offset behind the first '>' from pos, or the end of the text.
size_t cgiconv_tag_end(const char* text, size_t pos);

// Looks for the attribute `name` (case ignored; not an occurrence directly
// behind '=' or '="') from `pos` up to the tag's '>'.  Its value follows
// "name=" after an optional double quote and runs up to a double quote,
// '>', the end of the text or, with stopAtBlank, a blank.  Hands out the
// offsets of the attribute [*attrBegin, *attrEnd) (name, value and quotes)
// and of the value [*valueBegin, *valueEnd); null outputs are skipped.
// 1 found, 0 not found, -10 value longer than CGICONV_ATTR_MAX.
int cgiconv_attr_value(const char* text, size_t pos, const char* name, int stopAtBlank,
                       size_t* attrBegin, size_t* attrEnd, size_t* valueBegin, size_t* valueEnd);

// A new copy (malloc) of the tag text [pos, end) with the attribute `name`
// replaced by attrText, or, without one, a blank and attrText put before
// the final '>'.  An empty attrText removes the attribute.  0, -3, -10.
int cgiconv_rebuild_tag(const char* text, size_t pos, size_t end, const char* name,
                        const char* attrText, char** out);

int cgiconv_form_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
                     const int* raw, int count, char** out, const int* edit);
int cgiconv_input_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
                      const int* raw, int count, char** out, const int* edit);
int cgiconv_textarea_tag(const char* text, size_t* pos, const char* const* names,
                         const char* const* values, const int* raw, int count, char** out,
                         const int* edit);
// Writes the SELECT tag itself to standard output and hands out a copy of
// the value (the prepared OPTION list).
int cgiconv_select_tag(const char* text, size_t* pos, const char* const* names,
                       const char* const* values, const int* raw, int count, char** out,
                       const int* edit);
int cgiconv_frame_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
                      const int* raw, int count, char** out, const int* edit);
// "$name$" or "<!--funcname-->".  A function variable (name beginning with
// "func") hands out the value itself, not a copy: do not free it.
int cgiconv_variable(const char* text, size_t* pos, const char* const* names, const char* const* values,
                     const int* raw, int count, char** out, const int* edit);

// Display-mode controls shown disabled (on, the default) or their value
// shown as text (off).
void cgiconv_set_display_disabled(int on);
// Forgets the current radio group.
void cgiconv_reset_radio_group();
