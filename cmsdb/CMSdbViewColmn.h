// The view columns of a stored view (see CMSdbView.h).
#pragma once
#include "cmsdb/CMSdbView.h"
