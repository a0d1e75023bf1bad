// The message list of the last folder listing as a result set.
#include "voruviriv/CMSioObjMail.h"

int CMSioObjMail::RowCount() { return 0; }

int CMSioObjMail::GetValue(int, int, char**) { return EMLERR_NOTREADY; }

int CMSioObjMail::GetValueByName(int, const char*, char**) { return EMLERR_NOTREADY; }

int CMSioObjMail::GetColumnName(int, char*) { return EMLERR_ARG; }
