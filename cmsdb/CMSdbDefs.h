// Common definitions of the database layer: error codes, the route list, the
// process-wide last database error, and the naming of the product tables.
#pragma once

#include "cmsutil/CMSPairList.h"

// Error codes of the database layer.
enum {
    DBERR_OPEN = -1001,          // sqlite3_open failed
    DBERR_CLOSE = -1003,         // closing a database file failed
    DBERR_COMMIT = -1004,        // Commit without routes, or a COMMIT failed
    DBERR_ROLLBACK = -1005,      // Rollback without routes, or a ROLLBACK failed
    DBERR_SQL = -1006,           // any other SQL failure (prepare, bind, step)
    DBERR_COLUMN_NAME = -1007,   // column index out of range or no name
    DBERR_COLUMN_TEXT = -1008,   // value not readable as text, or a step failed
    DBERR_FOREIGN_KEY = -1009,   // foreign key violated
    DBERR_BUSY = -1010,          // database busy or locked
    DBERR_NOT_UNIQUE = -1012,    // constraint violated / not unique
    DBERR_RESULT_COLUMN = -1013, // column missing in a file-backed result set
    DBERR_NO_FROM = -1016,       // a SELECT without " from " / " FROM "
    DBERR_BEGIN = -1019,         // BEGIN or BEGIN IMMEDIATE failed (not busy)
    DBERR_DIR_SIZE = -1020,      // size of a row-file directory not readable
    DBERR_DIR_COPY = -1023,      // copying a row-file directory failed
    DBERR_NO_DB = -1030,         // no route matches, or its file is not open
    DBERR_CROSS_DB = -1031,      // a join whose tables lie in two files
    DBERR_DB_MISSING = -1033,    // mustExist and the file is missing or empty
    DBERR_ARG = -1099,           // missing or bad argument
    DBERR_NO_COLUMN = -1100,     // no column of that name
    DBERR_NOT_READY = -1101,     // no table name, SQL, rows, statement, routes or db
    DBERR_NO_MEMORY = -1102,     // allocation failed
    DBERR_ID_TOO_LONG = -1103,   // a next record id longer than 12 characters
    DBERR_NO_ROW = -1106,        // no matching row
    DBERR_ROW_RANGE = -1107,     // row number out of range
    DBERR_KEY_TOO_LONG = -1108,  // an id or key text too long for its statement
    DBERR_QUOTE = -1109,         // an id that contains a single quote
    DBERR_NO_UPDATE = -1110,     // an UPDATE that changed no row
    DBERR_NO_VIEW = -1500,       // the view row is missing
    DBERR_NO_VIEW_SQL = -1501,   // the view's SQL is empty
};

// Route list: table-name prefix (key) -> database file name without
// directory (value, a C string).  The settings object builds the lists of a
// run (app_get_common_db_list, app_get_private_db_list).
using CMSdbRouteList = CMSPairList;

// Prefix of the product's data tables ("VOVER_TBL000000000011") and of the
// metadata and id tables ("KVWMLTM_VIEW", "KVWMLTM_LASTID",
// "KVWMLTMPR_LASTID"), which the routes of the two files key on.
#define CMSDB_DATA_PREFIX "VOVER"
#define CMSDB_META_PREFIX "KVWML"

// The prefix with which metadata and id table names are built for a table
// prefix: the data prefix maps to the metadata prefix, any other prefix is
// used as it is.  Never null (null gives "").
const char* cmsdb_meta_prefix(const char* prefix);

// The process-wide last database error: cmsdb_set_last_error stores a code
// and returns it, cmsdb_last_error returns the stored code (0 at start).
int cmsdb_set_last_error(int code);
int cmsdb_last_error();

// Form checks for values pasted into statements or paths.
// [0-9a-z]+ (record ids, user ids).
bool cmsdb_is_id_text(const char* text);
// [0-9a-z]+ separated by single commas, e.g. "a1,b2" (id lists).
bool cmsdb_is_id_list(const char* text);
// An optional '-' and digits (column numbers written unquoted).
bool cmsdb_is_number_text(const char* text);
// Numbers as above separated by single commas.
bool cmsdb_is_number_list(const char* text);
