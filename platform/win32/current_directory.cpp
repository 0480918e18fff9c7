#include "platform/current_directory.h"

#include <string>

BOOL GetCurrentDirectory(CString* folder) {
    // The first call gives the size with the terminator; the folder may change between calls.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
        if (needed == 0) {
            return FALSE;
        }
        std::string buffer(needed, '\0');
        const DWORD got = ::GetCurrentDirectoryA(needed, buffer.data());
        if (got == 0) {
            return FALSE;
        }
        if (got < needed) {
            *folder = CString(buffer.data(), int(got));
            return TRUE;
        }
    }
    return FALSE;
}
