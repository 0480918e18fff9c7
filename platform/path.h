// Paths as the system writes them: its separator, and the one rule by which a folder and a name
// are joined.
#pragma once

#include "platform/cstring.h"

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The folder, then a single separator unless the folder is empty or already ends in one, then the
// name. Nothing else is normalised.
CString JoinPath(const CString& folder, const CString& name);
