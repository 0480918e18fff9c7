// The boundary between the program's text (8-bit, in the active code page: UTF-8 under the
// manifest) and the system's wide calls. Paths handed to the wide calls are absolute and carry
// the "\\?\" prefix ("\\?\UNC\" for a share), so no length below the file system's own limit is
// refused and no name ("trail.", "sp ", "nul", "com1") is rewritten on the way.
#pragma once

#include <string>
#include <string_view>

#include "platform/cstring.h"

namespace kelvane::win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The folder as the wide calls take it. A path the user gave is made absolute the usual way
// (relative to the current folder, "." and ".." taken out, "/" read as "\"); one that already has
// the prefix is taken as it is. Empty on failure, with the system's error set.
std::wstring ToSystemPath(const CString& folder);

// A name inside a folder already in that form, joined literally: nothing in the name is read.
std::wstring JoinSystemPath(const std::wstring& folder, std::wstring_view name);

}  // namespace kelvane::win32
