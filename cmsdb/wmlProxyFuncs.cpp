#include "cmsdb/wmlProxyFuncs.h"

#include <cstring>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioValueFile.h"
#include "cmsutil/CMSScramble.h"
#include "zevutil/ZUFileIO.h"

int LoadProxyInfo(WMLProxyInfo* info) {
    const char* share = app_get_share_dir();
    if (!info || !share || !*share) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return -10001;
    }
    CMSString dir;
    dir.Format("%s%s", share, "etc");
    CMSioValueFile file;
    int ret = file.SetPath("proxy", dir.CStr());
    if (ret == 0) {
        ZUFileIO io;
        io.SetNoLock(true);
        ret = io.FileInValue(&file);
    }
    if (ret != 0) {
        app_trace("[%s:%d] [iret:%d]", __FILE__, __LINE__, ret);
        return ret;
    }
    const char* server = nullptr;
    const char* port = nullptr;
    const char* uid = nullptr;
    const char* pwd = nullptr;
    if ((ret = file.GetValue("proxyserver", &server)) != 0 ||
        (ret = info->SetServer(server)) != 0 ||
        (ret = file.GetValue("proxyport", &port)) != 0 ||
        (ret = info->SetPort(port)) != 0 ||
        (ret = file.GetValue("proxyuid", &uid)) != 0 ||
        (ret = info->SetUid(uid)) != 0 ||
        (ret = file.GetValue("proxypwd", &pwd)) != 0) {
        app_trace("[%s:%d] [iret:%d]", __FILE__, __LINE__, ret);
        return ret;
    }
    // Both forms are kept out of the trace: the scrambled one reads back to
    // the password.
    app_add_secret(pwd);
    CMSScramble scramble;
    scramble.SetScrambled(pwd);
    const char* plain = scramble.Decode();
    app_add_secret(plain);
    ret = info->SetPwd(plain ? plain : "");
    std::memset(scramble.m_plain, 0, sizeof scramble.m_plain);
    return ret;
}
