// What the tests expect that differs from one system to the other, in one table per system, so
// that the same tests run on both.
#pragma once

#include <string>
#include <string_view>

#include "platform/cstring.h"
#include "platform/path.h"
#include "platform/win_types.h"

#ifndef _WIN32
#include <cerrno>
#endif

namespace kelvane::test {

struct CSystemFacts {
    // The attributes of a plain, writable file as a scan reports it.
    DWORD plainFile;
    // A plain file whose read-only attribute was set (MakeReadOnly).
    DWORD readOnlyFile;
    // Errors for a folder that does not exist, and for a path that names a file.
    DWORD missingFolder;
    DWORD notAFolder;
    // The start of the system's text for missingFolder.
    const char* missingFolderText;
    // Whether two paths that differ only in letter case name two entries.
    bool caseSensitivePaths;
};

#ifdef _WIN32
inline constexpr CSystemFacts kSystem{FILE_ATTRIBUTE_ARCHIVE,
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
                                      ERROR_FILE_NOT_FOUND,
                                      ERROR_DIRECTORY,
                                      "",
                                      false};
// What IsSamePath takes for one path, as one key: upper case, as the file systems see it.
inline std::string IdentityKey(const std::string& path) {
    return std::string(CString(path.c_str()).MakeUpper().View());
}
#else
inline constexpr CSystemFacts kSystem{FILE_ATTRIBUTE_NORMAL,
                                      FILE_ATTRIBUTE_READONLY,
                                      ENOENT,
                                      ENOTDIR,
                                      "No such file or directory",
                                      true};
inline std::string IdentityKey(const std::string& path) {
    return path;
}
#endif

// A path written with '/' as this system writes it.
inline std::string NativePath(std::string_view path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '/') {
            c = kPathSeparator;
        }
    }
    return native;
}

// Makes 8-bit text UTF-8 for case conversion, where the system lets a program choose: the C
// library's locale on Linux; on Windows the program's manifest has chosen the code page already.
// FALSE when the text is not UTF-8.
bool UseUtf8Text();

// Whether the tests run under Wine, whose known limits some tests must skip.
bool IsWine();

}  // namespace kelvane::test
