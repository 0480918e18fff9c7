#include "platform/console_output.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/last_error.h"

void PrepareStandardStreams() {
    // /dev/null opened for reading: a write to a stream that was closed still fails (EBADF).
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int reserved = open("/dev/null", O_RDONLY);
            if (reserved >= 0 && reserved != fd) {
                dup2(reserved, fd);
                close(reserved);
            }
        }
    }
}

BOOL WriteStandardOutput(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written >= 0) {
            data += written;
            size -= std::size_t(written);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Left non-blocking by whoever shares it: wait rather than fail.
            struct pollfd writable = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&writable, 1, -1) < 0 && errno != EINTR) {
                SetLastError(DWORD(errno));
                return FALSE;
            }
        } else if (errno != EINTR) {
            SetLastError(DWORD(errno));
            return FALSE;
        }
    }
    return TRUE;
}

BOOL IsUtf8Text() {
    // The C locale's output goes to what today is nearly always a UTF-8 terminal.
    const char* codeset = nl_langinfo(CODESET);
    return (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
               ? TRUE
               : FALSE;
}
