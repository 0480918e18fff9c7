/*
 * Waits in a single poll for events on a caller's descriptor and for changes to the mount table,
 * or for the caller's descriptor alone when the table could not be opened.
 */
#include "platform/linux/mount_table.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/last_error.h"
#include "platform/linux/system_calls.h"

namespace kelvane::linux_notify {

void CMountTable::Open() {
    m_fd.Reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
}

CMountTable::CWaited CMountTable::WaitBeside(int fd, DWORD milliseconds) const {
    struct pollfd ready[2] = {{fd, POLLIN, 0}, PollEntry()};
    // poll takes a negative timeout as no limit.
    const int timeout = milliseconds == INFINITE ? -1 : int(milliseconds);
    const int result = SystemCalls().poll.load()(ready, IsOpen() ? 2 : 1, timeout);
    if (result < 0) {
        // A signal ends the wait early and is reported like a timeout, with the last error left
        // alone.
        if (errno == EINTR) {
            return {WAIT_TIMEOUT, false, false};
        }
        SetLastError(DWORD(errno));
        return {WAIT_FAILED, false, false};
    }
    if (result == 0) {
        return {WAIT_TIMEOUT, false, false};
    }
    return {WAIT_OBJECT_0, (ready[0].revents & POLLIN) != 0, IsOpen() && Changed(ready[1].revents)};
}

}  // namespace kelvane::linux_notify
