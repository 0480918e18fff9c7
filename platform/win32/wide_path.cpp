/*
 * Converts text between the active code page and UTF-16, and builds the prefixed absolute paths
 * for the wide calls. ToSystemPath widens and resolves a folder once; JoinSystemPath then extends
 * that result without resolving again.
 */
#include "platform/win32/wide_path.h"

#include "platform/win_types.h"

namespace kelvane::win32 {

std::wstring Widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // The explicit length keeps a terminator out of the count; if sizing fails, the result is
    // empty.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length);
    }
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string narrow(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), narrow.data(), length,
                              nullptr, nullptr);
    }
    return narrow;
}

std::wstring ToSystemPath(const CString& folder) {
    const std::wstring given = Widen(folder.IsEmpty() ? std::string_view(".") : folder.View());
    static constexpr std::wstring_view kPrefix = L"\\\\?\\";
    if (given.compare(0, kPrefix.size(), kPrefix) == 0) {
        return given;
    }
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    // Success returns the length without the terminator: for C:\a, needed is 5 and got is 4. A got
    // of needed or more means the path grew between the calls.
    if (got == 0 || got >= needed) {
        return {};
    }
    full.resize(got);
    if (full.compare(0, 2, L"\\\\") == 0) {
        // Both leading backslashes are dropped, so \\server\share becomes \\?\UNC\server\share.
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    }
    return std::wstring(kPrefix) + full;
}

std::wstring JoinSystemPath(const std::wstring& folder, std::wstring_view name) {
    std::wstring joined = folder;
    if (!joined.empty() && joined.back() != L'\\') {
        joined += L'\\';
    }
    joined.append(name);
    return joined;
}

}  // namespace kelvane::win32
