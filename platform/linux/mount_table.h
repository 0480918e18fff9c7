// The mount table, which tells of mounts and unmounts (inside a watched tree too) by becoming
// exceptional when polled; inotify says nothing of a mount over a watched folder.
#pragma once

#include <poll.h>

#include "platform/posix/unique_fd.h"
#include "platform/win_types.h"

namespace kelvane::linux_notify {

class CMountTable {
public:
    // Without a mount table to read (no /proc), mounts go unnoticed until a scan meets them.
    void Open();
    // The entry to poll beside others, and whether the revents poll gave it tell of a change.
    struct pollfd PollEntry() const noexcept {
        return {m_fd.Get(), POLLPRI, 0};
    }
    static bool Changed(short revents) noexcept { return (revents & (POLLPRI | POLLERR)) != 0; }
    bool IsOpen() const noexcept { return m_fd.IsValid(); }

    // What one wait on a queue of events beside the mount table saw.
    struct CWaited {
        DWORD result;        // WAIT_OBJECT_0 when either is ready, WAIT_TIMEOUT, WAIT_FAILED
        bool events;         // the queue has events to read
        bool mountsChanged;  // the mount table tells of a change
    };
    // Waits up to milliseconds (INFINITE: without end) for events on fd or a change of the mount
    // table. WAIT_FAILED, with the last error set, when the wait failed; a wait a signal cut short
    // is a time-out, and the caller waits again.
    CWaited WaitBeside(int fd, DWORD milliseconds) const;

private:
    kelvane::posix::CUniqueFd m_fd;
};

}  // namespace kelvane::linux_notify
