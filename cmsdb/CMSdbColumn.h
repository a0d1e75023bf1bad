// Column definitions of the product tables (see CMSdbView.h).
#pragma once
#include "cmsdb/CMSdbView.h"
