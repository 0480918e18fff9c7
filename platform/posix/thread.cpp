// Starting a worker thread on POSIX threads: detached, with the stack size asked for.
#include <pthread.h>

#include <memory>

#include "platform/thread.h"

namespace {

struct CThreadStart {
    AFX_THREADPROC proc;
    LPVOID param;
    std::shared_ptr<CThreadHandle> handle;
};

void* RunThread(void* raw) {
    std::unique_ptr<CThreadStart> start(static_cast<CThreadStart*>(raw));
    UINT exitCode = 0;
    try {
        exitCode = start->proc(start->param);
    } catch (...) {
        // Left to escape, it would end the process at once. It ends the thread instead, with
        // 0 (a failed thread's code), and whoever waits for the thread still learns it ended.
    }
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
