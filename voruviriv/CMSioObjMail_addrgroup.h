// Address groups in recipient lists: an item "@\"name:kind:id\"" stands for
// the members of the user's address group with that id (table 000000000042,
// members through view 000000000421).
#pragma once

#include "cmsutil/CMSString.h"
#include "wmlcom/WMLImapRecords.h"

class CMSdbConnection;

enum {
    ADDRGROUP_ERR_ITEM = -22812,      // a group item without kind or id
    ADDRGROUP_ERR_NOGROUP = -22813,   // a group item that names no group of the user
    ADDRGROUP_ERR_ARG = -1099,
};

// The recipient list with its group items replaced by the members' texts
// (expand set) or left out (expand clear); items joined by ",".  A list
// without group items is copied unchanged.  0 or a negative code (database
// codes as they come).
int addrgroup_expand(const char* list, CMSString* out, int expand, CMSdbConnection* conn);

// "\"name\"<address>" of one member (double quotes in the name escaped with
// a backslash), or the address alone when the name is empty; the name is
// read in member->namecharset (UTF-8 when empty).  New text in *out (free
// with free()).  0, -1099 (no member or out pointer), -10002.
int addrgroup_format_member(const IMAP_MAILADDR* member, char** out);
