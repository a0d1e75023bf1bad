// CMSHtmlTemplate: the HTML page engine.  A window loads a template file,
// stores named values, and writes the template in sections to standard
// output.  On every write "$name$" is replaced by the value of name,
// "$LLname$" by the label text of name (when labels are set), and the form
// controls INPUT, TEXTAREA, SELECT/OPTION are filled from the values named
// by their NAME attributes.
//
// The engine works on bytes; a multi-byte UTF-8 character is stepped over
// whole, so '$', '<' and markers are recognised only at character starts.
// Buffers handed out through `char** out` come from malloc (free()).
#pragma once

#include "cmsutil/CMSPairList.h"

#include <cstddef>
#include <string>

// Result codes.
enum {
    HTMLTPL_ERR_ARG = -50,      // bad argument
    HTMLTPL_ERR_NOMEM = -51,    // no memory
    HTMLTPL_ERR_NOPATH = -52,   // no template path set
    HTMLTPL_ERR_OPEN = -53,     // the template file cannot be opened
    HTMLTPL_ERR_READ = -54,     // it cannot be read
    HTMLTPL_ERR_TOOBIG = -55,   // it is 2 GB or larger
};

// Escape modes of SetValue and Escape.
enum {
    HTMLTPL_ESC_HTML = 1,   // & " < > as entities
    HTMLTPL_ESC_BREAKS = 2, // and LF as <BR>, blanks as &nbsp;, CR dropped
    HTMLTPL_ESC_LINKS = 3,  // and http://, https://, ftp://, mailto: as links
};

class CMSHtmlTemplate {
public:
    // Longest variable or label name between the '$' signs; a longer one is
    // left in the text unchanged.
    static constexpr size_t kNameMax = 511;

    CMSHtmlTemplate();
    CMSHtmlTemplate(const CMSHtmlTemplate&) = delete;
    CMSHtmlTemplate& operator=(const CMSHtmlTemplate&) = delete;

    // Appends the pair (name, value); a null value is "".  A mode above 0
    // escapes the value first.  0, -50 (null or empty name), the escape's
    // error, or the pair list's code.
    virtual int SetValue(const char* name, const char* value, int mode);
    // Loads the template on first use, renders the selected section and
    // writes it to standard output.  0, -52, the load's code, or the
    // render's code (nothing written then).
    virtual int Write();
    virtual ~CMSHtmlTemplate();
    // Removes every pair with the name; their number (0 for null).
    virtual int RemoveValue(const char* name);
    // Sets the template path and drops a loaded template.  A path of 1024
    // bytes or more is refused (-50; the path is then empty).
    virtual int SetPath(const char* path);
    virtual void SetStartLine(int line);
    // Markers are cut to 127 bytes (at a character start); null clears.
    virtual void SetBeginMarker(const char* text);
    virtual void SetLastLine(int line);
    virtual void SetStopMarker(const char* text);
    // Label texts for "$LLname$"; null switches labels off.  Not owned.
    virtual void SetLabels(CMSPairList* list);
    // Every field back to its initial value; `values` with that capacity
    // (128 when not above 0).
    virtual void Init(int capacity);
    // Length of the character a byte starts: 2-4 for a UTF-8 lead byte, 1
    // for ASCII and bytes that start no character.
    virtual int CharLength(unsigned char c);
    // First occurrence of c at a character start, or null.
    virtual const char* FindChar(const char* text, char c);
    // Escapes the bytes from text up to and including *last (to the end
    // when last is null) into a new buffer.  0, -50, -51.
    virtual int Escape(const char* text, const char* last, char** out, int mode);
    // Reads a whole file into a new terminated buffer.  Its size, or -50,
    // -51, -53, -54, -55.
    virtual int LoadFile(const char* path, char** out);
    // The section of the loaded template that the markers and line numbers
    // select, as a new buffer.  0, -50, -51.
    virtual int SelectSection(char** out);
    // Appends n bytes.  0 or -51.
    virtual int AppendText(std::string& buffer, const char* text, size_t n);
    // a-z to A-Z inside tags, outside quotes and attribute values.
    virtual void UpperCaseTags(char* text);
    // Finds name + "=" inside the tag (len bytes from tag, up to its first
    // '>') and hands out the value: [*first, *end).  1 found, 0 absent
    // (outputs untouched), -50 bad argument.
    virtual int FindAttribute(const char* tag, size_t len, const char* name, const char** first,
                              const char** end);
    // The stored value for the control named by the tag's attribute, or
    // null.
    virtual const char* LookupAttribute(const char* tag, size_t len, const char* name);
    // Replaces the $ variables; a new buffer.  0, -50, -51.
    virtual int Substitute(const char* text, char** out);
    virtual int SelectTag(std::string& buffer, const char* tag, size_t len);
    // 1 when a value was written (the area's own contents are then dropped).
    virtual int TextareaTag(std::string& buffer, const char* tag, size_t len);
    virtual int OptionTag(std::string& buffer, const char* tag, size_t len);
    virtual int InputTag(std::string& buffer, const char* tag, size_t len);
    // Substitutes, upper-cases the tags and fills the form controls; a new
    // buffer (none for an empty text).  0, -50, -51.
    virtual int Render(const char* text, char** out);

    const char* Path() const { return templatePath; }

    // When set, tags are not upper-cased before the form controls are
    // filled.
    bool keepTagCase = false;

protected:
    char templatePath[1024] = "";
    int startLine = 1;
    int lastLine = 0;
    char beginMarker[128] = "";
    char stopMarker[128] = "";
    char* templateText = nullptr;
    int templateSize = 0;
    CMSPairList* values = nullptr;
    char selectedOption[64] = "-";
    int optionNumber = 1;
    CMSPairList* labels = nullptr;

    // The byte after the character at p (never past the terminator).
    const char* Next(const char* p);
    // The stored value of name, or null.
    const char* ValueOf(const std::string& name) const;
};
