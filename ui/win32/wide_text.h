// The dialog's text is UTF-8, as everywhere in the program; the command line and the shell's
// folder browser speak UTF-16. These convert between the two, at any length.
#pragma once

#include <string>
#include <string_view>

#include "platform/cstring.h"

std::wstring WidenText(std::string_view text);
CString NarrowText(std::wstring_view text);
