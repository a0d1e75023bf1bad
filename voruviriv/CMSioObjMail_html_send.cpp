// HTML mail: the document sent for an HTML body, with the inline images
// it carries.
#include "voruviriv/CMSioObjMail.h"
#include "voruviriv/CMSioObjMail_html.h"
#include "voruviriv/CMSioObjMail_html_scan.h"

#include "cmsbase/CMSioObjAttach.h"
#include "cmsutil/strutil.h"
#include "smtp/smtp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <strings.h>
#include <unistd.h>
#include <new>
#include <string>
#include <vector>

using namespace html_detail;

// ---- inline images ----------------------------------------------------------------

int inline_image_add(const char* name, const char* path, const char* type, const char* cid,
                     InlineImageList* list) {
    if (!list) return -10001;
    const char* texts[4] = {name ? name : "", path ? path : "", type ? type : "", cid ? cid : ""};
    char* copies[4] = {};
    for (int k = 0; k < 4; ++k) {
        copies[k] = dup_text(texts[k]);
        if (!copies[k]) {
            for (char* c : copies) std::free(c);
            return -10002;
        }
    }
    char*** arrays[4] = {&list->names, &list->paths, &list->types, &list->cids};
    const size_t n = static_cast<size_t>(list->count) + 1;
    for (int k = 0; k < 4; ++k) {
        // grown one by one; an array that grew before a failure keeps its
        // old entries, and the count stays, so the list is unchanged
        char** grown = static_cast<char**>(std::realloc(*arrays[k], n * sizeof(char*)));
        if (!grown) {
            for (char* c : copies) std::free(c);
            return -10002;
        }
        *arrays[k] = grown;
    }
    for (int k = 0; k < 4; ++k) (*arrays[k])[n - 1] = copies[k];
    list->count = static_cast<int>(n);
    return 0;
}

void inline_image_free(InlineImageList* list) {
    if (!list) return;
    char** arrays[4] = {list->names, list->paths, list->types, list->cids};
    for (char** a : arrays) {
        if (!a) continue;
        for (int i = 0; i < list->count; ++i) std::free(a[i]);
        std::free(a);
    }
    *list = InlineImageList{};
}

// ---- outgoing HTML -------------------------------------------------------------

namespace {

// The msgid, fid and file values of a front-end image URL's query (after
// its '?', pairs split at '&').  False when one is missing, empty or given
// more than once: such a URL names no part for certain.
bool image_url_params(const std::string& url, std::string* msgid, std::string* fid, std::string* file) {
    const size_t q = url.find('?');
    if (q == std::string::npos) return false;
    std::string* const slots[3] = {msgid, fid, file};
    static const char* const names[3] = {"msgid=", "fid=", "file="};
    bool seen[3] = {};
    for (size_t p = q + 1; p <= url.size();) {
        size_t e = url.find('&', p);
        if (e == std::string::npos) e = url.size();
        for (int k = 0; k < 3; ++k) {
            const size_t n = std::strlen(names[k]);
            if (e - p >= n && url.compare(p, n, names[k]) == 0) {
                if (seen[k]) return false;
                seen[k] = true;
                slots[k]->assign(url, p + n, e - p - n);
            }
        }
        p = e + 1;
    }
    return seen[0] && seen[1] && seen[2] && !msgid->empty() && !fid->empty() && !file->empty();
}

// A UID text: decimal digits only, compared by value.
bool same_uid(const char* a, const char* b) {
    if (!*a || !*b || std::strspn(a, "0123456789") != std::strlen(a) || std::strspn(b, "0123456789") != std::strlen(b))
        return false;
    while (*a == '0' && a[1]) ++a;
    while (*b == '0' && b[1]) ++b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

void CMSioObjMail::SetImageSource(const char* folder, const char* uid)
{
    m_imageFolder.clear();
    m_imageUid.clear();
    if (!folder || !*folder || !uid || !*uid) return;
    try {
        m_imageFolder = folder;
        // a message id may be folder + "_" + UID
        const char* sep = strrchr(uid, '_');
        m_imageUid = sep ? sep + 1 : uid;
        if (sep && std::string(uid, size_t(sep - uid)) != m_imageFolder) m_imageUid.clear();
    } catch (const std::bad_alloc&) {
        m_imageFolder.clear();
        m_imageUid.clear();
    }
    if (m_imageUid.empty()) m_imageFolder.clear();
}

bool CMSioObjMail::FetchDisplayImage(const char* url, const char* cid, const char* workDir,
                                     InlineImageList* images, CMSString* message)
{
    if (!url || !cid || !*cid || !workDir || !*workDir || !images) return false;
    // Only a part of the message being replied to or forwarded comes back:
    // a URL that a received message carries could name any other message.
    if (m_imageFolder.empty() || m_imageUid.empty()) return false;
    std::string msgid, fid, file;
    try {
        // the URL as a browser reads the attribute value
        std::string decoded;
        decode_refs(url, url + strlen(url), decoded, true, false);
        if (!image_url_params(decoded, &msgid, &fid, &file)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (url_decode(fid.data()) < 0) return false;
    fid.resize(strlen(fid.c_str()));
    // The id is the UID, or folder + "_" + UID.
    const char* uid = msgid.c_str();
    if (const char* sep = strrchr(uid, '_')) {
        if (std::string(msgid.c_str(), size_t(sep - msgid.c_str())) != fid) return false;
        uid = sep + 1;
    }
    if (fid != m_imageFolder || !same_uid(uid, m_imageUid.c_str())) return false;
    int uu = 0;
    size_t us = file.rfind('_');
    if (us != std::string::npos) {
        uu = atoi(file.c_str() + us + 1);
        file.resize(us);
    }
    // The stored file's name is built from our own content id only, so the
    // URL cannot steer it out of the work directory.
    char stored[64];
    snprintf(stored, sizeof stored, "%.40s%09d", cid, images->count + 1);
    for (char* c = stored; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c))) *c = '_';
    std::string path = workDir;
    if (path.back() != '/') path += '/';
    path += stored;
    const char* type = nullptr;
    const char* name = nullptr;
    // the part fetch finds the section in the message's own part list, so
    // a part the message lacks fetches nothing
    if (SaveAttachFile(m_imageFolder.c_str(), m_imageUid.c_str(), file.c_str(), uu, path.c_str(), &type, &name,
                       message) != 0) {
        unlink(path.c_str());
        return false;
    }
    std::string shown = name ? name : "";
    attach_safe_name(shown.data());
    shown.resize(strlen(shown.c_str()));
    if (attach_name_is_empty(shown.c_str())) shown = stored;
    if (inline_image_add(shown.c_str(), path.c_str(), type ? type : "application/octet-stream", cid, images) != 0) {
        unlink(path.c_str());
        return false;
    }
    return true;
}

int html_rewrite_img_tag(const char* tag, const char* cid, const char* workDir, CMSioObjMail* mail,
                         char** out, InlineImageList* images, CMSString* message)
{
    if (!out) return -10001;
    *out = nullptr;
    if (!tag) return -10001;
    try {
        std::string r;
        const char* p = tag;
        const char* blank = strchr(p, ' ');
        if (!blank) {
            r = tag;
        } else {
            r.assign(p, size_t(blank - p) + 1);
            p = blank + 1;
            for (;;) {
                const char* eq = strchr(p, '=');
                if (!eq) break;
                const char* ns = p;
                while (ns < eq && html_is_space(*ns)) ++ns;
                const char* ne = eq;
                while (ne > ns && html_is_space(ne[-1])) --ne;
                const char* v = eq + 1;
                while (*v && html_is_space(*v)) ++v;
                const char *vs, *ve, *after;
                if (*v == '"' || *v == '\'') {
                    vs = v + 1;
                    ve = strchr(vs, *v);
                    if (!ve) break;  // unclosed value: the rest is copied as written
                    after = ve + 1;
                } else {
                    vs = v;
                    ve = vs;
                    while (*ve && !html_is_space(*ve) && *ve != '>') ++ve;
                    // a '/' of a self-closing tag is not part of the URL
                    if (ve > vs && *ve == '>' && ve[-1] == '/') --ve;
                    after = ve;
                }
                std::string value(vs, size_t(ve - vs));
                r.append(p, size_t(ns - p));
                if (size_t(ne - ns) == 3 && strncasecmp(ns, "src", 3) == 0 &&
                    value.find("vover.exe") != std::string::npos && mail && cid &&
                    mail->FetchDisplayImage(value.c_str(), cid, workDir, images, message)) {
                    r.append(ns, size_t(ne - ns));
                    r += "=\"cid:";
                    r += cid;
                    r += '"';
                } else {
                    r.append(ns, size_t(after - ns));
                }
                p = after;
            }
            r += p;
        }
        *out = strdup(r.c_str());
        return *out ? 0 : -10002;
    } catch (const std::bad_alloc&) {
        return -10002;
    }
}

int html_build_send_document(const char* html, char** out, const char* workDir, CMSioObjMail* mail,
                             InlineImageList* images, CMSString* message, const char* charset)
{
    if (!out) return -10001;
    *out = nullptr;
    if (images) inline_image_free(images);
    try {
        std::vector<std::string> cids;
        std::string doc = "<HTML>\n<HEAD>\n<META http-equiv=Content-Type content=\"text/html; charset=";
        doc += charset && *charset ? charset : "UTF-8";
        doc += "\">\n</HEAD>\n<BODY>\n";
        const char* p = html ? html : "";
        for (;;) {
            const char* lt = strchr(p, '<');
            if (!lt) {
                doc += p;
                break;
            }
            doc.append(p, size_t(lt - p));
            const char* gt = html_tag_end(lt);
            if (!gt) break;
            std::string tag(lt, size_t(gt - lt) + 1);
            if (strncasecmp(lt, "<IMG ", 5) == 0) {
                // Each image gets a content id of its own, made as message
                // ids are (drawn again in the unlikely case of a repeat).
                std::string cid;
                for (int tries = 0; tries < 8; ++tries) {
                    char* id = smtp_create_unique_id();
                    if (!id) return -10002;
                    cid = id;
                    free(id);
                    if (std::find(cids.begin(), cids.end(), cid) == cids.end()) break;
                }
                cids.push_back(cid);
                char* rewritten = nullptr;
                int r = html_rewrite_img_tag(tag.c_str(), cid.c_str(), workDir, mail, &rewritten, images, message);
                if (r != 0) return r;
                doc += rewritten;
                free(rewritten);
            } else {
                doc += tag;
            }
            p = gt + 1;
        }
        doc += "</BODY>\n</HTML>\n";
        *out = strdup(doc.c_str());
        return *out ? 0 : -10002;
    } catch (const std::bad_alloc&) {
        return -10002;
    }
}
