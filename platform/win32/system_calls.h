// The system calls the Windows enumerator and change notification make, behind one table, so
// that tests can make any of them fail as a server or a file system would (a listing cut short
// part way, a drive that cannot notify) without such a drive. Each entry is the system's own
// call unless a test replaced it.
#pragma once

#include <atomic>

#include "platform/win_types.h"

namespace kelvane::win32 {

struct CSystemCalls {
    std::atomic<HANDLE (*)(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* found,
                           FINDEX_SEARCH_OPS search, void* filter, DWORD flags)>
        findFirstFileEx;
    std::atomic<BOOL (*)(HANDLE search, WIN32_FIND_DATAW* found)> findNextFile;
    std::atomic<HANDLE (*)(const wchar_t* path, BOOL subtree, DWORD filter)>
        findFirstChangeNotification;
    std::atomic<BOOL (*)(HANDLE notification)> findNextChangeNotification;
    std::atomic<DWORD (*)(HANDLE handle, DWORD milliseconds)> waitForSingleObject;
};

// The table the enumerator and the notification call through.
CSystemCalls& SystemCalls() noexcept;
// Puts the system's own calls back in every entry.
void RestoreSystemCalls() noexcept;

}  // namespace kelvane::win32
