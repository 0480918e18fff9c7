// The current folder on Windows, from the wide call: only it is freed from MAX_PATH by the
// manifest's longPathAware, so a current folder of any length comes back whole.
#include "platform/current_directory.h"

#include <string>

#include "platform/win32/wide_path.h"

BOOL GetCurrentDirectory(CString* folder) {
    // The first call gives the size with the terminator; the folder may change between calls.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
        if (needed == 0) {
            return FALSE;
        }
        std::wstring buffer(needed, L'\0');
        const DWORD got = ::GetCurrentDirectoryW(needed, buffer.data());
        if (got == 0) {
            return FALSE;
        }
        if (got < needed) {
            const std::string narrow =
                kelvane::win32::Narrow(std::wstring_view(buffer.data(), got));
            *folder = CString(narrow.data(), int(narrow.size()));
            return TRUE;
        }
    }
    return FALSE;
}
