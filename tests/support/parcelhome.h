// A home for real runs of parcelrun on top of the batch home
// (tests/support/batchhome.h): the template batch file from data/, the
// tools directory with zip.exe (a link to Info-ZIP's zip), the mail server
// and folder settings pointing at a loopback IMAP server, and the user's
// stored (scrambled) mail password in his private database.
//
// Users of the batch home: u1 logs in as "user1", u2 as "*u2".
#pragma once

#include <filesystem>
#include <string>

#include "cmsutil/CMSScramble.h"
#include "tests/support/batchhome.h"

namespace kvtest {

// Where parcelrun's run for `user` puts its files (all below the user's
// temporary directory).
struct ParcelFiles {
    std::string tmp;  // with trailing '/'
    std::string work() const { return tmp + "attcomp"; }
    std::string attach() const { return tmp + "attcomp/attach"; }
    std::string zip() const { return tmp + "attcomp/mailattachzip.zip"; }
    std::string status() const { return tmp + "tmpmailattachzipsts"; }
    std::string condition() const { return tmp + "tmpmailattachzipcondision"; }
    std::string marker() const { return tmp + "tmpmailattachzip"; }
};

inline std::string scramble(const std::string& plain) {
    CMSScramble s;
    s.SetPlain(plain.c_str());
    s.Encode();
    return s.m_scrambled;
}

// Adds the template, tools/zip.exe and the mail server settings (IMAP on
// 127.0.0.1:imapPort) to a batch home.  False when a step failed.
inline bool add_parcelrun_home(const BatchHome& h, int imapPort) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy_file(std::string(KV_SOURCE_DIR) + "/data/kvwmldwlcomp.bat",
                  h.home + "/kvwmldwlcomp.bat", fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::create_directories(h.home + "/tools", ec);
    fs::remove(h.home + "/tools/zip.exe", ec);
    fs::create_symlink("/usr/bin/zip", h.home + "/tools/zip.exe", ec);
    if (ec) return false;
    std::string port = std::to_string(imapPort);
    std::string sql =
        "delete from VOVER_TBL000000000012; delete from VOVER_TBL000000000013;"
        "delete from VOVER_TBL000000000015;"
        "insert into VOVER_TBL000000000012 (ID, COL000000001, COL000000002, COL000000003,"
        " COL000000011, COL000000012, COL000000013, COL000000014, COL000000015) values"
        " ('000000000001', '127.0.0.1', '" + port + "', '30', '127.0.0.1', '25', '30', '0', '0');"
        "insert into VOVER_TBL000000000013 (ID, COL000000001, COL000000002, COL000000003,"
        " COL000000004) values ('000000000001', '', 'Trash', 'Drafts', 'Sent');"
        // Attachments are listed as a download lists them: an HTML body is
        // the body, not an attachment.
        "insert into VOVER_TBL000000000015 (ID, COL000000011, COL000000012) values"
        " ('000000000001', '0', '1');";
    return sqlite(h.common_db(), sql).empty();
}

// Makes the user's private database from the template (as a first run
// would) and stores his mail password in it, scrambled.
inline bool set_mail_password(const BatchHome& h, const std::string& user,
                              const std::string& password) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(h.private_db(user)))
        fs::copy_file(h.db_dir() + "kvwmlpri.db", h.private_db(user), ec);
    if (ec) return false;
    std::string sql = "delete from VOVER_TBL000000000039 where ID='000000000001' and PRIVATE_ID='" +
                      user + "'; insert into VOVER_TBL000000000039 (ID, PRIVATE_ID, COL000000001)"
                      " values ('000000000001', '" + user + "', '" + scramble(password) + "');";
    return sqlite(h.private_db(user), sql).empty();
}

// What the web front end leaves before it starts a run: the condition file
// with its ".lk" companion and the cancel marker.
inline ParcelFiles write_condition(const BatchHome& h, const std::string& user,
                                   const std::string& msgid) {
    ParcelFiles f{h.tmp_dir(user)};
    std::filesystem::create_directories(f.tmp);
    write_file(f.condition(), "msgid=" + msgid + "\r\n");
    write_file(f.condition() + ".lk", "");
    write_file(f.marker(), "");
    return f;
}

}  // namespace kvtest
