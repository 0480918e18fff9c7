// The process's current folder, of any length.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"

#ifdef _WIN32
#undef GetCurrentDirectory  // the system's name for GetCurrentDirectoryA; this one is ours
#endif

// FALSE, leaving *folder alone, when the system cannot tell (the folder was removed, say).
BOOL GetCurrentDirectory(CString* folder);
