// Worker threads: starting one with a parameter, waiting for its end with a time-out, pausing.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win_types.h"

using AFX_THREADPROC = UINT (*)(LPVOID);
#ifndef _WIN32
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
#endif

// Signalled once a thread's function has returned. Shared by the thread and by all who wait for
// it, so it stays valid however long either side lives.
class CThreadHandle {
public:
    // WAIT_OBJECT_0 once the thread has ended, WAIT_TIMEOUT if it has not within the time.
    DWORD Wait(DWORD milliseconds);
    BOOL HasEnded();
    void MarkEnded(UINT exitCode);
    UINT GetExitCode();

private:
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_bEnded = false;
    UINT m_nExitCode = 0;
};

// A started thread. It runs detached; whoever got it from AfxBeginThread deletes it when done
// (deleting it neither stops nor waits for the thread).
class CWinThread {
public:
    std::shared_ptr<CThreadHandle> m_hThread;
};

// Starts proc(param) on a new thread at once. Returns null when no thread could be made. A
// stack size of 0 takes the system's default.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0, void* lpSecurityAttrs = nullptr);

DWORD WaitForSingleObject(const std::shared_ptr<CThreadHandle>& handle, DWORD milliseconds);

#ifndef _WIN32
// On Windows, the system's own.
void Sleep(DWORD milliseconds);
#endif
