// Stand-ins for the Windows types and constants, for systems that have no <windows.h>. Include
// platform/win_types.h rather than this file.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LPVOID = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// The longest name a find record can carry, terminator included.
inline constexpr std::size_t MAX_PATH = 260;

// A point in time as 100-nanosecond ticks since 1601-01-01 UTC, split in two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// The reparse tag a find record of a reparse point carries in dwReserved0: a symbolic link.
inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;
// Whether a reparse tag names another entry (a link, a junction) rather than being the entry's
// own data (a cloud placeholder, deduplicated storage).
inline constexpr bool IsReparseTagNameSurrogate(DWORD tag) {
    return (tag & 0x20000000) != 0;
}
// Stands for "no attributes known": every attribute predicate answers FALSE for it.
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Results of a timed wait.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
