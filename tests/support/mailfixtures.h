// Test messages for the mail tests, with what a reader must find in them:
// Japanese subjects and file names, RFC 2231 names, uuencoded blocks,
// multipart/alternative and related, message/rfc822 and a 5 MB binary, and
// the shapes real mail has: odd base64 lines, encoding names in any case and
// unknown ones, quoted-printable soft breaks with trailing blanks, a stripped
// uuencode end, RFC 2231 segments between other parameters, NUL bytes.
// SeedFixtures appends them to a private Dovecot (tests/support/dovecot.h).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "tests/support/dovecot.h"

namespace kvtest {

// One attachment as a reader must list and deliver it.
struct FixtureAttachment {
    std::string section;       // IMAP part specifier ("2", "1.2")
    std::string filename;      // the name as the message carries it decoded
                               // (bytes in namecharset; "" for none)
    std::string namecharset;   // "ISO-2022-JP", "UTF-8", "" ...
    std::string contenttype;   // as c-client spells it ("application/PDF")
    std::string encoding;      // "base64", "uuencode", ...
    int uuindex = 0;           // block number for uuencoded ones
    std::string bytes;         // the decoded content
};

struct MailFixture {
    std::string key;           // "jpsubject", "mixed", ...
    std::string message;       // the message text (LF line ends)
    std::string subject;       // the decoded subject bytes
    std::string subjectcharset;
    std::string flags;         // APPEND flags
    std::string date;          // APPEND internal date
    std::string messageid;     // without angle brackets
    std::vector<FixtureAttachment> attachments;
};

// Every fixture, in a fixed order (built once).
const std::vector<MailFixture>& MailFixtures();
const MailFixture& Fixture(const std::string& key);

// APPENDs every fixture to folder; key -> UID.  Empty map on failure.
std::map<std::string, long> SeedFixtures(const Dovecot& server, const Dovecot::User& user,
                                         const std::string& folder = "INBOX");

// Helpers the fixtures are made with.
std::string to_iso2022jp(const std::string& utf8);
std::string base64_lines(const std::string& bytes);          // 76-column lines
std::string uuencode_block(const std::string& name, const std::string& bytes);
std::string pattern_bytes(size_t n, unsigned seed);          // deterministic binary
// A message with one base64 attachment of the given bytes (section 2).
std::string message_with_attachment(const std::string& filename, const std::string& bytes);
// A message that asks for a read receipt: the header values as given (an
// empty notify leaves Disposition-Notification-To out), a Japanese body.
std::string receipt_request_message(const std::string& notify, const std::string& returnPath,
                                    const std::string& subject, const std::string& messageId);

} // namespace kvtest
