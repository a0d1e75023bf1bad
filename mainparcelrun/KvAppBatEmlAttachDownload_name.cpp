// File names of the saved attachments: width measure, shortening to the
// width limit, and the disk form of a name (NFC, no device name of
// Windows, Shift-JIS with '_' for characters that have none, case folded
// as NTFS compares names for clash checks).
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "cmsutil/jisconv.h"
#include "cmsutil/strutil.h"
#include "mainparcelrun/KvAppBatEmlAttachDownload.h"

namespace {

std::string nfc(const char* utf8) {
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(st);
    if (U_FAILURE(st) || !n) return utf8;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    icu::UnicodeString out = n->normalize(u, st);
    if (U_FAILURE(st)) return utf8;
    std::string s;
    out.toUTF8String(s);
    return s;
}

// Width of one UTF-8 lead byte's character: 1 ASCII, 2 multi-byte, 0 stray.
int char_width(unsigned char c) {
    if (c < 0x80) return 1;
    return utf8_char_len(c) > 0 ? 2 : 0;
}

// Longest extension (characters, dot included) a name keeps apart from
// its stem: anything longer after the last dot is part of the stem and is
// shortened with it.
constexpr int kExtMaxChars = 16;

// Bytes of a name's stem kept before the width cut: the 255 columns a path
// may have are at most 512 bytes (a character of up to four bytes counts
// two columns), so the cut changes nothing the width cut would keep.
constexpr size_t kNameStemMax = 512;

// True when stem (a name up to its first dot, blanks at its end dropped)
// names a device on Windows, in any letter case: CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9 (the digit also superscript 1, 2 or 3), CONIN$,
// CONOUT$.  Explorer cannot create a file under such a name.
bool is_device_stem(const std::string& stem) {
    std::string up;
    for (char c : stem) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" ||
        up == "CONOUT$")
        return true;
    if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0))
        return false;
    const std::string digit = up.substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A name whose stem is a device name gets '_' after the stem, before the
// blanks and the dot that may follow it: "con.txt" becomes "con_.txt".
void avoid_device_name(std::string& name) {
    size_t dot = name.find('.');
    size_t end = dot == std::string::npos ? name.size() : dot;
    while (end > 0 && name[end - 1] == ' ') --end;
    if (is_device_stem(name.substr(0, end))) name = name.substr(0, end) + "_" + name.substr(end);
}

}  // namespace

std::string prun_safe_name(const char* utf8) {
    if (!utf8) return "";
    std::string s = nfc(utf8);
    attach_safe_name(s.data());
    // Windows drops dots and blanks at the end of a name when it makes the
    // file: they go here, so that the name the clash check sees is the one
    // the user gets.
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (attach_name_is_empty(s.c_str())) return "";
    avoid_device_name(s);
    return s;
}

std::string prun_name_ext(const std::string& name) {
    size_t slash = name.rfind('/');
    size_t at = slash == std::string::npos ? 0 : slash + 1;
    std::vector<char> ext(name.size() - at + 1);
    path_ext(name.c_str() + at, ext.data());
    if (utf8_count_chars(ext.data()) > kExtMaxChars) return "";
    return ext.data();
}

std::string prun_sjis_name(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    char buf[16];
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        int n = utf8_char_len(c);
        if (n <= 0 || i + static_cast<size_t>(n) > utf8.size()) {
            out += '_';
            ++i;
            continue;
        }
        std::string one = utf8.substr(i, static_cast<size_t>(n));
        i += static_cast<size_t>(n);
        if (utf8_path_to_sjis(one.c_str(), buf, sizeof buf) != 0 || buf[0] == '\0') out += '_';
        else out += buf;
    }
    return out;
}

std::string prun_fold_name(const std::string& sjis) {
    // The name as Windows reads it from the zip (code page 932), each
    // character folded to its simple case folding, as NTFS compares names:
    // "ＡＢＣ", "ΑΒΓ" and "ДОК" clash with "ａｂｃ", "αβγ" and "док".
    // One converter for the process (opened at the first name, kept): the
    // names are folded on the session's thread only.
    static UConverter* cnv = [] {
        UErrorCode open = U_ZERO_ERROR;
        UConverter* c = ucnv_open("windows-31j", &open);
        return U_SUCCESS(open) ? c : nullptr;
    }();
    UErrorCode st = U_ZERO_ERROR;
    icu::UnicodeString u;
    if (cnv) {
        ucnv_reset(cnv);
        u = icu::UnicodeString(sjis.data(), static_cast<int32_t>(sjis.size()), cnv, st);
    }
    if (U_FAILURE(st) || !cnv) {
        // No converter: ASCII letters at least, the trail bytes of
        // double-byte characters left alone (they may look like letters).
        std::string out = sjis;
        for (size_t i = 0; i < out.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(out[i]);
            if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
                ++i;
                continue;
            }
            if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString folded;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        folded.append(u_foldCase(c, U_FOLD_CASE_DEFAULT));
        i += U16_LENGTH(c);
    }
    std::string out;
    folded.toUTF8String(out);
    return out;
}

std::string prun_cut_name(const std::string& name) {
    if (name.size() <= kNameStemMax) return name;
    const std::string ext = prun_name_ext(name);
    std::string stem = name.substr(0, name.size() - ext.size());
    utf8_cut(stem.data(), static_cast<int>(kNameStemMax), 0);
    stem.resize(std::strlen(stem.c_str()));
    return stem + ext;
}

int KvAppBatEmlAttachDownload::CountChars(const char* text, int limit, int* cut, int* width,
                                          int start) {
    if (cut) *cut = 0;
    if ((limit <= 0 && !width && start == 0) || !text) {
        if (width) *width = 0;
        return 0;
    }
    int len = static_cast<int>(std::strlen(text));
    int w = 0, pos = 0, result = 0;
    while (pos < len) {
        if (limit > 0 && w - start >= limit) {
            if (cut) *cut = pos;
            break;
        }
        if (w == start) result = pos;
        unsigned char c = static_cast<unsigned char>(text[pos]);
        int n = c < 0x80 ? 1 : utf8_char_len(c);
        if (n <= 0) {
            ++pos;  // cannot start a character: width 0
            continue;
        }
        if (pos + n > len) break;
        w += char_width(c);
        pos += n;
    }
    if (width) *width = w;
    return result;
}

int KvAppBatEmlAttachDownload::FitFileName(CMSString& path, int extra, int dropExt) {
    std::string p = path.CStr();
    if (p.size() >= static_cast<size_t>(PRUN_PATH_MAX)) {
        app_trace("[%s][%d] ret=[%d] len=[%zu]", __FILE__, __LINE__, PRUN_ERR_ZIP, p.size());
        return PRUN_ERR_ZIP;
    }
    size_t slash = p.rfind('/');
    size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string ext = prun_name_ext(p);
    int e = utf8_count_chars(ext.c_str());
    std::string stem = p.substr(0, p.size() - ext.size());

    int limit = PRUN_WIDTH_MAX - e - extra;
    // The directory is never cut: when it leaves no column for the name
    // within the limit, the name cannot be formed.
    int dirWidth = 0;
    CountChars(stem.substr(0, nameAt).c_str(), 0, nullptr, &dirWidth, 0);
    if (dirWidth >= limit) {
        app_trace("[%s][%d] ret=[%d] dir=[%d] limit=[%d] path=[%s]", __FILE__, __LINE__,
                  PRUN_ERR_ZIP, dirWidth, limit, p.c_str());
        return PRUN_ERR_ZIP;
    }
    int cut = 0;
    CountChars(stem.c_str(), limit, &cut, nullptr, 0);
    if (cut > 0) stem.resize(static_cast<size_t>(cut));
    if (!dropExt) stem += ext;
    if (path.Assign(stem.c_str()) != 0) {
        app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, PRUN_ERR_ZIP);
        return PRUN_ERR_ZIP;
    }
    return 0;
}

std::string_view PrunNameSet::At(uint32_t offset) const {
    return std::string_view(m_bytes.data() + offset);
}

size_t PrunNameSet::Find(std::string_view name) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = std::hash<std::string_view>()(name) & mask;; i = (i + 1) & mask)
        if (m_slots[i] == 0 || At(m_slots[i] - 1) == name) return i;
}

bool PrunNameSet::Contains(std::string_view name) const {
    return !m_slots.empty() && m_slots[Find(name)] != 0;
}

void PrunNameSet::Insert(std::string_view name) {
    if (Contains(name)) return;
    // At most half the slots in use, so that a search ends soon.
    if ((m_count + 1) * 2 > m_slots.size()) {
        std::vector<uint32_t> old;
        old.swap(m_slots);
        m_slots.assign(old.empty() ? 64 : old.size() * 2, 0);
        for (uint32_t slot : old)
            if (slot != 0) m_slots[Find(At(slot - 1))] = slot;
    }
    const size_t at = Find(name);
    m_slots[at] = static_cast<uint32_t>(m_bytes.size()) + 1;
    m_bytes.append(name);
    m_bytes.push_back('\0');
    ++m_count;
}

void PrunNameSet::Clear() {
    m_bytes.clear();
    m_slots.clear();
    m_count = 0;
}
