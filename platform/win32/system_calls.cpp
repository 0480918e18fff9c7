/*
 * Forwards each table entry to the matching Windows call and holds the one table shared by its
 * users. Callers load an entry and call through it, so a replacement takes effect from the next
 * load.
 */
#include "platform/win32/system_calls.h"

namespace kelvane::win32 {

namespace {

// A plain function, because the system's own is __stdcall, which is a different pointer type on
// 32-bit x86.
HANDLE ListFirst(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* found,
                 FINDEX_SEARCH_OPS search, void* filter, DWORD flags) {
    return ::FindFirstFileExW(pattern, level, found, search, filter, flags);
}
BOOL ListNext(HANDLE search, WIN32_FIND_DATAW* found) {
    return ::FindNextFileW(search, found);
}
HANDLE NotifyFirst(const wchar_t* path, BOOL subtree, DWORD filter) {
    return ::FindFirstChangeNotificationW(path, subtree, filter);
}
BOOL NotifyNext(HANDLE notification) {
    return ::FindNextChangeNotification(notification);
}
DWORD WaitOne(HANDLE handle, DWORD milliseconds) {
    return ::WaitForSingleObject(handle, milliseconds);
}

CSystemCalls g_calls{{ListFirst}, {ListNext}, {NotifyFirst}, {NotifyNext}, {WaitOne}};

}  // namespace

CSystemCalls& SystemCalls() noexcept {
    return g_calls;
}

void RestoreSystemCalls() noexcept {
    // Each store is atomic but the five together are not: a concurrent caller may meet a mix.
    g_calls.findFirstFileEx = ListFirst;
    g_calls.findNextFile = ListNext;
    g_calls.findFirstChangeNotification = NotifyFirst;
    g_calls.findNextChangeNotification = NotifyNext;
    g_calls.waitForSingleObject = WaitOne;
}

}  // namespace kelvane::win32
