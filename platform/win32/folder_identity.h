// What a folder is on Windows: its volume's serial number and its file number.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "platform/win_types.h"

namespace kelvane::win32 {

// FALSE, with the system's error set, when folder cannot be opened or is not a folder.
bool ReadFolderIdentity(const CString& folder, CFolderIdentity* identity);
// The same for a folder already in the form the wide calls take (wide_path.h).
bool ReadFolderIdentity(const std::wstring& systemPath, CFolderIdentity* identity);

}  // namespace kelvane::win32
