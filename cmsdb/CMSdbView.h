// Metadata tables: stored views (TM_VIEW), the columns each view shows
// (TM_VIEWCOLMN, or TMPR_VIEWCOLMN for a user's own view columns in the
// private file) and the column definitions of the tables (TM_COLUMN with the
// per-language texts of TM_LCOLUMN).
//
// Table names are built from the metadata prefix of the prefix given
// (cmsdb_meta_prefix: "VOVER" gives "KVWMLTM_VIEW" and so on), which the
// routes of the two database files key on.
//
// Optional value arguments that are null leave their column out.  Values
// written unquoted (kinds, numbers, column ids) must be number texts
// (-1099 otherwise); ids written into conditions are quoted or checked.
#pragma once

#include "cmsdb/CMSdbRecordSet.h"

class CMSdbView : public CMSdbSysTable {
public:
    explicit CMSdbView(const char* prefix);

    virtual int SelectViews(CMSdbConnection* conn, const char* where, int first, int last, int withSql);
    // *out (may be null) points into row 1 and stays valid with the rows.
    virtual int GetViewSql(CMSdbConnection* conn, const char* viewId, char** out);
    // One view id, or a comma list of ids ([0-9a-z,]).
    virtual int DeleteViews(CMSdbConnection* conn, const char* ids);
    virtual int InsertView(CMSdbConnection* conn, const char* tableId, const char* kind,
                           const char* sqlForm, const char* sql, const char* note, char* outId);
    virtual int UpdateViews(CMSdbConnection* conn, const char* ids, const char* kind,
                            const char* sqlForm, const char* sql, const char* note,
                            const char* seqno, const char* tableId);
};

class CMSdbViewColmn : public CMSdbSysTable {
public:
    CMSdbViewColmn(const char* prefix, const char* viewId, const char* lang, const char* privateId);

    virtual int InsertViewColumn(CMSdbConnection* conn, const char* tableId, const char* columnId,
                                 const char* colView, char* outId);
    virtual int UpdateViewColumn(CMSdbConnection* conn, const char* viewId, const char* id,
                                 const char* tableId, const char* columnId, const char* colSeqNo,
                                 const char* colView);
    int SelectViewColumns(CMSdbConnection* conn, const char* condition);

protected:
    CMSString m_viewId;
    CMSString m_privateId;
    CMSString m_lang;
};

class CMSdbColumn : public CMSdbSysTable {
public:
    CMSdbColumn(const char* prefix, const char* lang);

    virtual int SelectColumns(CMSdbConnection* conn, const char* where, int first, int last);
    // One column id or a comma list of column numbers.
    virtual int SelectByIds(CMSdbConnection* conn, const char* tableId, const char* columnIds);
    // columnId: in, a given column number; or out, an empty buffer (at least
    // 16 bytes) that receives the new number.
    virtual int InsertColumn(CMSdbConnection* conn, const char* tableId, const char* columnType,
                             const char* columnLen, const char* noChg, const char* mustChk,
                             const char* pKey, const char* uniq, const char* name,
                             const char* preVal, const char* selVal, const char* columnAttr,
                             const char* note, const char* seqno, char* columnId);
    virtual int UpdateColumn(CMSdbConnection* conn, const char* tableId, const char* columnId,
                             const char* columnType, const char* noChg, const char* name,
                             const char* preVal, const char* selVal, const char* columnAttr,
                             const char* note, const char* columnLen, const char* mustChk,
                             const char* pKey, const char* uniq, const char* seqno,
                             const char* nameA);
    virtual int DeleteColumns(CMSdbConnection* conn, const char* tableId, const char* columnIds);
    virtual int MoveColumn(CMSdbConnection* conn, const char* tableId, CMSPairList* selection,
                           int offset);

protected:
    CMSString m_lang;
};
