#include "platform/console_output.h"

#include <fcntl.h>
#include <io.h>

void PrepareStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) == -1) {
            const int reserved = _open("NUL", _O_RDONLY);
            if (reserved >= 0 && reserved != fd) {
                _dup2(reserved, fd);
                _close(reserved);
            }
        }
    }
    // The program's text is UTF-8 (its manifest says so); a console shows it as such only when
    // told.
    if (::GetACP() == CP_UTF8) {
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

BOOL WriteStandardOutput(const char* data, std::size_t size) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    while (size > 0) {
        const DWORD piece = size > 0x10000000u ? 0x10000000u : DWORD(size);
        DWORD written = 0;
        if (!::WriteFile(out, data, piece, &written, nullptr)) {
            return FALSE;
        }
        data += written;
        size -= written;
    }
    return TRUE;
}

BOOL IsUtf8Text() {
    return ::GetACP() == CP_UTF8 ? TRUE : FALSE;
}
