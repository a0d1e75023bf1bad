// The user table, login names, mail addresses and private database files.
#include "cmsdb/CMSdbUser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/fsutil.h"
#include "platform/plat_file.h"

namespace {

const char kSrc[] = "cmsdb/CMSdbUser";
const char kLogin[] = "COL000000002";
const char kMail[] = "COL000000004";

enum {
    USRERR_ARG = -10001,
    USRERR_NO_MEMORY = -10002,
    USRERR_COPY_DB = -10005,
    USRERR_NO_TABLE = -10012,
    USRERR_MAIL_BLANK = -10013,
    USRERR_LOGIN_CHAR = -10014,
    USRERR_USER_ID_LONG = -10015,
    USRERR_COMMIT = -10024,
    USRERR_NOT_UNIQUE = -10053,
    USRERR_REMOVE_DB = -10055,
    USRERR_MAIL_NON_ASCII = -10301,
    USRERR_MAIL_SPECIAL = -10302,
};

bool LoginChar(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return strchr("-.=[]^_`@", c) != nullptr && c != '\0';
}

// Removes a file; a missing file is no failure.  0 or errno.
int RemoveFile(const char* path)
{
    if (remove(path) == 0 || errno == ENOENT) return 0;
    return errno ? errno : -1;
}

// Copies the template to `path` so that the name appears only with the
// whole file behind it: the copy is made under a name of this process,
// flushed to disk and then put in place only while `path` is still missing.
// A run that dies half-way leaves only its own work file, never a partial
// database under the name that the next run would open.  1, or 0 with errno.
int CopyTemplateTo(const char* templ, const char* path)
{
    char work[1100];
    int n = snprintf(work, sizeof work, "%s.%ld.tmp", path, static_cast<long>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof work) {
        errno = ENAMETOOLONG;
        return 0;
    }
    PlatSideFile side;
    if (side.Open(path, work, 0666) != 0 || fs_copy_into(templ, side.fd()) != 0 ||
        side.Commit(PLAT_COMMIT_IF_MISSING) != 0)
        return 0;
    return 1;
}

} // namespace

// ---- CMSdbLoginName ------------------------------------------------------------

int CMSdbLoginName::SetLoginName(const char* value, const char* userId)
{
    if (!value || !*value) {
        if (!userId) return USRERR_ARG;
        if (strlen(userId) >= 1023) return USRERR_USER_ID_LONG;
        std::string ph = std::string("*") + userId;
        return Assign(ph.c_str());
    }
    std::string v;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
        if (!LoginChar(*p)) return USRERR_LOGIN_CHAR;
        v += char(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    return Assign(v.c_str());
}

const char* CMSdbLoginName::DisplayText() const
{
    const char* t = CStr();
    return t[0] == '*' ? "" : t;
}

// ---- mail addresses ---------------------------------------------------------------

int cmsdb_check_mailaddr(const char* text, char** out)
{
    if (!text || !out) return USRERR_ARG;
    *out = nullptr;
    const char* start = text;
    while (*start == ' ') ++start;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(start); *p; ++p) {
        if (*p == ' ') return USRERR_MAIL_BLANK;
        if (*p >= 0x80) return USRERR_MAIL_NON_ASCII;
        if (strchr("\"(),:;<=>[\\]", *p)) return USRERR_MAIL_SPECIAL;
    }
    if (!*start) start = text;
    *out = strdup(start);
    return *out ? 0 : USRERR_NO_MEMORY;
}

// ---- CMSdbUser ------------------------------------------------------------------------

CMSdbUser::CMSdbUser() : CMSdbTable(CMSDB_DATA_PREFIX, nullptr, "000000000011", nullptr, nullptr) {}

CMSdbUser::~CMSdbUser() = default;

bool CMSdbUser::IsLoginNameEmpty() const
{
    return m_loginName.IsEmpty();
}

void CMSdbUser::ClearLoginName()
{
    m_loginName.Clear();
}

int CMSdbUser::SetColumn(const char* name, const char* value)
{
    if (name && strcmp(name, kLogin) == 0) {
        if (!value || !*value) {
            m_loginName.Clear();
            return 0;
        }
        int r = m_loginName.SetLoginName(value, nullptr);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] val=[%s]", kSrc, __LINE__, r, value);
            return cmsdb_set_last_error(r);
        }
        return CMSdbTable::SetColumn(name, m_loginName.CStr());
    }
    if (name && strcmp(name, kMail) == 0 && value && *value) {
        char* copy = nullptr;
        int r = cmsdb_check_mailaddr(value, &copy);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] val=[%s]", kSrc, __LINE__, r, value);
            return cmsdb_set_last_error(r);
        }
        r = CMSdbTable::SetColumn(name, copy);
        if (r != 0) app_trace("[%s:%d] ret=[%d] mail=[%s]", kSrc, __LINE__, r, copy);
        free(copy);
        return r;
    }
    return CMSdbTable::SetColumn(name, value);
}

int CMSdbUser::Select(CMSdbConnection* conn, int first, int last)
{
    int r = CMSdbTable::Select(conn, first, last);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    m_loginIndex = ColumnIndex(kLogin);
    return 0;
}

int CMSdbUser::GetValue(int row, int column, char** out)
{
    int r = CMSdbTable::GetValue(row, column, out);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    // A placeholder login name reads as an empty text (in place).
    if (row > 0 && column == m_loginIndex && *out && (*out)[0] == '*') (*out)[0] = '\0';
    return 0;
}

int CMSdbUser::GetValueByName(int row, const char* name, char** out)
{
    int r = CMSdbTable::GetValueByName(row, name, out);
    if (r != 1) {
        app_trace("[%s:%d] ret=[%d] col=[%s]", kSrc, __LINE__, r, name ? name : "");
        return r;
    }
    if (row > 0 && strcmp(name, kLogin) == 0 && *out && (*out)[0] == '*') (*out)[0] = '\0';
    return 1;
}

int CMSdbUser::SelectUserBy(CMSdbConnection* conn, const char* column, const char* value)
{
    if (!m_tableName[0]) {
        app_trace("[%s:%d]", kSrc, __LINE__);
        return USRERR_NO_TABLE;
    }
    if (!column || !*column) return DBERR_ARG;
    int r = SetBindParam(value);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    std::string sql = std::string("select ID,COL000000001,COL000000004,COL000000002 from ") + m_tableName +
                      " where " + column + "=?";
    SetSql(sql.c_str());
    r = Select(conn, 0, 0);
    ClearBindParam();
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    char* login = nullptr;
    if (RowCount() > 0) GetValueByName(1, kLogin, &login);
    return 0;
}

int CMSdbUser::SelectUser(CMSdbConnection* conn, const char* userId)
{
    return SelectUserBy(conn, "ID", userId);
}

CMSdbUserRow* CMSdbUser::NewUserRow()
{
    if (RowCount() < 1 || StoredRows() < 1) return nullptr;
    CMSdbUserRow* row = new (std::nothrow) CMSdbUserRow();
    if (!row) return nullptr;
    for (const char* col : {"ID", "COL000000001", kMail, kLogin}) {
        char* v = nullptr;
        if (GetValueByName(1, col, &v) != 1) v = nullptr;
        if (row->AddString(col, v ? v : "") != 0) {
            delete row;
            return nullptr;
        }
    }
    return row;
}

int CMSdbUser::InsertRow(CMSdbConnection* conn, const char* tableId, int /*seqFlag*/, char* outId,
                         const char* /*givenId*/)
{
    char id[16];
    int r = GetNextId(conn, tableId, "-1", id, nullptr, 1);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    if ((r = CMSdbRecordSet::SetColumn("ID", id)) != 0) {
        app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    if (m_loginName.IsEmpty()) {
        CMSdbLoginName placeholder;
        r = placeholder.SetLoginName("", id);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
            return cmsdb_set_last_error(r);
        }
        if ((r = CMSdbRecordSet::SetColumn(kLogin, placeholder.CStr())) != 0) {
            app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, r);
            return r;
        }
    }
    r = Insert(conn);
    if (r != 0) {
        app_trace("[%s:%d] tid=[%s] ret=[%d] db=[%d:%s]", kSrc, __LINE__, tableId ? tableId : "", r,
                  conn ? conn->ErrorCode() : 0, conn ? conn->ErrorText() : "");
        if (r == DBERR_NOT_UNIQUE) cmsdb_set_last_error(USRERR_NOT_UNIQUE);
        return r;
    }
    if (outId) strcpy(outId, id);
    if (m_createPrivateDb) {
        r = CreatePrivateDb(conn, id);
        if (r != 0) return r;
        if (conn->Commit() != 0) {
            char path[1024];
            if (app_get_private_db_path(id, path, sizeof path) == 0) {
                int e = RemoveFile(path);
                if (e != 0) {
                    app_trace("[%s:%d] errno=[%d] [%s]", kSrc, __LINE__, e, path);
                    cmsdb_set_last_error(USRERR_REMOVE_DB);
                }
            }
            app_trace("[%s:%d] ret=[%d]", kSrc, __LINE__, USRERR_COMMIT);
            return USRERR_COMMIT;
        }
    }
    return 0;
}

int CMSdbUser::DeleteById(CMSdbConnection* conn, const char* column, const char* userId,
                          CMSdbRecordSet* /*columnDefs*/)
{
    // The id names files and directories: only a user id of an existing row.
    if (column && *column && strcmp(column, "ID") != 0) return DBERR_ARG;
    if (!cmsdb_is_id_text(userId)) {
        app_trace("[%s:%d] iret=[%d] id=[%s]", kSrc, __LINE__, DBERR_ARG, userId ? userId : "");
        return DBERR_ARG;
    }
    CMSdbRecordSet exists;
    exists.SetSql((std::string("select ID from ") + m_tableName + " where ID=?").c_str());
    exists.SetBindParam(userId);
    int r = exists.Select(conn, 0, 1);
    if (r == 0 && exists.RowCount() < 1) r = DBERR_NO_ROW;
    if (r == 0) r = CMSdbTable::DeleteById(conn, "ID", userId, nullptr);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] id=[%s] db=[%d:%s]", kSrc, __LINE__, r, userId, conn ? conn->ErrorCode() : 0,
                  conn ? conn->ErrorText() : "");
        return r;
    }
    char path[1024];
    if (app_get_private_db_path(userId, path, sizeof path) == 0) {
        int e = RemoveFile(path);
        if (e != 0) {
            app_trace("[%s:%d] errno=[%d] [%s]", kSrc, __LINE__, e, path);
            return cmsdb_set_last_error(USRERR_REMOVE_DB);
        }
    }
    CMSString dir;
    if (app_make_user_dir(userId, &dir, 0) == 0 && !dir.IsEmpty()) fs_remove_tree(dir.CStr());
    dir.Clear();
    if (app_make_user_data_dir(userId, &dir, 0) == 0 && !dir.IsEmpty()) fs_remove_tree(dir.CStr());
    const char* fileDir = app_get_file_dir();
    if (fileDir && *fileDir) {
        std::string rowDir = std::string(fileDir) + "000000000011/" + userId;
        fs_remove_tree(rowDir.c_str());
    }
    return 0;
}

int CreatePrivateDb(CMSdbConnection* /*conn*/, const char* userId)
{
    const char* id = userId;
    if (!id) {
        int r = app_get_user_id(&id);
        if (r != 0) {
            app_trace("[%s:%d] iret=[%d]", kSrc, __LINE__, r);
            return r;
        }
    }
    // An empty id would name the template itself.
    if (!cmsdb_is_id_text(id)) {
        app_trace("[%s:%d] iret=[%d] id=[%s]", kSrc, __LINE__, USRERR_ARG, id ? id : "");
        return USRERR_ARG;
    }
    char path[1024], templ[1024];
    int r = app_get_private_db_path(id, path, sizeof path);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    r = app_get_private_db_template(templ, sizeof templ);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d]", kSrc, __LINE__, r);
        return r;
    }
    // An empty file (left by an open that created it) counts as missing.
    if (fs_file_size(path) == 0) RemoveFile(path);
    if (CopyTemplateTo(templ, path) != 1) {
        app_trace("[%s:%d] errno=[%d] [%s->%s]", kSrc, __LINE__, errno, templ, path);
        return USRERR_COPY_DB;
    }
    return 0;
}
