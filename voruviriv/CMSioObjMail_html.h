// HTML mail: the display sanitiser for received HTML, the conversion of HTML
// to plain text, and the list of inline images that an outgoing HTML body
// carries.  The mail object's own HTML steps (display form with the images
// of the message, send document) sit on these functions.
//
// New texts handed out through an out pointer come from malloc and are
// released with free().
#pragma once

#include <cstddef>
#include <string>

// ---- tag and text scanning ---------------------------------------------------

// TAB, LF, CR and blank.
bool html_is_space(int c);
// True when [begin, end) holds a character other than white space.
bool html_has_text(const char* begin, const char* end);
// First white space at or after text, or null.
const char* html_find_space(const char* text);

// The '>' that closes the tag starting at tag ("<"), or null when it has
// none.  A start or end tag ("<" or "</" followed by a letter) is read the
// way a browser reads it: a '>' inside a quoted attribute value does not
// close it, and a tag whose quote never closes has no end.  Any other "<"
// (markup declarations, "<?", a "<" before a non-letter) ends at the next
// '>'.
const char* html_tag_end(const char* tag);
// The same within [tag, end).
const char* html_tag_end(const char* tag, const char* end);

// The '>' of the first "-->" after the "<!--" at comment; without one, the
// last character of the text when it is '>'; else null.
const char* html_comment_end(const char* comment);

// Matches pattern (lower case) and its upper-case form upper letter by
// letter from pos, each letter in either case, skipping any other
// characters between them.  True when pos holds the first letter (in either
// case) and the whole pattern was found; *count (when given) receives the
// number of characters read, so that the last one is pos[*count - 1].
bool html_match_javascript(const char* pos, const char* pattern, const char* upper, int* count);

// ---- display sanitiser -------------------------------------------------------

// What the front end shows holds the mail inside one element of the
// sanitiser's own, with the mail's ids and names prefixed and its style
// sheets scoped to that element; a composed message carries the user's HTML
// without them.
enum class HtmlSanitizeUse { display, send };
inline constexpr const char kHtmlMailContainerId[] = "kvwmlmail";
inline constexpr const char kHtmlMailIdPrefix[] = "kvwmlmail-";

// New text with scripts, frames, forms, plug-ins, inline SVG/MathML, event
// attributes and script URLs neutralised, comments removed, and
// target="new" added to links.  No control of the mail belongs to a form:
// their names and form owners go, submit, image and reset buttons become
// plain buttons, and the checks that can hold a form back go.  For display
// the mail stands in its container, whose style keeps all it paints and
// every click on it inside.  0, or -10002 (no out pointer, no memory).
int html_sanitize(const char* html, char** out, HtmlSanitizeUse use = HtmlSanitizeUse::display);

// Neutralises one tag of len bytes (from "<" through its '>') in place; the
// text never grows.
void html_sanitize_tag(char* tag, size_t len);
void html_sanitize_tag(char* tag);

// New copy of the tag with " target=\"new\" rel=\"noopener noreferrer\""
// right after its name; the tag's own target and rel attributes have their
// names blanked with 'x'.  0, -10001 (no tag or out pointer), -10002.
int html_add_link_target(const char* tag, char** out);

// New copy of the value of the first attribute of the tag whose name begins
// with name (without case), or null in *out when there is none.  0 or
// -10002.
int html_attr_value(const char* tag, const char* name, char** out);

// ---- HTML to text ------------------------------------------------------------

// Plain text of an HTML body keeping its paragraph and line structure.  0,
// -10001 (no out pointer), -10002.
int html_to_text(const char* html, char** out);

// One run of text between tags: leading white space skipped, CR dropped, LF
// written as a blank, trailing white space cut, entities decoded.  0, -10001,
// -10002.
int html_text_run(const char* text, char** out);

// Splits HTML into paragraphs (P, DIV and TABLE blocks, lines ended by
// "<BR>").
class HtmlParagraphReader {
public:
    HtmlParagraphReader() = default;
    virtual ~HtmlParagraphReader() = default;
    HtmlParagraphReader(const HtmlParagraphReader&) = delete;
    HtmlParagraphReader& operator=(const HtmlParagraphReader&) = delete;

    // Takes its own copy of the text and starts again from its beginning.
    virtual void SetText(const char* text);
    // The next paragraph (valid until the next call) or null at the end.
    virtual const char* NextParagraph();

private:
    std::string text_;            // overwritten in places while reading
    size_t pos_ = 0;
    bool started_ = false;
    std::string para_;
    bool prevBlock_ = false;      // the previous paragraph was a P or DIV block
    int divDepth_ = 0;            // DIV blocks left open by a cut

    const char* Finish(size_t start, bool block);
    bool ReadDiv(size_t& start, bool& block);
};

// ---- inline images of an outgoing HTML body ----------------------------------

struct InlineImageList {
    int count = 0;
    char** names = nullptr;       // display names
    char** paths = nullptr;       // stored files
    char** types = nullptr;       // content types
    char** cids = nullptr;        // content ids
};

// Appends copies of the four texts (null taken as "").  0, -10001 (no list),
// -10002 (nothing appended).
int inline_image_add(const char* name, const char* path, const char* type, const char* cid,
                     InlineImageList* list);
// Frees every text and array and zeroes the list.
void inline_image_free(InlineImageList* list);

// ---- outgoing HTML -------------------------------------------------------------

class CMSioObjMail;
class CMSString;

// The document sent for a sanitised HTML body: a full HTML page in the
// given charset (UTF-8 when none) whose IMG tags that point at the front
// end's image URLs are turned into "cid:" references; each such image is
// fetched into workDir and listed in images (cleared first).  0, -10001 (no
// out pointer), -10002.
int html_build_send_document(const char* html, char** out, const char* workDir, CMSioObjMail* mail,
                             InlineImageList* images, CMSString* message, const char* charset);

// New copy of one IMG tag whose src, when it is a front-end image URL that
// can be fetched back, becomes "cid:" + cid.  Any other tag is copied as
// written.  0, -10001, -10002.
int html_rewrite_img_tag(const char* tag, const char* cid, const char* workDir, CMSioObjMail* mail,
                         char** out, InlineImageList* images, CMSString* message);
