// The mail object: members, settings loaders, message ids, the mapping of
// IMAP session codes, and the charset and address helpers.
#include "voruviriv/CMSioObjMail.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/icuconv.h"
#include "cmsdb/CMSdbDefs.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/jisconv.h"
#include "cmsutil/strutil.h"
#include "smtp/rfc822.h"
#include "voruviriv/WMLEmldbMailPSet.h"
#include "wmlcom/WMLImapSession.h"

namespace {

const char* DbText(CMSdbConnection* conn) {
    return conn && conn->ErrorText() ? conn->ErrorText() : "";
}

// Column of row 1 into out; absent (out holds no text) when the table has
// no such column or no row.
void ReadOptional(CMSdbTable& table, const char* column, CMSStringBuffer& out) {
    char* value = nullptr;
    if (table.GetValueByName(1, column, &value) == 1 && value) out.Assign(value);
    else out.Assign(nullptr);
}

bool AbsentOrNoCase(const char* value, const char* text) {
    return !value || strcasecmp(value, text) == 0;
}

// "q" (any case) or absent: 1 (quoted-printable); anything else 2 (base64).
int EncodingOf(const char* value) { return !value || strcasecmp(value, "q") == 0 ? 1 : 2; }

}  // namespace

CMSioObjMail::CMSioObjMail() { m_quotePrefix.Assign(">"); }

CMSioObjMail::~CMSioObjMail() {
    // a session never outlives the object
    CloseSmtp(0);
    CMSioObjMail::CloseImap();
    m_sysMailSet.reset();
    m_smtpAccount.reset();
    m_charsetTable.reset();
    m_charsetView.reset();
    CMSioObjMail::FreeTables();
    m_textCache.Assign(nullptr);
    free(m_html);
    m_html = nullptr;
    m_htmlSize = 0;
    m_htmlLength = 0;
}

int CMSioObjMail::FreeTables() {
    m_receiptSet.reset();
    m_receiptMode.Assign(nullptr);
    m_mailPSet.reset();
    m_filterView.reset();
    m_filterAddr.reset();
    m_folderStatus.reset();
    return WMLioObjMail::FreeTables();
}

void CMSioObjMail::FreeHeader() {
    if (!m_header) return;
    imap_free_msginfo(m_header);
    free(m_header);
    m_header = nullptr;
}

void CMSioObjMail::FreeFetch() {
    if (!m_fetch) return;
    free(m_fetch->text);
    free(m_fetch);
    m_fetch = nullptr;
}

int CMSioObjMail::CloseImap() {
    WMLioObjMail::CloseImap();
    FreeHeader();
    FreeFetch();
    m_attachNames.clear();
    return 0;
}

int CMSioObjMail::LoadTable(std::unique_ptr<CMSdbTable>& slot, CMSdbConnection* conn,
                            const char* tableId, const char* owner) {
    if (slot) return 0;
    std::unique_ptr<CMSdbTable> table(
        new (std::nothrow) CMSdbTable(CMSDB_DATA_PREFIX, nullptr, tableId, owner, nullptr));
    if (!table) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return EMLERR_NOMEM;
    }
    int r = table->SelectAll(conn, nullptr);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, tableId,
                  conn ? conn->ErrorCode() : 0, DbText(conn));
        return EMLERR_SELECT;
    }
    slot = std::move(table);
    return 1;
}

int CMSioObjMail::LoadSysMailSet(CMSdbConnection* conn) {
    if (m_sysMailSet) return 0;
    std::unique_ptr<CMSdbTable> table;
    int r = LoadTable(table, conn, "000000000015", nullptr);
    if (r < 0) return r;
    ReadOptional(*table, "COL000000011", m_sys[SYS_ATTMODE]);
    ReadOptional(*table, "COL000000012", m_sys[SYS_HTMLREPLY]);
    ReadOptional(*table, "COL000000010", m_sys[SYS_BODYLIMIT]);
    ReadOptional(*table, "COL000000008", m_sys[SYS_PURGEMONTHS]);
    CMSStringBuffer lineMode;
    ReadOptional(*table, "COL000000015", lineMode);
    if (lineMode.Data() && strcmp(lineMode.Data(), "1") == 0)
        ReadOptional(*table, "COL000000013", m_sys[SYS_LINEWIDTH]);
    else m_sys[SYS_LINEWIDTH].Assign(nullptr);
    ReadOptional(*table, "COL000000007", m_sys[SYS_FORWARD]);
    m_sysMailSet = std::move(table);
    return 1;
}

const char* CMSioObjMail::SysSetting(int index) const {
    return index >= 0 && index < SYS_COUNT ? m_sys[index].Data() : nullptr;
}

const char* CMSioObjMail::PersonalSetting(int index) const {
    return index >= 0 && index < PSET_COUNT ? m_pset[index].Data() : nullptr;
}

namespace {

// The current user's id; -20011 (traced) when none.
int UserIdOf(CMSString& id) {
    int r = app_get_user_id(&id);
    if (r != 0 || id.IsEmpty()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return EMLERR_LOGIN;
    }
    return 0;
}

}  // namespace

int CMSioObjMail::LoadMailPSet(CMSdbConnection* conn) {
    if (m_mailPSet) return 0;
    CMSString userId;
    int r = UserIdOf(userId);
    if (r != 0) return r;
    std::unique_ptr<WMLEmldbMailPSet> table(new (std::nothrow)
                                                WMLEmldbMailPSet(userId.CStr(), this));
    if (!table) return EMLERR_NOMEM;
    r = table->SelectAll(conn, nullptr);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, "000000000031",
                  conn ? conn->ErrorCode() : 0, DbText(conn));
        return EMLERR_SELECT;
    }
    CMSStringBuffer quoting;
    CMSStringBuffer prefix;
    ReadOptional(*table, "COL000000005", quoting);
    ReadOptional(*table, "COL000000004", prefix);
    ReadOptional(*table, "COL000000003", m_pset[PSET_COL03]);
    ReadOptional(*table, "COL000000009", m_pset[PSET_COL09]);
    ReadOptional(*table, "COL000000021", m_pset[PSET_FILTERADDR]);
    ReadOptional(*table, "COL000000016", m_pset[PSET_REPLYALL]);
    ReadOptional(*table, "COL000000017", m_pset[PSET_FWATTACH]);
    m_quoting = AbsentOrNoCase(quoting.Data(), "1") ? 1 : 0;
    if (m_quoting) m_quotePrefix.Assign(prefix.Data() ? prefix.Data() : ">");
    m_mailPSet = std::move(table);
    return 1;
}

int CMSioObjMail::LoadSmtpAccount(CMSdbConnection* conn) {
    if (m_smtpAccount) return 0;
    CMSString userId;
    int r = UserIdOf(userId);
    if (r != 0) return r;
    std::unique_ptr<CMSdbTable> table;
    r = LoadTable(table, conn, "000000000032", userId.CStr());
    if (r < 0) return r;
    CMSStringBuffer login;
    CMSStringBuffer scrambled;
    ReadOptional(*table, "COL000000020", login);
    ReadOptional(*table, "COL000000021", scrambled);
    if (!login.Data() || !*login.Data()) {
        CMSString id;
        r = app_get_login_id(&id);
        if (r != 0) return r;
        m_smtpLogin.Assign(id.CStr());
    } else {
        m_smtpLogin.Assign(login.Data());
    }
    memset(m_smtpPassword.m_plain, 0, sizeof m_smtpPassword.m_plain);
    if (scrambled.Data() && *scrambled.Data()) {
        m_smtpPassword.SetScrambled(scrambled.Data());
        m_smtpPassword.Decode();
    } else {
        CMSString password;
        r = app_get_mail_password(&password);
        if (r != 0) return r;
        m_smtpPassword.SetPlain(password.CStr());
    }
    if (m_smtpPassword.m_plain[0]) app_add_secret(m_smtpPassword.m_plain);
    m_smtpAccount = std::move(table);
    return 1;
}

int CMSioObjMail::LoadReceiptSet(CMSdbConnection* conn) {
    if (m_receiptSet) return 0;
    CMSString userId;
    int r = UserIdOf(userId);
    if (r != 0) return r;
    std::unique_ptr<CMSdbTable> table;
    r = LoadTable(table, conn, "000000000037", userId.CStr());
    if (r < 0) return r;
    ReadOptional(*table, "COL000000002", m_receiptMode);
    m_receiptSet = std::move(table);
    return 1;
}

int CMSioObjMail::LoadFilterView(CMSdbConnection* conn) {
    if (m_filterView) return 0;
    CMSString userId;
    int r = UserIdOf(userId);
    if (r != 0) return r;
    std::unique_ptr<CMSdbTable> view(new (std::nothrow) CMSdbTable(
        CMSDB_DATA_PREFIX, "000000000341", nullptr, userId.CStr(), nullptr));
    if (!view) return EMLERR_NOMEM;
    if (view->AddParam("1", false) != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_PARAM);
        return EMLERR_PARAM;
    }
    r = view->SelectByView(conn, CMSDB_DATA_PREFIX, nullptr, 0, 0);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, "000000000034",
                  conn ? conn->ErrorCode() : 0, DbText(conn));
        return EMLERR_SELECT;
    }
    m_filterView = std::move(view);
    return 1;
}

int CMSioObjMail::LoadFilterAddrList(CMSdbConnection* conn) {
    if (m_filterAddr) return 0;
    CMSString userId;
    int r = UserIdOf(userId);
    if (r != 0) return r;
    r = LoadMailPSet(conn);
    if (r < 0) return r;
    if (AbsentOrNoCase(m_pset[PSET_FILTERADDR].Data(), "1")) return 0;
    return LoadTable(m_filterAddr, conn, "000000000036", userId.CStr());
}

// ---- charsets -------------------------------------------------------------

int CMSioObjMail::ReadCharsetRow(CMSdbTable* table) {
    if (!table) return EMLERR_NOTREADY;
    const char* columns[] = {"COL000000001", "COL000000002", "COL000000003", "COL000000004"};
    char* values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (table->GetValueByName(1, columns[i], &values[i]) != 1) {
            app_trace("[%s:%d] iret=[%d] col=[%s]", __FILE__, __LINE__, EMLERR_CHARSETCOL,
                      columns[i]);
            return EMLERR_CHARSETCOL;
        }
    }
    m_charset.name.Assign(values[0]);
    m_charset.header = EncodingOf(values[1]);
    m_charset.text = EncodingOf(values[2]);
    m_charset.html = EncodingOf(values[3]);
    return 0;
}

namespace {

void CopyCharset(const EmlCharset& from, EmlCharset& to) {
    to.name.Assign(from.name.Data());
    to.header = from.header;
    to.text = from.text;
    to.html = from.html;
}

}  // namespace

int CMSioObjMail::LoadDefaultCharset(CMSdbConnection* conn) {
    if (m_defaultCharsetLoaded) {
        CopyCharset(m_defaultCharset, m_charset);
        return 0;
    }
    std::unique_ptr<CMSdbTable> view(new (std::nothrow) CMSdbTable(
        CMSDB_DATA_PREFIX, "000000000170", nullptr, nullptr, nullptr));
    if (!view) return EMLERR_NOMEM;
    const char* lang = app_get_lang();
    if (view->AddParam(lang ? lang : "", true) != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_PARAM);
        return EMLERR_PARAM;
    }
    int r = view->SelectByView(conn, CMSDB_DATA_PREFIX, nullptr, 0, 1);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, "000000000170",
                  conn ? conn->ErrorCode() : 0, DbText(conn));
        return EMLERR_SELECT;
    }
    if (ReadCharsetRow(view.get()) != 0) return EMLERR_CHARSET;
    CopyCharset(m_charset, m_defaultCharset);
    m_defaultCharsetLoaded = true;
    m_charsetView = std::move(view);
    return 1;
}

int CMSioObjMail::LoadCharset(CMSdbConnection* conn, const char* id) {
    m_charsetTable.reset();
    if (id && !*id) {
        int r = LoadDefaultCharset(conn);
        return r < 0 ? r : 0;
    }
    std::unique_ptr<CMSdbTable> table(new (std::nothrow) CMSdbTable(
        CMSDB_DATA_PREFIX, nullptr, "000000000017", nullptr, nullptr));
    if (!table) return EMLERR_NOMEM;
    int r = id ? table->SelectById(conn, id, nullptr, 0)
               : table->SelectById(conn, "UTF-8", "COL000000001", 0);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, "000000000017",
                  conn ? conn->ErrorCode() : 0, DbText(conn));
        return EMLERR_SELECT;
    }
    r = ReadCharsetRow(table.get());
    m_charsetTable = std::move(table);
    if (r == 0) return 1;
    if (r == EMLERR_CHARSETCOL && !id) {
        m_charset.name.Assign(nullptr);
        m_charset.header = m_charset.text = m_charset.html = 1;
        return 0;
    }
    return EMLERR_CHARSET;
}

int CMSioObjMail::FindCharset(CMSdbConnection* conn, CMSString* name, CMSString* id, int* headerEnc,
                              int* bodyEnc) {
    if (!name) return EMLERR_ARG;
    name->ToUpper();
    CMSdbTable table(CMSDB_DATA_PREFIX, nullptr, "000000000017", nullptr, nullptr);
    int r = table.SelectById(conn, name->CStr(), "upper(COL000000001)", 0);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, "000000000017",
                  conn ? conn->ErrorCode() : 0, DbText(conn));
        return EMLERR_SELECT;
    }
    char* value = nullptr;
    if (id) {
        id->Assign(table.GetValueByName(1, "ID", &value) == 1 ? value : nullptr);
    }
    if (headerEnc) {
        value = nullptr;
        table.GetValueByName(1, "COL000000002", &value);
        *headerEnc = EncodingOf(value);
    }
    if (bodyEnc) {
        value = nullptr;
        table.GetValueByName(1, "COL000000003", &value);
        *bodyEnc = EncodingOf(value);
    }
    return 0;
}

// ---- message ids and IMAP codes -----------------------------------------------

int CMSioObjMail::SplitMsgId(const char* msgid, const char** uid, CMSString* folder) {
    if (!msgid || !*msgid) return -1;
    const char* sep = strrchr(msgid, '_');
    if (!sep) return -1;
    if (uid) *uid = sep + 1;
    if (folder && folder->AssignN(msgid, int(sep - msgid)) != 0) return -1;
    return 0;
}

int CMSioObjMail::SplitMsgIdInPlace(char* text, char** folder, unsigned long* uid) {
    if (!text || !*text) return -1;
    if (folder) *folder = text;
    char* sep = strrchr(text, '_');
    unsigned long n = 0;
    if (sep) {
        *sep = 0;
        n = strtoul(sep + 1, nullptr, 10);
    }
    if (uid) *uid = n;
    return 0;
}

void CMSioObjMail::MakeMsgId(const char* folder, unsigned long uid, CMSString* out) {
    if (!out || !folder || !*folder) return;
    if (uid > 0) out->Format("%s_%lu", folder, uid);
    else out->Assign(folder);
}

int CMSioObjMail::MapImapError(int def, int code) {
    switch (code) {
        case IMAPERR_CHARSET:
            return -22701;
        case IMAPERR_NOCRITERIA:
            return -22700;
        case IMAPERR_UID_UNKNOWN:
            return EMLERR_NOMSG;
        case IMAPERR_OVERQUOTA:
            return -22363;
        case IMAPERR_NOMAILBOX:
        case IMAPERR_SEARCH_NODELIM:
            return -22318;
        case IMAPERR_NAME_NAMESPACE:
            return -22321;
        case IMAPERR_NAME_DELIM:
            return -22320;
        case IMAPERR_CREATE_NODELIM:
            return -22319;
        case IMAPERR_CANCELLED:
            return EMLERR_CANCELLED;
        default:
            return def;
    }
}

int CMSioObjMail::ImapFailure(int def, int code, CMSString* message, const char* file, int line,
                              const char* extra) {
    WMLImapSession* s = m_session.get();
    if (message && s) message->Assign(s->error_message().CStr());
    app_trace("[%s:%d] ret=[%d] errno=[%d]\nimaperrno=[%d] imaperr=[%d] imapmsg=[%s]%s", file, line,
              code, errno, s ? s->error_number() : 0, s ? s->error_code() : 0,
              s ? s->error_message().CStr() : "", extra ? extra : "");
    return MapImapError(def, code);
}

int CMSioObjMail::LoginOf(CMSString* login, CMSString* password) {
    int r = app_get_login_id(login);
    if (r == 0 && login->IsEmpty()) r = EMLERR_LOGIN;
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return EMLERR_LOGIN;
    }
    r = app_get_mail_password(password);
    if (r == 0 && password->IsEmpty()) r = EMLERR_LOGIN;
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return EMLERR_LOGIN;
    }
    return 0;
}

// ---- plain functions --------------------------------------------------------------

char* eml_decode_charset(const char* text, const char* charset, int limit, int* truncated,
                         int* count, CMSString* used) {
    if (truncated) *truncated = 0;
    if (count) *count = 0;
    if (!text || !*text) return nullptr;
    char* out = charset_to_utf8(text, charset, limit, truncated, count, used);
    if (!out) {
        app_trace("[%s:%d] ret=[%d] err=[%s] val=[%.64s] charset=[%s]", __FILE__, __LINE__, -1,
                  "conversion failed", text, charset ? charset : "");
    }
    return out;
}

char* eml_encode_charset(const char* text, const char* charset, int limit, int start,
                         int* truncated) {
    if (truncated) *truncated = 0;
    if (!text || !*text || !charset || !*charset) return nullptr;
    if (strcasecmp(charset, "Shift_JIS") != 0)
        return utf8_to_charset(text, charset, limit, start, truncated);
    char* jis = utf8_to_charset(text, "ISO-2022-JP", limit, start, truncated);
    if (!jis) return nullptr;
    char* sjis = static_cast<char*>(calloc(2 * strlen(jis) + 1, 1));
    if (sjis) jis_to_sjis(jis, sjis);
    free(jis);
    return sjis;
}

int utf8_cut_position(const char* text, int limit, int* cut, int* count, int start) {
    if (cut) *cut = 0;
    if (count) *count = 0;
    if (!text || (limit == 0 && !count && start == 0)) return 0;
    const int len = int(strlen(text));
    int offset = 0;
    int chars = 0;
    int result = 0;
    while (offset < len) {
        if (limit != 0 && chars - start >= limit) {
            if (cut) *cut = offset;
            break;
        }
        if (chars == start) result = offset;
        unsigned char c = static_cast<unsigned char>(text[offset]);
        if (c < 0x80) {
            ++offset;
            ++chars;
            continue;
        }
        int n = utf8_char_len(c);
        if (n < 2) {  // not a lead byte: passed over, not counted
            ++offset;
            continue;
        }
        if (offset + n > len) break;
        offset += n;
        ++chars;
    }
    if (count) *count = chars;
    return chars > start ? result : 0;
}

void eml_format_address(const char* name, const char* address, CMSString* out, int escape) {
    if (!out) return;
    if (!address) address = "";
    if (!name || !*name) {
        out->Format("<%s>", address);
        return;
    }
    if (!escape) {
        out->Format("\"%s\"<%s>", name, address);
        return;
    }
    out->Format("%s<%s>", rfc822_quoted_name(name).c_str(), address);
}

bool eml_addr_equal(const char* a, const char* b) {
    if (!a || !b) return false;
    if (strcmp(a, b) == 0) return true;
    const char* domainA = rfc822_domain(a);
    const char* domainB = rfc822_domain(b);
    if (!domainA || !domainB || strlen(a) != strlen(b)) return false;
    if (domainA - a != domainB - b || strncmp(a, b, size_t(domainA - a)) != 0) return false;
    return strcasecmp(domainA, domainB) == 0;
}

void eml_mailer_name(CMSString* out) {
    if (!out) return;
    const char* product = app_get_text("verproduct");
    const char* version = app_get_text("version");
    out->Format("%s %s", product && *product ? product : "WebMail",
                version && *version ? version : "1.0");
}

void eml_free_ptr_array(char** array, int count, int freeArray) {
    if (!array) return;
    for (int i = 0; i < count; ++i) free(array[i]);
    if (freeArray) free(array);
}

int eml_make_dir(const char* dir) {
    if (!dir || !*dir) return EMLERR_MKDIR;
    if (fs_file_size(dir) >= 0 || fs_mkdir(dir) == 0) return 0;
    int r = fs_make_dirs(dir);
    if (r == 0 || errno == EEXIST) r = fs_mkdir(dir);
    if (r != 0 && fs_file_size(dir) < 0) {
        app_trace("[%s:%d] ret=[%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, r, errno, dir);
        return EMLERR_MKDIR;
    }
    return 0;
}

bool eml_user_mail_file_exists(const char* name) {
    if (!name) return false;
    CMSString dir;
    if (app_get_user_dir(&dir, 1) != 0 || dir.IsEmpty()) {
        const char* data = app_get_data_dir();
        dir.Assign(data ? data : "");
    }
    CMSString path;
    path.Format("%smail/%s", dir.CStr(), name);
    return fs_exists(path.CStr());
}

bool eml_mailsendlog_on() { return eml_user_mail_file_exists("mailsendlog"); }
