/*
 * Keeps one inotify descriptor, puts watches on folders through it and drains its events. Open has
 * to succeed first, since the other calls use the descriptor it stores. Long paths and folders
 * already open are watched through their /proc/self/fd entry, which stays short at any depth.
 */
#include "platform/linux/inotify_queue.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"
#include "platform/linux/directory_io.h"
#include "platform/linux/event_queue.h"
#include "platform/linux/limit_text.h"
#include "platform/linux/system_calls.h"
#include "platform/posix/retry.h"

namespace kelvane::linux_notify {

using kelvane::posix::CUniqueFd;
using kelvane::posix::OpenDirectory;
using kelvane::posix::RetryOnSignal;

bool CInotifyQueue::Open(bool* limitReached) {
    // Non-blocking, so that ReadAll ends with EAGAIN on an empty queue instead of waiting.
    m_fd.Reset(SystemCalls().inotifyInit1.load()(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_fd.IsValid()) {
        *limitReached = SetInstanceError(errno);
        return false;
    }
    return true;
}

int CInotifyQueue::AddWatch(const std::string& path, std::uint32_t mask, bool followLinks) const {
    const std::uint32_t flags = mask | (followLinks ? 0u : std::uint32_t(IN_DONT_FOLLOW));
    if (path.size() < PATH_MAX) {
        return SystemCalls().inotifyAddWatch.load()(m_fd.Get(), path.c_str(), flags);
    }
    const CUniqueFd dir = OpenDirectory(path, O_PATH | (followLinks ? 0 : O_NOFOLLOW));
    if (!dir.IsValid()) {
        return -1;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(dir.Get());
    // The /proc entry is itself a link: with IN_DONT_FOLLOW kept, the watch would miss the folder.
    // O_NOFOLLOW above has already dealt with a link at the path's end. The watch outlives dir,
    // which closes on return.
    return SystemCalls().inotifyAddWatch.load()(m_fd.Get(), byDescriptor.c_str(),
                                                flags & ~IN_DONT_FOLLOW);
}

int CInotifyQueue::AddWatchOnOpenFolder(int descriptor, std::uint32_t mask) const {
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
    return SystemCalls().inotifyAddWatch.load()(m_fd.Get(), byDescriptor.c_str(), mask);
}

void CInotifyQueue::RemoveWatch(int wd) const {
    ::inotify_rm_watch(m_fd.Get(), wd);
}

bool CInotifyQueue::ReadAll(const std::function<void(const struct inotify_event&)>& onEvent) const {
    alignas(struct inotify_event) char buffer[64 * 1024];
    return ReadQueueUntilEmpty(m_fd.Get(), buffer, sizeof buffer, [&](std::size_t got) {
        for (std::size_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // Records vary in length: len counts the name with its NUL padding, so a 16-byte
            // header with len 16 moves offset by 32. The event lies in buffer and is valid only
            // during onEvent.
            offset += sizeof(struct inotify_event) + event->len;
            onEvent(*event);
        }
    });
}

}  // namespace kelvane::linux_notify
