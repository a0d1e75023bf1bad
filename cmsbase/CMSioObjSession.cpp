#include "cmsbase/CMSioObjSession.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/CMSScramble.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/strutil.h"
#include "tmcom/comCgiConv.h"
#include "zevutil/ZUFileIO.h"

namespace {

bool all_digits(const char* s, int n) {
    for (int i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// A plain public id: date (8 digits, a valid date), minute (2 digits,
// 00-59), file number (10 digits), nothing else.
bool valid_plain_id(const char* plain) {
    if (!plain || std::strlen(plain) != 20 || !all_digits(plain, 20)) return false;
    char date[9];
    std::memcpy(date, plain, 8);
    date[8] = '\0';
    if (cgiconv_check_date(date) != 0) return false;
    return (plain[8] - '0') * 10 + (plain[9] - '0') <= 59;
}

// A non-negative 31-bit number from the system's secure random source.
bool random_number(unsigned* out) {
    unsigned v = 0;
    size_t got = 0;
    while (got < sizeof v) {
        ssize_t r = getrandom(reinterpret_cast<char*>(&v) + got, sizeof v - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    *out = v & 0x7FFFFFFFu;
    return true;
}

// The cut-off date of the running Purge (the tree remover's filter has no
// context argument).
char g_purgeDate[9];

bool purge_filter(const char* name, bool isFile, unsigned) {
    return isFile || std::strcmp(name, g_purgeDate) <= 0;
}

}  // namespace

CMSioObjSession::CMSioObjSession(const char* dir) : CMSioObj(nullptr) {
    dirName.Assign(dir ? dir : "session");
}

CMSioObjSession::~CMSioObjSession() = default;

const char* CMSioObjSession::GetDir() { return app_get_share_dir(); }

int CMSioObjSession::GetName(char* buf) {
    if (!buf) return SESSION_ERR_ARG;
    if (fileId.IsEmpty() || dirName.IsEmpty()) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return SESSION_ERR_ARG;
    }
    int n = std::snprintf(buf, CMSIO_PATH_MAX, "%s/%04d%02d%02d/%02d/%s", dirName.CStr(),
                          dateTime.Year(), dateTime.Month(), dateTime.Day(), dateTime.Minute(),
                          fileId.CStr());
    return n > 0 && n < CMSIO_PATH_MAX ? 0 : -2;
}

int CMSioObjSession::SetDateTime(const char* text) { return dateTime.Set(text); }

int CMSioObjSession::Load(const char* id) {
    if (!id) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return SESSION_ERR_ARG;
    }
    if (!*id) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return SESSION_ERR_EMPTY_ID;
    }
    // The cookie value is as good as the password of the session: it is
    // kept out of every trace from here on.
    app_add_secret(id);
    int r = publicId.Assign(id);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d,%d]", __FILE__, __LINE__, r, errno);
        return r;
    }
    CMSScramble sc;
    sc.SetScrambled(id);  // cut to the scrambled area
    // A decoded zero byte would hide the rest of the value: refused.
    const bool cut = url_decode(sc.m_scrambled) != (int)std::strlen(sc.m_scrambled);
    const char* plain = sc.Decode();
    if (cut || !valid_plain_id(plain)) {
        app_trace("[%s:%d] session id of another form", __FILE__, __LINE__);
        fileId.Clear();
        return SESSION_ERR_ARG;
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.8s%04d00", plain, (plain[8] - '0') * 10 + (plain[9] - '0'));
    r = SetDateTime(stamp);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return r;
    }
    app_add_secret(plain);
    app_add_secret(plain + 10);
    r = fileId.Assign(plain + 10);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d,%d]", __FILE__, __LINE__, r, errno);
        return r;
    }
    ZUFileIO io;
    io.SetNoLock(true);
    r = io.FileInValue(this);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d,%d]", __FILE__, __LINE__, r, errno);
        return r;
    }
    const char* pwd = Value("pwd");
    if (pwd) app_add_secret(pwd);
    return 0;
}

int CMSioObjSession::Create(int days) {
    if (dirName.IsEmpty()) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return SESSION_ERR_ARG;
    }
    char now[15];
    cgiconv_now(now);
    int r = SetDateTime(now);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d,%d]", __FILE__, __LINE__, r, errno);
        return r;
    }
    char limit[12];
    r = cgiconv_add_days_checked(now, -days, limit, nullptr);
    if (r == 0) r = Purge(limit);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d,%d]", __FILE__, __LINE__, r, errno);
        return r;
    }
    for (bool madeDirs = false;;) {
        unsigned number = 0;
        if (!random_number(&number)) {
            app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
            return SESSION_ERR_CLAIM;
        }
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010u", number);
        fileId.Assign(digits);
        char path[CMSIO_PATH_MAX];
        r = GetPath(path);
        if (r != 0) return r;
        CMSString lock;
        lock.Format("%s.lk", path);
        if (fs_create_new(lock.CStr()) == 0) break;
        if (errno == EEXIST) continue;  // taken: draw again
        if (errno == ENOENT && !madeDirs) {
            if (fs_make_dirs(lock.CStr()) != 0 && errno != EEXIST) {
                app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
                return SESSION_ERR_MKDIR;
            }
            madeDirs = true;
            continue;
        }
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return SESSION_ERR_CLAIM;
    }
    Clear();
    char plain[32];
    std::snprintf(plain, sizeof plain, "%04d%02d%02d%02d%s", dateTime.Year(), dateTime.Month(),
                  dateTime.Day(), dateTime.Minute(), fileId.CStr());
    CMSScramble sc;
    sc.SetPlain(plain);
    sc.Encode();
    char* encoded = url_encode(sc.m_scrambled);
    if (!encoded) return SESSION_ERR_NO_MEMORY;
    r = publicId.Assign(encoded);
    std::free(encoded);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d:%d]", __FILE__, __LINE__, r, errno);
        return r;
    }
    app_add_secret(publicId.CStr());
    return 0;
}

int CMSioObjSession::Purge(const char* date) {
    if (!date || cgiconv_check_date(date) != 0) {
        app_trace("[%s:%d] date=[%s]", __FILE__, __LINE__, date ? date : "");
        return SESSION_ERR_ARG;
    }
    const char* share = GetDir() ? GetDir() : "";
    size_t n = std::strlen(share);
    CMSString dir;
    dir.Format("%s%s%s", share, n && share[n - 1] != '/' ? "/" : "", dirName.CStr());
    std::snprintf(g_purgeDate, sizeof g_purgeDate, "%.8s", date);
    fs_remove_tree(dir.CStr(), purge_filter);
    return 0;
}
