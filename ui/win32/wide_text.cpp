/*
 * Converts text with two calls to the Windows API in each direction: the first measures, the
 * second fills a buffer of exactly that size. Empty input or a failed measurement gives an empty
 * result.
 */
#include "ui/win32/wide_text.h"

#include <windows.h>

std::wstring WidenText(std::string_view text) {
    if (text.empty()) {
        return std::wstring();
    }
    // The length is passed explicitly, so needed counts no terminator: the bytes C3 A9 give 1.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(needed > 0 ? needed : 0), L'\0');
    if (needed > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), needed);
    }
    return wide;
}

CString NarrowText(std::wstring_view text) {
    if (text.empty()) {
        return CString();
    }
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                             nullptr, nullptr);
    if (needed <= 0) {
        return CString();
    }
    std::string narrow(std::size_t(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), needed, nullptr,
                          nullptr);
    return CString(narrow.data(), needed);
}
