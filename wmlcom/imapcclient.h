// Private to the session's sources: the c-client headers.  Every file that
// includes this is compiled with -fno-operator-names (see CMakeLists.txt);
// never include it from a public header.
#pragma once

#include <c-client/c-client.h>
extern "C" {
#include <c-client/linkage.h>
}
