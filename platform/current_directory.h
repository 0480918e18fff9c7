// The process's current folder, of any length.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"

// FALSE, leaving *folder alone, when the system cannot tell (the folder was removed, say).
BOOL GetCurrentDirectory(CString* folder);
