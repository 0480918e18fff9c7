// The system calls the Linux notification backends make, behind one table, so that tests can
// make any of them fail (a full queue, an interrupted read, a refused mark) without privileges
// or resource tricks. Each entry is the system's own call unless a test replaced it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelvane::linux_notify {

struct CSystemCalls {
    std::atomic<ssize_t (*)(int fd, void* buffer, std::size_t size)> read;
    std::atomic<int (*)(struct pollfd* fds, nfds_t count, int timeout)> poll;
    std::atomic<int (*)(int flags)> inotifyInit1;
    std::atomic<int (*)(int fd, const char* path, std::uint32_t mask)> inotifyAddWatch;
    std::atomic<int (*)(unsigned flags, unsigned eventFlags)> fanotifyInit;
    std::atomic<int (*)(int fd, unsigned flags, std::uint64_t mask, int dirFd, const char* path)>
        fanotifyMark;
};

// The table every backend calls through.
CSystemCalls& SystemCalls() noexcept;
// Puts the system's own calls back in every entry.
void RestoreSystemCalls() noexcept;

}  // namespace kelvane::linux_notify
