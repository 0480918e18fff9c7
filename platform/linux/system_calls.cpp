/*
 * Forwards each notification call to the system through a plain function and keeps those functions
 * in one table, shared by the whole process and handed out by reference.
 */
#include "platform/linux/system_calls.h"

#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kelvane::linux_notify {

namespace {

ssize_t Read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
int Poll(struct pollfd* fds, nfds_t count, int timeout) {
    return ::poll(fds, count, timeout);
}
int InotifyInit1(int flags) {
    return ::inotify_init1(flags);
}
int InotifyAddWatch(int fd, const char* path, std::uint32_t mask) {
    return ::inotify_add_watch(fd, path, mask);
}
int FanotifyInit(unsigned flags, unsigned eventFlags) {
    return ::fanotify_init(flags, eventFlags);
}
int FanotifyMark(int fd, unsigned flags, std::uint64_t mask, int dirFd, const char* path) {
    return ::fanotify_mark(fd, flags, mask, dirFd, path);
}

// The initializers follow the order of the fields in CSystemCalls.
CSystemCalls g_calls{{Read},         {Poll},        {InotifyInit1}, {InotifyAddWatch},
                     {FanotifyInit}, {FanotifyMark}};

}  // namespace

CSystemCalls& SystemCalls() noexcept {
    return g_calls;
}

// Each store is atomic by itself, but not the six together: a thread making calls meanwhile can
// meet some entries restored and others still replaced.
void RestoreSystemCalls() noexcept {
    g_calls.read = Read;
    g_calls.poll = Poll;
    g_calls.inotifyInit1 = InotifyInit1;
    g_calls.inotifyAddWatch = InotifyAddWatch;
    g_calls.fanotifyInit = FanotifyInit;
    g_calls.fanotifyMark = FanotifyMark;
}

}  // namespace kelvane::linux_notify
