// smtp_send: a read receipt, sent as a multipart/report of the
// disposition-notification kind.
#include "smtp/smtpint.h"
#include "smtp/mimecodec.h"
#include "cmsutil/jisconv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct AddrList {
    SMTP_ADDR* items[SMTP_ADDR_MAX + 1] = {};
    int count = 0;
    ~AddrList() {
        for (SMTP_ADDR* a : items) std::free(a);
    }
};

int block_write(const char* what, const std::string& text) {
    int r = smtp_data_send(text.c_str(), 0, nullptr);
    if (r < 0) {
        smtp_log("smtp_send: smtp_data_send error (%s) iret=[%d],buf=[%s]\n", what, r, text.c_str());
        return SMTP_ERR_DATA;
    }
    return 0;
}

} // namespace

int smtp_send(const char* recipients, const char* to_text, const char* subject,
              const char* subject_text, char* report_text, const char* final_recipient,
              const char* displayed_msgid, const char* charset, int mdn_flag, int text_width,
              int header_encoding, int text_encoding) {
    SmtpSession& s = smtp_session();
    int state = 0;
    // 1
    char date[40];
    smtp_make_date(date);
    std::string bnd;
    {
        std::vector<char> seed(std::strlen(date) / 3 * 4 + 8);
        base64_encode(std::strlen(date), date, seed.data());
        bnd = seed.data();
    }
    // 2
    const char* text = report_text ? report_text : "";
    if (report_text && *report_text && report_text[std::strlen(report_text) - 1] != '\n')
        std::strcat(report_text, "\r\n");
    // 3
    AddrList list;
    int r = addrlist_parse(recipients ? recipients : "", list.items, &list.count);
    if (r == ADDRLIST_UNREADABLE) {
        smtp_log("smtp_send: recipient list unreadable\n");
        return SMTP_ERR_ADDRESS;
    }
    if (r < 0) {
        smtp_log("smtp_send_html: p_to[%d] malloc error errno=[%d]\n", list.count, errno);
        return r == -2 ? SMTP_ERR_ADDRLIMIT : SMTP_ERR_MEMORY;
    }
    list.items[SMTP_ADDR_MAX] = nullptr;
    // 4: a recipient with a line end is refused here, before any header.
    r = smtp_rcpt_check({list.items});
    if (r < 0) return r;
    r = smtp_rcpt_send(list.items);
    if (r < 0) {
        smtp_log("smtp_send: smtp_rcpt_send error (To:) iret=[%d]\n", r);
        return r;
    }
    // 5
    r = smtp_data_init();
    if (r == SMTP_STEP_TIMEOUT) {
        smtp_log("smtp_send: smtp_data_init timeout error iret=[%d]\n", r);
        return SMTP_ERR_TIMEOUT;
    }
    if (r < 0) {
        smtp_log("smtp_send: smtp_data_init error iret=[%d]\n", r);
        return SMTP_ERR_DATA;
    }
    // 6
    r = smtp_send_addr_header("From:", s.sender_list, charset, &state, header_encoding);
    if (r < 0) {
        smtp_log("smtp_send: smtp_send_addr_header (From:) error iret=[%d]\n", r);
        return r;
    }
    // 7
    if (to_text) {
        if ((r = block_write("to org", "To: " + smtp_header_value(to_text) + "\r\n")) < 0) return r;
    } else {
        r = smtp_send_addr_header("To:", list.items, charset, &state, header_encoding);
        if (r < 0) {
            smtp_log("smtp_send: smtp_send_addr_header (To:) error iret=[%d]\n", r);
            return r;
        }
    }
    // 8
    if ((r = block_write("date", std::string("Date: ") + date + "\r\n")) < 0) return r;
    // 9
    if (subject_text) {
        if ((r = block_write("subject org", "Subject: " + smtp_header_value(subject_text) + "\r\n")) < 0) return r;
    } else {
        r = smtp_send_subject("Subject:", subject, charset, &state, header_encoding);
        if (r < 0) {
            smtp_log("smtp_send: smtp_send_subject error iret=[%d]\n", r);
            return r;
        }
    }
    // 10, 11
    // An id that is no message id (8-bit bytes, blanks) is left out.
    const bool msgid = smtp_msgid_usable(displayed_msgid) != 0;
    std::string block = msgid ? "References: <" + std::string(displayed_msgid) + ">\r\n" : "";
    block += "MIME-Version: 1.0\r\n";
    block += "Content-Type: multipart/report;\r\n";
    block += "\treport-type=disposition-notification;\r\n";
    block += "\tboundary=\"" + bnd + "\"\r\n";
    block += "X-Mailer: " + smtp_header_value(s.xmailer.c_str()) + "\r\n";
    block += "\r\n";
    block += "This is a multi-part message in MIME format.\r\n\r\n";
    block += "--" + bnd + "\r\n";
    enum { SevenBit, Base64, Qp } how = SevenBit;
    std::vector<char> qp;
    if (charset) {
        block += "Content-Type: text/plain; charset=" + smtp_header_value(charset) + "\r\n";
        if (chk_nonascii_jis(text)) {
            if (text_encoding == 2) {
                block += "Content-Transfer-Encoding: base64\r\n";
                how = Base64;
            } else {
                // Soft breaks keep every line within what servers accept.
                const size_t len = std::strlen(text);
                qp.assign(len * 6 + 8, '\0');
                qp_encode(len, text, qp.data(), 76, 0);
                block += "Content-Transfer-Encoding: quoted-printable\r\n";
                how = Qp;
            }
        } else {
            block += "Content-Transfer-Encoding: 7bit\r\n";
        }
    } else {
        if (state || jis_has_escape(text)) {
            state = 1;
            block += "Content-Type: text/plain; charset=ISO-2022-JP\r\n";
        } else {
            block += "Content-Type: text/plain; charset=US-ASCII\r\n";
        }
        block += "Content-Transfer-Encoding: 7bit\r\n";
    }
    block += "\r\n";
    if ((r = block_write("header", block)) < 0) return r;
    // 12
    if (how == Base64) {
        // The encoded text goes out in lines of 76 characters.
        r = smtp_send_encode_base64(text, std::strlen(text));
    } else {
        const char* body = how == Qp ? qp.data() : text;
        r = smtp_data_send(body, how == Qp ? 0 : text_width, nullptr);
        if (r >= 0 && *body && body[std::strlen(body) - 1] != '\n') r = smtp_data_send("\r\n", 0, nullptr);
    }
    if (r < 0) {
        smtp_log("smtp_send: smtp_data_send error (honbun kanji) iret=[%d]\n", r);
        return SMTP_ERR_DATA;
    }
    // 13
    std::string tail;
    if (mdn_flag) {
        if ((r = block_write("boundary", "\r\n--" + bnd + "\r\n")) < 0) return r;
        tail = "Content-Type: message/disposition-notification\r\n"
               "Content-Transfer-Encoding: 7bit\r\n"
               "Content-Disposition: inline\r\n"
               "\r\n";
        tail += "Final-Recipient: rfc822;" + smtp_header_value(final_recipient) + "\r\n";
        if (msgid) tail += "Original-Message-ID: <" + std::string(displayed_msgid) + ">\r\n";
        tail += "Disposition: manual-action/MDN-sent-manually; displayed\r\n";
        tail += "--" + bnd + "--\r\n";
    } else {
        tail = "\r\n--" + bnd + "--\r\n";
    }
    if ((r = block_write("MIME Header", tail)) < 0) return r;
    // 14
    r = smtp_data_shut();
    if (r == SMTP_STEP_TIMEOUT) {
        smtp_log("smtp_send: smtp_data_shut timeout error iret=[%d]\n", r);
        return SMTP_ERR_TIMEOUT;
    }
    if (r < 0) {
        smtp_log("smtp_send: smtp_data_shut error iret=[%d]\n", r);
        return SMTP_ERR_DATAEND;
    }
    return 0;
}
