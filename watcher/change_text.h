// The status text for a reported change: "Created %s", "Deleted %s" or "Changed %s" with the
// entry's full path.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"
#include "snapshot/file_dir_info.h"

// FALSE, leaving *text alone, for a kind that is none of the three.
BOOL FormatChangeText(const CFileDirInfo& info, int kind, CString* text);
