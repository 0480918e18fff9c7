// What a watcher and its worker share. The worker holds its own reference, so the session lives
// as long as the worker needs it, even when the watcher is destroyed first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cstring.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info.h"
#include "snapshot/file_dir_info_list.h"
#include "watcher/dir_watcher.h"

struct CWatchSession {
    CWatchSession(CDirWatcher* owner, DirChangeCallback callback, void* userData,
                  DirChangesCallback changesCallback = nullptr,
                  DirNoticeCallback noticeCallback = nullptr)
        : pOwner(owner),
          pfnCallback(callback),
          pUserData(userData),
          pfnChangesCallback(changesCallback),
          pfnNoticeCallback(noticeCallback) {}

    // Cleared by Stop (RequestStop); this worker must end and report nothing more.
    std::atomic<bool> bRunning{true};
    std::mutex pauseLock;
    std::condition_variable stopRequested;  // also tells that reports are over
    bool bReportsOver = false;              // guarded by pauseLock

    // Guards the owner pointer and the count of handler calls under way. Never held across a
    // handler call: a handler may block (a console writing to a pipe nobody reads), and Stop
    // must still be able to give up on the worker after its 2,000 ms.
    std::mutex ownerLock;
    CDirWatcher* pOwner;  // guarded by ownerLock; null once the owner has let go
    // Handler calls begun and not yet returned, and the thread making them; ReleaseOwner waits
    // on callsDone until the count is back to 0.
    int nCallsInFlight = 0;         // guarded by ownerLock
    std::thread::id callingThread;  // guarded by ownerLock
    std::condition_variable callsDone;

    const DirChangeCallback pfnCallback;
    void* const pUserData;
    // When set, the loop reports every change of a pass through ReportChanges instead of one
    // change through Report.
    const DirChangesCallback pfnChangesCallback;
    const DirNoticeCallback pfnNoticeCallback;
    // What each scan keeps; set before the worker starts and only read afterwards.
    CScanFilter scanFilter;
    bool bAllFiles = false;
    // How the worker looks (CDirWatcher::m_bRelist and the rest); set before it starts.
    bool bRelist = false;
    bool bFullLooks = false;
    int nSettleMs = -1;
    DWORD dwVerifyMs = 0;

    // How many times the worker has begun to wait for a signal: once it is past the first, the
    // tree is watched and the snapshot to compare with has been taken.
    std::atomic<unsigned> nWaits{0};
    // How many records the first snapshot held; set before nWaits first moves on.
    std::atomic<unsigned> nFirstRecords{0};
    // How many folders the worker's scans have opened, all scans counted.
    std::atomic<unsigned> nFoldersOpened{0};
    // How many queue overflows the worker's change notification had read when it last began
    // to wait.
    std::atomic<unsigned> nOverflows{0};
    // With re-lists: the looks of the whole tree and the re-lists taken, and the changes that
    // verify looks found unsignalled.
    std::atomic<unsigned> nFullLooks{0};
    std::atomic<unsigned> nRelists{0};
    std::atomic<unsigned> nMissed{0};

    bool IsRunning() const { return bRunning.load(); }

    // Stop's request: the flag, and a wake-up for a worker in its pause.
    void RequestStop() {
        {
            std::lock_guard<std::mutex> guard(pauseLock);
            bRunning = false;
        }
        stopRequested.notify_all();
    }

    // The worker calls no handler and reaches no owner any more: what is left of it is freeing
    // what it used. Stop waits for this, not for that.
    void EndReports() {
        {
            std::lock_guard<std::mutex> guard(pauseLock);
            bReportsOver = true;
        }
        stopRequested.notify_all();
    }
    // Whether the worker was done reporting within ms.
    bool WaitForReportsOver(DWORD ms) {
        std::unique_lock<std::mutex> guard(pauseLock);
        return stopRequested.wait_for(guard, std::chrono::milliseconds(ms),
                                      [this] { return bReportsOver; });
    }

    // Whether the calling thread is inside a handler call of this session (a handler that
    // destroys its own watcher).
    bool IsCallingThread() {
        std::lock_guard<std::mutex> guard(ownerLock);
        return nCallsInFlight != 0 && callingThread == std::this_thread::get_id();
    }

    // Pauses for ms, or less when Stop asks the worker to end meanwhile.
    void Pause(DWORD ms) {
        std::unique_lock<std::mutex> guard(pauseLock);
        stopRequested.wait_for(guard, std::chrono::milliseconds(ms),
                               [this] { return !IsRunning(); });
    }

    // The owner's folder, or false when the owner has let go.
    bool ReadDirectory(CString* folder) {
        std::lock_guard<std::mutex> guard(ownerLock);
        if (pOwner == nullptr) {
            return false;
        }
        *folder = pOwner->GetDirectory();
        return true;
    }

    // Hands a change to the handler (or the owner's OnChange) and returns its result; a stopped
    // or released session reports nothing and answers 1, which ends the worker.
    int Report(const CFileDirInfo& info, int kind) {
        CDirWatcher* owner = nullptr;
        if (!BeginCall(&owner)) {
            return 1;
        }
        const CCallInFlight call(*this);
        return pfnCallback != nullptr ? pfnCallback(info, kind, pUserData)
                                      : owner->OnChange(info, kind);
    }

    // Hands every change of a pass to the owner's changes handler, as Report does with one.
    int ReportChanges(const std::vector<CFileDirChange>& changes) {
        CDirWatcher* owner = nullptr;
        if (pfnChangesCallback == nullptr || !BeginCall(&owner)) {
            return 1;
        }
        const CCallInFlight call(*this);
        return pfnChangesCallback(changes, pUserData);
    }

    // Hands a notice to the owner's notice handler, if it has one and has not let go.
    void Notify(const CDirNotice& notice) {
        CDirWatcher* owner = nullptr;
        if (pfnNoticeCallback == nullptr || !BeginCall(&owner)) {
            return;
        }
        const CCallInFlight call(*this);
        pfnNoticeCallback(notice, pUserData);
    }

    // The owner lets go: from now on the worker reaches it no more. Returns once no handler call
    // is under way, so that neither the watcher nor what its handler uses is still in use when
    // it goes away; after it no call begins. Called on the thread making the call (a handler
    // that destroys its own watcher), it cannot wait for that call, and does not.
    void ReleaseOwner() {
        std::unique_lock<std::mutex> guard(ownerLock);
        pOwner = nullptr;
        if (nCallsInFlight != 0 && callingThread == std::this_thread::get_id()) {
            return;
        }
        callsDone.wait(guard, [this] { return nCallsInFlight == 0; });
    }

private:
    // Counts a call in, unless the session is stopped or released.
    bool BeginCall(CDirWatcher** owner) {
        std::lock_guard<std::mutex> guard(ownerLock);
        if (pOwner == nullptr || !IsRunning()) {
            return false;
        }
        *owner = pOwner;
        ++nCallsInFlight;
        callingThread = std::this_thread::get_id();
        return true;
    }

    // Counts a call out however the handler leaves, with an exception too.
    class CCallInFlight {
    public:
        explicit CCallInFlight(CWatchSession& session) : m_session(session) {}
        CCallInFlight(const CCallInFlight&) = delete;
        CCallInFlight& operator=(const CCallInFlight&) = delete;
        ~CCallInFlight() {
            std::lock_guard<std::mutex> guard(m_session.ownerLock);
            if (--m_session.nCallsInFlight == 0) {
                m_session.callsDone.notify_all();
            }
        }

    private:
        CWatchSession& m_session;
    };
};
