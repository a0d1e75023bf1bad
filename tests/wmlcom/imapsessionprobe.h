// What the tests set up in a session or look into that no caller of it may
// touch (the session names this struct its friend).
#pragma once

#include <ctime>

#include "wmlcom/WMLImapSession.h"

struct WMLImapSessionProbe {
    static CMSString& trash(WMLImapSession& s) { return s.m_trash; }
    static CMSString& drafts(WMLImapSession& s) { return s.m_drafts; }
    static CMSString& sent(WMLImapSession& s) { return s.m_sent; }
    static CMSString& host(WMLImapSession& s) { return s.m_host; }
    static const CMSString& mboxspec(const WMLImapSession& s) { return s.m_mboxspec; }
    static int prefixed(const WMLImapSession& s) { return s.m_prefixed; }
    // The time limit of a fetch, c-client's own time-outs left as they are.
    static void set_timeout(WMLImapSession& s, int seconds) { s.m_timeout = seconds; }
    // Makes the last open seconds older.
    static void age_open(WMLImapSession& s, time_t seconds) { s.m_last.time -= seconds; }
    // Forgets the folder listing: the next question lists again.
    static void drop_folder_list(WMLImapSession& s) {
        delete s.m_pflist;
        s.m_pflist = nullptr;
    }
};
