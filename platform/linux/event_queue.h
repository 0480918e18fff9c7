// Reading what the kernel has queued on a non-blocking notification descriptor (inotify,
// fanotify) until nothing is left.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "platform/last_error.h"
#include "platform/linux/system_calls.h"
#include "platform/posix/retry.h"

namespace kelvane::linux_notify {

// Reads fd into buffer until it has nothing more, handing the size of each read to onRead, which
// takes the events out of buffer before the next read. False, with the last error set, when a
// read fails (or finds the descriptor at its end).
template <class OnRead>
bool ReadQueueUntilEmpty(int fd, char* buffer, std::size_t size, OnRead&& onRead) {
    for (;;) {
        const ssize_t got = kelvane::posix::RetryOnSignal(
            [&] { return SystemCalls().read.load()(fd, buffer, size); });
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (got <= 0) {
            SetLastError(DWORD(got < 0 ? errno : EIO));
            return false;
        }
        onRead(std::size_t(got));
    }
}

}  // namespace kelvane::linux_notify
