// The mount table, which tells of mounts and unmounts (inside a watched tree too) by becoming
// exceptional when polled; inotify says nothing of a mount over a watched folder.
#pragma once

#include <poll.h>

#include "platform/posix/unique_fd.h"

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

private:
    kelvane::posix::CUniqueFd m_fd;
};

}  // namespace kelvane::linux_notify
