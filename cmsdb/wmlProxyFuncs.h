// Proxy settings: the key=value file "proxy" in the directory "etc" under
// the share directory, written by the product's administration and only
// read here (without lock files).
//
//   proxyserver  proxy host name or address; empty means no proxy
//   proxyport    proxy port as decimal text; empty means "8080"
//   proxyuid     user for proxy Basic authentication; empty means none
//   proxypwd     its password, scrambled (CMSScramble)
#pragma once

#include "cmsutil/CMSString.h"

class WMLProxyInfo {
public:
    WMLProxyInfo() = default;
    ~WMLProxyInfo() = default;
    WMLProxyInfo(const WMLProxyInfo&) = delete;
    WMLProxyInfo& operator=(const WMLProxyInfo&) = delete;

    int SetServer(const char* text) { return server.Assign(text); }
    int SetPort(const char* text) { return port.Assign(text); }
    int SetUid(const char* text) { return user.Assign(text); }
    int SetPwd(const char* text) { return password.Assign(text); }

    const char* GetServer() const { return server.CStr(); }
    // The port text, "8080" when none is set.
    const char* GetPort() const { return port.IsEmpty() ? "8080" : port.CStr(); }
    const char* GetUid() const { return user.CStr(); }
    // The password in plain text (after LoadProxyInfo).
    const char* GetPwd() const { return password.CStr(); }

private:
    CMSString server;
    CMSString port;
    CMSString user;
    CMSString password;
};

// Fills info from the proxy file.  0; -10001 when the share directory is
// empty (or no info is given); the key/value reader's code (-16 when the
// file does not exist); -20 when one of the four keys is missing (the values
// before it are stored).  The plain password is registered as a secret of
// the trace log.
int LoadProxyInfo(WMLProxyInfo* info);
