#include "platform/thread.h"

#include <pthread.h>

#include <chrono>
#include <thread>

DWORD CThreadHandle::Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (milliseconds == INFINITE) {
        m_ended.wait(guard, [this] { return m_bEnded; });
        return WAIT_OBJECT_0;
    }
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
        std::lock_guard<std::mutex> guard(m_lock);
        m_bEnded = true;
        m_nExitCode = exitCode;
    }
    m_ended.notify_all();
}

UINT CThreadHandle::GetExitCode() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nExitCode;
}

namespace {

struct CThreadStart {
    AFX_THREADPROC proc;
    LPVOID param;
    std::shared_ptr<CThreadHandle> handle;
};

void* RunThread(void* raw) {
    std::unique_ptr<CThreadStart> start(static_cast<CThreadStart*>(raw));
    const UINT exitCode = start->proc(start->param);
    start->handle->MarkEnded(exitCode);
    return nullptr;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int /*nPriority*/, UINT nStackSize,
                           DWORD /*dwCreateFlags*/, void* /*lpSecurityAttrs*/) {
    auto start = std::make_unique<CThreadStart>(
        CThreadStart{proc, param, std::make_shared<CThreadHandle>()});
    auto thread = std::make_unique<CWinThread>();
    thread->m_hThread = start->handle;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (nStackSize != 0) {
        pthread_attr_setstacksize(&attributes, nStackSize);
    }
    pthread_t id;
    const int failed = pthread_create(&id, &attributes, RunThread, start.get());
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        return nullptr;
    }
    start.release();  // the thread owns it now
    return thread.release();
}

DWORD WaitForSingleObject(const std::shared_ptr<CThreadHandle>& handle, DWORD milliseconds) {
    return handle ? handle->Wait(milliseconds) : WAIT_FAILED;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
