// The thread facilities every system shares: the "ended" handle, waiting on it, pausing.
#include "platform/thread.h"

#include <chrono>
#include <thread>

DWORD CThreadHandle::Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (milliseconds == INFINITE) {
        // The flag is tested before sleeping and after every wake-up, so an end marked earlier is
        // not missed and a spurious wake-up does not count.
        m_ended.wait(guard, [this] { return m_bEnded; });
        return WAIT_OBJECT_0;
    }
    // With 0 milliseconds this only polls the flag.
    return m_ended.wait_for(guard, std::chrono::milliseconds(milliseconds),
                            [this] { return m_bEnded; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

BOOL CThreadHandle::HasEnded() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bEnded ? TRUE : FALSE;
}

void CThreadHandle::MarkEnded(UINT exitCode) {
    {
        // Both fields change under one lock, so whoever sees the end also reads the final code.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bEnded = true;
        m_nExitCode = exitCode;
    }
    m_ended.notify_all();
}

// Does not wait: the result is 0 until MarkEnded has run.
UINT CThreadHandle::GetExitCode() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nExitCode;
}

// A null handle fails at once, even with INFINITE.
DWORD WaitForSingleObject(const std::shared_ptr<CThreadHandle>& handle, DWORD milliseconds) {
    return handle ? handle->Wait(milliseconds) : WAIT_FAILED;
}

#ifndef _WIN32
void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
#endif
