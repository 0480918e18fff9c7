// Starting a worker thread on Windows: _beginthreadex, so the C run-time is set up for it. The
// system's handle is closed at once; waiting goes through the shared "ended" handle.
#include <process.h>

#include <memory>

#include "platform/thread.h"

namespace {

struct CThreadStart {
    AFX_THREADPROC proc;
    LPVOID param;
    std::shared_ptr<CThreadHandle> handle;
};

unsigned __stdcall RunThread(void* raw) {
    std::unique_ptr<CThreadStart> start(static_cast<CThreadStart*>(raw));
    UINT exitCode = 0;
    try {
        exitCode = start->proc(start->param);
    } catch (...) {
        // Left to escape, it would end the process at once. It ends the thread instead, with
        // 0 (a failed thread's code), and whoever waits for the thread still learns it ended.
    }
    start->handle->MarkEnded(exitCode);
    return exitCode;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int nPriority, UINT nStackSize,
                           DWORD /*dwCreateFlags*/, void* /*lpSecurityAttrs*/) {
    auto start = std::make_unique<CThreadStart>(
        CThreadStart{proc, param, std::make_shared<CThreadHandle>()});
    auto thread = std::make_unique<CWinThread>();
    thread->m_hThread = start->handle;

    const std::uintptr_t handle =
        ::_beginthreadex(nullptr, nStackSize, RunThread, start.get(), CREATE_SUSPENDED, nullptr);
    if (handle == 0) {
        return nullptr;
    }
    start.release();  // the thread owns it now
    const auto system = reinterpret_cast<HANDLE>(handle);
    if (nPriority != THREAD_PRIORITY_NORMAL) {
        ::SetThreadPriority(system, nPriority);
    }
    ::ResumeThread(system);
    ::CloseHandle(system);
    return thread.release();
}
