// Stop requests on Windows: Ctrl+C, Ctrl+Break and closing the console window come through
// SetConsoleCtrlHandler, on a thread the system makes for them; the handler sets an event that
// Wait waits on beside the program's own.
#include "platform/stop_request.h"

#include <atomic>

namespace {

// Made once and never closed: the handler stays installed for the process's life, and may run
// while any CStopRequest comes or goes.
std::atomic<HANDLE> g_userStop{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (const HANDLE stop = g_userStop.load()) {
                ::SetEvent(stop);
            }
            return TRUE;
        case CTRL_CLOSE_EVENT:
            // The process ends as soon as this returns: give the program the few seconds the
            // system allows to stop its worker; its own exit ends this wait.
            if (const HANDLE stop = g_userStop.load()) {
                ::SetEvent(stop);
                ::Sleep(4000);
            }
            return TRUE;
        default:
            return FALSE;  // logoff and shutdown: the system's way
    }
}

}  // namespace

struct CStopRequest::Impl {
    HANDLE program = nullptr;  // set once Request was called

    ~Impl() {
        if (program != nullptr) {
            ::CloseHandle(program);
        }
    }
};

CStopRequest::CStopRequest() : m_pImpl(std::make_unique<Impl>()) {}

CStopRequest::~CStopRequest() = default;

BOOL CStopRequest::Open() {
    if (g_userStop.load() == nullptr) {
        const HANDLE fresh = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (fresh == nullptr) {
            return FALSE;
        }
        HANDLE expected = nullptr;
        if (!g_userStop.compare_exchange_strong(expected, fresh)) {
            ::CloseHandle(fresh);
        }
    }
    if (m_pImpl->program == nullptr) {
        m_pImpl->program = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_pImpl->program == nullptr) {
            return FALSE;
        }
    }
    return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CStopReason CStopRequest::Wait() {
    const HANDLE user = g_userStop.load();
    if (user == nullptr || m_pImpl->program == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return CStopReason::Failed;
    }
    // The user's request comes first when both are set: WaitForMultipleObjects names the lowest.
    const HANDLE events[2] = {user, m_pImpl->program};
    switch (::WaitForMultipleObjects(2, events, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return CStopReason::User;
        case WAIT_OBJECT_0 + 1:
            return CStopReason::Program;
        default:
            return CStopReason::Failed;
    }
}

void CStopRequest::Request() noexcept {
    if (m_pImpl->program != nullptr) {
        ::SetEvent(m_pImpl->program);
    }
}
