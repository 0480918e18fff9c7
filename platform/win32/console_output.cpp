#include "platform/console_output.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdlib>

namespace {

// The console's output code page before the program changed it; 0 while it is unchanged.
std::atomic<UINT> g_previousOutputCp{0};

// The console belongs to whoever opened it and to every program run in it after this one: it
// gets its code page back however this program ends, short of being killed.
void RestoreConsoleOutputCp() {
    const UINT previous = g_previousOutputCp.exchange(0);
    if (previous != 0) {
        ::SetConsoleOutputCP(previous);
    }
}

// The reader of standard output has gone. On POSIX systems SIGPIPE ends the program there and
// then, without a word; this is the same, with the status a POSIX shell shows for it.
[[noreturn]] void EndForBrokenPipe() {
    RestoreConsoleOutputCp();
    ::TerminateProcess(::GetCurrentProcess(), kExitBrokenPipe);
    std::_Exit(int(kExitBrokenPipe));  // not reached
}

}  // namespace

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
    // told, and is told the old code page again at exit.
    const UINT previous = ::GetConsoleOutputCP();
    if (::GetACP() == CP_UTF8 && previous != 0 && previous != CP_UTF8 &&
        ::SetConsoleOutputCP(CP_UTF8)) {
        g_previousOutputCp = previous;
        std::atexit(RestoreConsoleOutputCp);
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
            const DWORD error = ::GetLastError();
            // A pipe whose reader closed it, or is closing it.
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) {
                EndForBrokenPipe();
            }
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
