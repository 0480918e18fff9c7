// Stop requests on Linux: SIGINT and SIGTERM are blocked in every thread and read from a
// signalfd; the program's own request is an eventfd. Wait polls both. A stop signal that was
// ignored when the program started (a shell's background job ignores SIGINT) is left ignored.
#include "platform/stop_request.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/last_error.h"
#include "platform/posix/unique_fd.h"

using kelvane::posix::CUniqueFd;

struct CStopRequest::Impl {
    CUniqueFd signals;  // readable when SIGINT or SIGTERM is pending
    CUniqueFd wake;     // readable once Request was called
};

CStopRequest::CStopRequest() : m_pImpl(std::make_unique<Impl>()) {}

CStopRequest::~CStopRequest() = default;

BOOL CStopRequest::Open() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int stopSignal : {SIGINT, SIGTERM}) {
        // Blocked, an ignored signal would no longer be discarded but wait for the signalfd:
        // whoever started us with it ignored asked not to be stopped by it.
        struct sigaction current {};
        if (sigaction(stopSignal, nullptr, &current) != 0) {
            SetLastError(DWORD(errno));
            return FALSE;
        }
        if (current.sa_handler != SIG_IGN) {
            sigaddset(&stopSignals, stopSignal);
        }
    }
    // Blocked, a signal waits for the signalfd instead of ending the process; threads started
    // afterwards inherit the mask, so none of them can be picked to take it the default way.
    const int blocked = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (blocked != 0) {
        SetLastError(DWORD(blocked));
        return FALSE;
    }
    CUniqueFd signals(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    CUniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals.IsValid() || !wake.IsValid()) {
        SetLastError(DWORD(errno));
        return FALSE;
    }
    m_pImpl->signals = std::move(signals);
    m_pImpl->wake = std::move(wake);
    return TRUE;
}

CStopReason CStopRequest::Wait() {
    if (!m_pImpl->signals.IsValid()) {
        SetLastError(EBADF);
        return CStopReason::Failed;
    }
    struct pollfd events[2] = {{m_pImpl->signals.Get(), POLLIN, 0},
                               {m_pImpl->wake.Get(), POLLIN, 0}};
    for (;;) {
        if (poll(events, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(DWORD(errno));
            return CStopReason::Failed;
        }
        // The user's request wins when both are there: it is the one to answer with a clean end.
        if ((events[0].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            [[maybe_unused]] const ssize_t got = read(events[0].fd, &info, sizeof info);
            return CStopReason::User;
        }
        if ((events[1].revents & POLLIN) != 0) {
            return CStopReason::Program;
        }
    }
}

void CStopRequest::Request() noexcept {
    if (m_pImpl->wake.IsValid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_pImpl->wake.Get(), &one, sizeof one);
    }
}
