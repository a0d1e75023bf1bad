// HTML mail: the display form of a received HTML body, with its inline
// images pointed at the front end's image URL.
#include "voruviriv/CMSioObjMail.h"
#include "voruviriv/CMSioObjMail_html.h"
#include "voruviriv/CMSioObjMail_html_scan.h"

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/strutil.h"
#include "tmcom/comCgiConv.h"

#include <cerrno>
#include <new>

using namespace html_detail;

namespace {

std::string url_enc(const char* text) {
    char* e = url_encode(text ? text : "");
    std::string r = e ? e : "";
    std::free(e);
    return r;
}

// Attributes whose value a browser loads as an image or follows as a link.
bool url_attribute(const char* name, size_t n) {
    for (const char* x : {"src", "href", "background", "lowsrc", "dynsrc", "poster"})
        if (ci_equal(name, n, x)) return true;
    return false;
}

}  // namespace

int CMSioObjMail::HtmlBufferInit(int size) {
    std::free(m_html);
    m_htmlLength = 0;
    m_htmlSize = 0;
    m_html = static_cast<char*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!m_html) return EMLERR_NOMEM;
    m_html[0] = '\0';
    m_htmlSize = size > 0 ? size : 1;
    return 0;
}

int CMSioObjMail::HtmlBufferAppend(const char* text, size_t n) {
    if (!m_html && HtmlBufferInit(static_cast<int>(n) + 1024) != 0) return EMLERR_NOMEM;
    if (static_cast<size_t>(m_htmlLength) + n >= static_cast<size_t>(m_htmlSize)) {
        const size_t grown = static_cast<size_t>(m_htmlSize) + n + 1024;
        char* g = static_cast<char*>(std::realloc(m_html, grown));
        if (!g) return EMLERR_NOMEM;
        m_html = g;
        m_htmlSize = static_cast<int>(grown);
    }
    std::memcpy(m_html + m_htmlLength, text, n);
    m_htmlLength += static_cast<int>(n);
    m_html[m_htmlLength] = '\0';
    return 0;
}

int CMSioObjMail::HtmlBufferAppend(const char* text) { return HtmlBufferAppend(text ? text : "", text ? std::strlen(text) : 0); }

int CMSioObjMail::RewriteCidImages(const char* msgid, const char* folderId, const char* start, const char* end,
                                   const char* scriptPath, const char* sessionId) {
    try {
        std::string prefix;
        const std::string script = scriptPath ? scriptPath : "";
        const size_t slash = script.find_last_of("/\\");
        if (!script.empty()) prefix = (slash == std::string::npos ? std::string() : script.substr(0, slash)) + "/";
        prefix += "vover.exe?pg=mailimgrefer&msgid=" + std::string(msgid ? msgid : "") + "&fid=" + url_enc(folderId) +
                  (sessionId ? std::string("&rssid=") + sessionId : std::string()) + "&file=";
        if (prefix.size() > 2047) prefix.resize(2047);
        // The display URL of the part a "cid:" URL names, quoted and escaped
        // for an attribute; empty when the message has no such part.
        auto imageUrl = [&](const std::string& value) -> std::string {
            size_t b = 0, e = value.size();
            while (b < e && tok_space(value[b])) ++b;
            while (e > b && tok_space(value[e - 1])) --e;
            if (e - b <= 4 || !ci_prefix(value.data() + b, value.data() + e, "cid:")) return {};
            const std::string wanted = value.substr(b + 4, e - b - 4);
            const char* section = nullptr;
            const char* type = nullptr;
            const char* name = nullptr;
            IMAP_ATTINFO* rec = nullptr;
            int uu = 0;
            if (GetAttachInfoByCid(wanted.c_str(), &section, &type, &rec, &name, &uu) <= 0 || !rec) return {};
            std::string url = prefix + (section ? section : "");
            if (uu > 0) url += "_" + std::to_string(uu);
            url += "&mimetype=" + url_enc(type) + "&encoding=" + url_enc(rec->encoding) + "&efname=" + url_enc(name);
            char* escaped = cgiconv_to_html(url.c_str(), 0, 0, 0, 1, 0);
            if (!escaped) throw std::bad_alloc();
            const std::string quoted = "\"" + std::string(escaped) + "\"";
            std::free(escaped);
            return quoted;
        };
        // The tags are read as the sanitiser and a browser read them: only
        // the whole value of a URL attribute is replaced, so nothing around
        // it changes its meaning; the text of a raw-text element is copied.
        OpenElements open;
        const char* p = start;
        while (p < end) {
            const char* lt = find_char(p, end, '<');
            const char* te = lt ? tag_end(lt, end) : nullptr;
            if (!te) {
                if (HtmlBufferAppend(p, static_cast<size_t>(end - p)) != 0) return EMLERR_NOMEM;
                break;
            }
            if (HtmlBufferAppend(p, static_cast<size_t>(lt - p)) != 0) return EMLERR_NOMEM;
            const size_t n = static_cast<size_t>(te + 1 - lt);
            std::string tag;
            size_t copied = 0;
            walk_tag(lt, n, [&](const Attr& a) {
                if (!a.hasValue || !url_attribute(lt + a.nb, a.ne - a.nb)) return;
                std::string value;
                decode_refs(lt + a.vb, lt + a.ve, value, true, false);
                const std::string url = imageUrl(value);
                if (url.empty()) return;
                const size_t from = a.quoted ? a.vb - 1 : a.vb;
                tag.append(lt + copied, lt + from);
                tag += url;
                copied = a.quoted ? a.ve + 1 : a.ve;
            });
            tag.append(lt + copied, lt + n);
            // an end tag whose element began before the body shown would
            // close the container around it
            if (!open.ClosesOwn(lt, n)) tag.assign(n, ' ');
            if (HtmlBufferAppend(tag.data(), tag.size()) != 0) return EMLERR_NOMEM;
            open.Tag(tag.data(), tag.size());
            p = te + 1;
            const std::string name = start_tag_name(lt, n);
            if (raw_text_element(name)) {
                const char* close = raw_text_end(p, end, name);
                if (HtmlBufferAppend(p, static_cast<size_t>(close - p)) != 0) return EMLERR_NOMEM;
                p = close;
            }
        }
        // what the body leaves open is closed where it ends
        std::string closing;
        open.AppendClosing(closing);
        return HtmlBufferAppend(closing.c_str()) != 0 ? EMLERR_NOMEM : 0;
    } catch (const std::bad_alloc&) {
        return EMLERR_NOMEM;
    }
}

int CMSioObjMail::BuildDisplayHtml(const char* msgid, const char* folderId, const char* mode, const char* scriptPath,
                                   const char* sessionId, char** out) {
    if (out) *out = nullptr;
    SetImageSource(nullptr, nullptr);
    // A reply or forward quotes the body in a message the user sends: the
    // recipient gets its HTML without the container, prefixes and scoping
    // that only keep it apart from the front end's page.
    const bool quoted =
        mode && (!std::strcmp(mode, "re") || !std::strcmp(mode, "allre") || !std::strcmp(mode, "fw"));
    char* preface = quoted ? MakeHeaderBlock(mode) : nullptr;
    const HtmlSanitizeUse use = quoted ? HtmlSanitizeUse::send : HtmlSanitizeUse::display;
    char* html = GetBodyText(1, 0);
    char* clean = nullptr;
    // the container goes around the body shown, not around the whole text
    int r = sanitize_html(html ? html : "", use, false, &clean);
    std::free(html);
    if (r != 0) {
        std::free(preface);
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        return EMLERR_NOMEM;
    }
    const size_t cleanLen = std::strlen(clean);
    r = HtmlBufferInit(static_cast<int>((preface ? std::strlen(preface) : 0) + cleanLen + container_start().size() + 1024));
    if (r == 0 && preface) {
        char* escaped = cgiconv_to_html(preface, 0, 1, 0, 1, 0);
        r = escaped ? HtmlBufferAppend("<font size=\"2\">") : EMLERR_NOMEM;
        if (r == 0) r = HtmlBufferAppend(escaped);
        if (r == 0) r = HtmlBufferAppend("</font><BR><BR>\n");
        std::free(escaped);
    }
    std::free(preface);
    if (r != 0) {
        std::free(clean);
        return EMLERR_NOMEM;
    }
    // The frame of the page is found as a browser finds its tags: a "<BODY"
    // or "</BODY>" inside an attribute value or comment neither starts nor
    // ends the body (which would cut the letter, or start it inside a tag).
    const char* b = clean;
    const char* e = clean + cleanLen;
    const char* start = b;
    const char* endTag = "html";
    const char* gt = nullptr;
    if (find_tag(b, e, "body", false, &gt)) {
        start = gt + 1;
        endTag = "body";
    } else if (find_tag(b, e, "head", false, nullptr)) {
        if (find_tag(b, e, "head", true, &gt)) start = gt + 1;
    } else if (find_tag(b, e, "html", false, &gt)) {
        start = gt + 1;
    }
    // the body ends at its end tag
    const char* stop = find_tag(start, e, endTag, true, nullptr);
    r = quoted ? 0 : HtmlBufferAppend(container_start().c_str());
    if (r == 0) r = RewriteCidImages(msgid, folderId, start, stop ? stop : e, scriptPath, sessionId);
    if (r == 0 && !quoted) r = HtmlBufferAppend(kContainerEnd);
    std::free(clean);
    if (r != 0) return r;
    // an HTML body made from this form may carry this message's images back
    SetImageSource(folderId, msgid);
    if (out) *out = m_html;
    return 0;
}
