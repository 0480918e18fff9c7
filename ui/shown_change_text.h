// The text the dialog shows for a reported change: the translated "Created %s", "Deleted %s" or
// "Changed %s" with the entry's full path, written out as the console writes it, so that a name
// can neither break the line nor pass for another report.
#pragma once

#include <QString>

#include "platform/win_types.h"
#include "snapshot/file_dir_info.h"

// FALSE, leaving *text alone, for a kind that is none of the three.
BOOL FormatShownChangeText(const CFileDirInfo& info, int kind, QString* text);
