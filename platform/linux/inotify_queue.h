// One inotify descriptor and the one loop that reads its queue.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/posix/unique_fd.h"

namespace kelvane::linux_notify {

class CInotifyQueue {
public:
    // False, with the last error set, when none can be had; *limitReached tells whether that is
    // the limit on instances (explained in the error's text).
    bool Open(bool* limitReached);
    int Descriptor() const noexcept { return m_fd.Get(); }

    // A watch on the folder at path with mask, or -1 with errno set. Links are followed only
    // when followLinks is set. A path too long to name is watched through a descriptor opened
    // piece by piece.
    int AddWatch(const std::string& path, std::uint32_t mask, bool followLinks) const;
    // A watch on the folder open at descriptor: the folder itself, whatever its path names now,
    // and found without walking that path (a deep tree's watches would cost depth squared).
    // -1 with errno set, as when /proc is not there.
    int AddWatchOnOpenFolder(int descriptor, std::uint32_t mask) const;
    void RemoveWatch(int wd) const;

    // Reads every event queued, without waiting, and hands each to onEvent; false, with the last
    // error set, when reading failed.
    bool ReadAll(const std::function<void(const struct inotify_event&)>& onEvent) const;

private:
    kelvane::posix::CUniqueFd m_fd;
};

}  // namespace kelvane::linux_notify
