// The read receipt: a disposition notification for a received message,
// sent through the SMTP library in the received message's language when
// its charset is the user's own, in English otherwise.
//
// The receipt's recipient, its name, the Message-ID and the subject all
// come from the received message.  None of them may carry a line break
// into a header or the SMTP envelope: control characters in the name, the
// subject and the Message-ID become blanks (or are dropped from the id),
// and an address holding a control character or a blank, or one long
// enough to have been cut by the parser, is refused.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "smtp/smtp.h"
#include "tmcom/comCgiConv.h"
#include "voruviriv/CMSioObjMail.h"
#include "zevutil/ZUFileIO.h"

namespace {

constexpr int RCPTERR_NOSERVER = -22250;
constexpr int RCPTERR_RECIPIENT = -22251;
constexpr int RCPTERR_TIMEOUT = -22252;
constexpr int RCPTERR_OTHER = -22253;
constexpr int kTextSize = 8192;

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Control characters (CR, LF, TAB ...) become blanks.
std::string Blanked(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if (IsControl(static_cast<unsigned char>(c))) c = ' ';
    return out;
}

// A bare address fit for the envelope: a mail address an SMTP path can
// carry (the rule of the SMTP library), and not as long as the parser's
// limit (it may have been cut there and would then name someone else).
bool UsableAddress(const char* addr)
{
    return addr && strlen(addr) < size_t(ADDRLIST_ADDR_KEEP) && rfc822_is_mailbox(addr);
}

// The texts of a receipt: the user's loaded resources, or the English files.
class ReceiptTexts {
public:
    // English files "wmleml" and "com"; 0 or the reader's code.
    int LoadEnglish()
    {
        m_english.reset(new (std::nothrow) CMSioObjResource("en"));
        if (!m_english) return EMLERR_NOMEM;
        for (const char* name : {"wmleml", "com"}) {
            int r = m_english->SetName(name);
            if (r == 0) {
                ZUFileIO io;
                io.SetNoLock(true);
                r = io.FileInValue(m_english.get());
            }
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] lang=[en] name=[%s]", __FILE__, __LINE__, r, name);
                return r;
            }
        }
        m_texts = m_english.get();
        return 0;
    }
    void UseLoaded(CMSioObjResource* loaded) { m_texts = loaded; }

    std::string Format(const char* key, const char* arg)
    {
        std::string buf(kTextSize, '\0');
        m_texts->FormatText(key, arg, buf.data(), kTextSize);
        return buf.c_str();
    }
    std::string Date(const char* key, const char* dateTime)
    {
        std::string buf(256, '\0');
        // The weekday names are cached for the whole process: the English
        // names must not stay behind for the user's own language (nor the
        // user's stand in for the English ones).
        if (m_english) CMSioObjMessage::ResetWeekdayCache();
        m_texts->FormatDateByKey(key, dateTime, buf.data(), int(buf.size()));
        if (m_english) CMSioObjMessage::ResetWeekdayCache();
        return buf.c_str();
    }

private:
    std::unique_ptr<CMSioObjResource> m_english;
    CMSioObjMessage* m_texts = nullptr;
};

struct Freed {
    char* p = nullptr;
    ~Freed() { free(p); }
};

}  // namespace

int CMSioObjMail::SendReadReceipt(CMSdbConnection* conn, const SMTP_ADDR* receiptTo,
                                  const char* messageId, const char* subject, const char* charset,
                                  CMSString* message)
{
    if (!receiptTo) return EMLERR_ARG;
    // 1: recipient and the received message's id, cleaned
    char address[sizeof receiptTo->addr];
    snprintf(address, sizeof address, "%.*s", int(sizeof receiptTo->addr - 1), receiptTo->addr);
    if (!UsableAddress(address)) {
        app_trace("[%s:%d] ret=[%d] refused receipt address", __FILE__, __LINE__, RCPTERR_RECIPIENT);
        if (message) message->Assign("the read-receipt address is not a usable mail address");
        return RCPTERR_RECIPIENT;
    }
    std::string name = Blanked(std::string(receiptTo->name, strnlen(receiptTo->name, sizeof receiptTo->name)).c_str());
    CMSString recipientText;
    eml_format_address(name.c_str(), address, &recipientText, 1);
    std::string idText = messageId ? messageId : "";
    char* idItem[1] = {nullptr};
    int idCount = 1;
    SplitAngleList(idText.data(), idItem, &idCount);
    std::string originalId;
    for (const char* p = idCount == 1 ? idItem[0] : ""; *p; ++p)
        if (!IsControl(static_cast<unsigned char>(*p)) && *p != ' ') originalId += *p;

    // 2: the user and the default charset of the language
    const char* userName = nullptr;
    const char* userAddress = nullptr;
    int r = GetUserAddress(&userName, &userAddress, conn);
    if (r != 0) return r;
    std::string ownName = userName ? userName : "";
    std::string ownAddress = userAddress ? userAddress : "";
    r = LoadCharset(conn, "");
    if (r < 0) return r;

    // 3: language and charset
    const char* sendCharset = m_charset.name.Data();
    const bool same = sendCharset && charset && strcasecmp(sendCharset, charset) == 0;
    CMSioObjResource* loaded = app_get_resource();
    ReceiptTexts texts;
    if (same && loaded) {
        texts.UseLoaded(loaded);
    } else {
        r = texts.LoadEnglish();
        if (r != 0) return r;
    }
    std::string useCharset = sendCharset ? sendCharset : "";
    int headerEnc = m_charset.header;
    int textEnc = m_charset.text;
    if (!same) {
        CMSString lookup;
        lookup.Assign(charset ? charset : "");
        r = FindCharset(conn, &lookup, nullptr, &headerEnc, &textEnc);
        if (r != 0) return r;
        useCharset = charset ? charset : "";
    }

    // 4: subject
    std::string subjectText = texts.Format("mailnotifysubject", Blanked(subject).c_str());
    Freed subjectOut;
    subjectOut.p = eml_encode_charset(subjectText.c_str(), useCharset.c_str(), 0, 0, nullptr);
    if (!subjectOut.p) useCharset = "utf-8";
    const char* subjectSent = subjectOut.p ? subjectOut.p : subjectText.c_str();

    // 5: body
    CMSString ownText;
    eml_format_address(ownName.c_str(), ownAddress.c_str(), &ownText, 1);
    char now[16] = {};
    cgiconv_now(now);
    std::string body = texts.Format("mailnotifybody", ownText.CStr()) + "\n" +
                       texts.Format("mailnotifydatetime", texts.Date("comtimeymdhm", now).c_str());
    Freed bodyOut;
    bodyOut.p = eml_encode_charset(body.c_str(), useCharset.c_str(), 0, 0, nullptr);
    // smtp_send may append a line end in place: two more bytes.
    std::string report = bodyOut.p ? bodyOut.p : "";
    report.append(3, '\0');

    // 6: the session, from the user's own address without a name
    r = LoadServerSet(conn);
    if (r < 0) return r;
    int mechanism = 0;
    r = GetSmtpAuthMode(conn, &mechanism);
    if (r < 0) return r;
    const char* server = SmtpServer();
    const char* port = SmtpPort();
    if (!server || !*server || !port || !*port) {
        app_trace("[%s:%d] ret=[%d] server=[%s] port=[%s]", __FILE__, __LINE__, RCPTERR_NOSERVER,
                  server ? server : "", port ? port : "");
        return RCPTERR_NOSERVER;
    }
    m_senderName.Assign("");
    m_senderAddress.Assign(ownAddress.c_str());
    char outbox[1024] = {};
    char mailDir[1024] = {};
    r = OpenSmtp(1, outbox, mailDir, message, mechanism);
    if (r != 0) return r;

    // 7: the recipient list in the charset (the bare address when it cannot
    // be written so)
    Freed recipientOut;
    if (strcasecmp(useCharset.c_str(), "hz-gb-2312") != 0)
        recipientOut.p = eml_encode_charset(recipientText.CStr(), useCharset.c_str(), 0, 0, nullptr);
    const char* recipients = recipientOut.p ? recipientOut.p : address;

    // 8: send; the final recipient is the user who displayed the message
    r = smtp_send(recipients, nullptr, subjectSent, nullptr, report.data(), ownAddress.c_str(),
                  originalId.c_str(), useCharset.c_str(), 1, 0, headerEnc, textEnc);
    CloseSmtp(r);

    // 9
    switch (r) {
    case 0:
        return 0;
    case SMTP_ERR_TIMEOUT:
        app_trace("[%s:%d] ret=[%d] iret=[%d]", __FILE__, __LINE__, RCPTERR_TIMEOUT, r);
        return RCPTERR_TIMEOUT;
    case SMTP_ERR_MEMORY:
        app_trace("[%s:%d] ret=[%d] iret=[%d]", __FILE__, __LINE__, EMLERR_NOMEM, r);
        return EMLERR_NOMEM;
    case SMTP_ERR_RCPT:
    case SMTP_ERR_ADDRESS:
        eml_set_smtp_reply(message);
        app_trace("[%s:%d] ret=[%d] iret=[%d] to=[%s]", __FILE__, __LINE__, RCPTERR_RECIPIENT, r,
                  address);
        return RCPTERR_RECIPIENT;
    default:
        eml_set_smtp_reply(message);
        app_trace("[%s:%d] ret=[%d] iret=[%d]", __FILE__, __LINE__, RCPTERR_OTHER, r);
        return RCPTERR_OTHER;
    }
}
