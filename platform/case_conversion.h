// Upper- and lower-casing of text in the system's 8-bit encoding, for text that is not plain
// ASCII (CString answers that itself). Bytes that do not form a character are kept as they are.
#pragma once

#include <string>
#include <string_view>

std::string ConvertTextCase(std::string_view text, bool toUpper);
