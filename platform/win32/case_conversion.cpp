// Case conversion by the system's case tables, character by character in the active ANSI code
// page, as the framework's string does it. A character whose other case the code page cannot
// spell, and bytes that form no character, are kept as they are.
#include "platform/case_conversion.h"
#include "platform/win_types.h"

namespace {

// The length of the character at text (1 to the code page's longest), or 0 when its bytes form
// none; *wide receives it.
int DecodeOne(std::string_view text, int longest, wchar_t wide[2], int* wideLength) {
    const int available = int(text.size() < std::size_t(longest) ? text.size() : longest);
    for (int length = 1; length <= available; ++length) {
        const int got =
            ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide, 2);
        if (got > 0) {
            *wideLength = got;
            return length;
        }
    }
    return 0;
}

}  // namespace

std::string ConvertTextCase(std::string_view text, bool toUpper) {
    CPINFO info;
    const int longest = ::GetCPInfo(CP_ACP, &info) ? int(info.MaxCharSize) : 1;
    // UTF-8 has no default character: every decoded character encodes again.
    const bool utf8 = ::GetACP() == CP_UTF8;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(char(toUpper ? ((c >= 'a' && c <= 'z') ? c - 0x20 : c)
                                       : ((c >= 'A' && c <= 'Z') ? c + 0x20 : c)));
            ++i;
            continue;
        }
        wchar_t wide[2];
        int wideLength = 0;
        const int used = DecodeOne(text.substr(i), longest, wide, &wideLength);
        if (used == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        if (toUpper) {
            ::CharUpperBuffW(wide, DWORD(wideLength));
        } else {
            ::CharLowerBuffW(wide, DWORD(wideLength));
        }
        char encoded[8];
        BOOL usedDefault = FALSE;
        const int written =
            ::WideCharToMultiByte(CP_ACP, 0, wide, wideLength, encoded, int(sizeof encoded),
                                  nullptr, utf8 ? nullptr : &usedDefault);
        if (written <= 0 || usedDefault) {
            out.append(text.data() + i, std::size_t(used));
        } else {
            out.append(encoded, std::size_t(written));
        }
        i += std::size_t(used);
    }
    return out;
}
