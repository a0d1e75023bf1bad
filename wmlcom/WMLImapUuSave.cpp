// Uuencoded blocks saved from the files the listing wrote them into.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "wmlcom/WMLImapSession.h"

namespace {

std::string block_key(unsigned long uid, const char* section, int index) {
    return std::to_string(uid) + ":" + section + ":" + std::to_string(index);
}

}  // namespace

void WMLImapSession::imap_set_uu_dir(const char* dir) {
    imap_uu_clear();
    m_uuDir = dir ? dir : "";
}

void WMLImapSession::imap_uu_clear() {
    for (const auto& f : m_uuFiles) WMLImapUuFiles::Remove(f.second);
    m_uuFiles.clear();
}

void WMLImapSession::_imap_uu_keep(unsigned long uid, const char* section, WMLImapUuFiles& files) {
    for (auto& f : files.Take()) {
        std::string key = block_key(uid, section, f.first);
        auto old = m_uuFiles.find(key);
        if (old != m_uuFiles.end()) WMLImapUuFiles::Remove(old->second);
        m_uuFiles[key] = f.second;
    }
}

namespace {

// The key of a part read ahead into a file (no uuencoded block has a
// number below 1).
constexpr int kWholePart = -1;

}  // namespace

bool WMLImapSession::_imap_uu_take(unsigned long uid, const char* section, int index,
                                   const char* path, long long* written, int* rc) {
    auto it = m_uuFiles.find(block_key(uid, section, index));
    if (it == m_uuFiles.end()) return false;
    WMLImapUuFile f = it->second;
    m_uuFiles.erase(it);
    if (f.badLine) {
        WMLImapUuFiles::Remove(f);
        imap_log("_imap_get_uuencode_attach:uu_decode error [%d]", f.badLine);
        *rc = IMAPERR_UUDECODE;
        return true;
    }
    if (!_imap_file_take(f, path, written)) return false;
    *rc = 0;
    return true;
}

bool WMLImapSession::_imap_file_take(const WMLImapUuFile& f, const char* path, long long* written) {
    m_partName.clear();
    m_partPlaced = false;
    // Made at its place (see imap_set_ahead_places), or in place asked for
    // and in the directory of imap_set_uu_dir: it stays where it is, and
    // the caller moves it on (or not) and checks it then.
    const size_t slash = f.path.rfind('/');
    const bool inUuDir =
        m_takeInPlace && slash != std::string::npos && f.path.compare(0, slash, m_uuDir) == 0;
    if (f.dirFd >= 0 || inUuDir) {
        m_partFile = true;
        m_partPlaced = f.dirFd >= 0;
        m_partDev = f.dev;
        m_partIno = f.ino;
        m_partName = m_partPlaced ? f.path : f.path.substr(slash + 1);
        if (written) *written = f.written;
        return true;
    }
    // Only the file written is taken; anything else at its name (a link
    // too) is left alone and the part fetched.
    struct stat st;
    if (lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != f.dev ||
        st.st_ino != f.ino) {
        imap_log("imap_save_mattach:part file replaced path=[%s]", f.path.c_str());
        return false;
    }
    m_partFile = false;
    // The rename replaces whatever stands at path (a link itself, never
    // what it points to).
    if (rename(f.path.c_str(), path) != 0) {
        imap_log("imap_save_mattach:part file path=[%s] errno=[%d]", path, errno);
        WMLImapUuFiles::Remove(f);
        return false;
    }
    m_partFile = true;
    m_partDev = f.dev;
    m_partIno = f.ino;
    if (written) *written = f.written;
    return true;
}

void WMLImapSession::_imap_ahead_keep(unsigned long uid,
                                      std::map<std::string, WMLImapUuFile>::node_type entry) {
    // The entry moves over as it is: a read-ahead of thousands of parts is
    // never held twice.
    entry.key() = block_key(uid, entry.key().c_str(), kWholePart);
    auto old = m_uuFiles.find(entry.key());
    if (old != m_uuFiles.end()) {
        WMLImapUuFiles::Remove(old->second);
        m_uuFiles.erase(old);
    }
    m_uuFiles.insert(std::move(entry));
}

bool WMLImapSession::_imap_ahead_has_file(unsigned long uid, const char* section) const {
    return m_uuFiles.count(block_key(uid, section, kWholePart)) != 0;
}

bool WMLImapSession::_imap_ahead_take(unsigned long uid, unsigned long msgno, const char* section,
                                      int mode, const char* path, long long* written, int* rc) {
    auto it = m_uuFiles.find(block_key(uid, section, kWholePart));
    if (it == m_uuFiles.end()) return false;
    WMLImapUuFile f = it->second;
    m_uuFiles.erase(it);
    if (f.mode != mode) {
        WMLImapUuFiles::Remove(f);
        return false;
    }
    if (!_imap_file_take(f, path, written)) return false;
    *rc = _imap_check_delivery(msgno, section, true, f.declared, f.declared, 0);
    return true;
}
