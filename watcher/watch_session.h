// What a watcher and its worker share. The worker holds its own reference, so the session lives
// as long as the worker needs it, even when the watcher is destroyed first.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cstring.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info.h"
#include "watcher/dir_watcher.h"

struct CWatchSession {
    CWatchSession(CDirWatcher* owner, DirChangeCallback callback, void* userData,
                  DirChangesCallback changesCallback = nullptr)
        : pOwner(owner),
          pfnCallback(callback),
          pUserData(userData),
          pfnChangesCallback(changesCallback) {}

    // Cleared by Stop; this worker must end and report nothing more.
    std::atomic<bool> bRunning{true};

    // Guards the owner pointer. Never held across a handler call: a handler may block (a console
    // writing to a pipe nobody reads), and the owner must still be able to let go of the worker
    // at once.
    std::mutex ownerLock;
    CDirWatcher* pOwner;  // guarded by ownerLock; null once the owner has let go

    const DirChangeCallback pfnCallback;
    void* const pUserData;
    // When set, the loop reports every change of a pass through ReportChanges instead of one
    // change through Report.
    const DirChangesCallback pfnChangesCallback;

    // How many times the worker has begun to wait for a signal: once it is past the first, the
    // tree is watched and the snapshot to compare with has been taken.
    std::atomic<unsigned> nWaits{0};

    bool IsRunning() const { return bRunning.load(); }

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
        {
            std::lock_guard<std::mutex> guard(ownerLock);
            if (pOwner == nullptr || !IsRunning()) {
                return 1;
            }
            owner = pOwner;
        }
        return pfnCallback != nullptr ? pfnCallback(info, kind, pUserData)
                                      : owner->OnChange(info, kind);
    }

    // Hands every change of a pass to the owner's changes handler, as Report does with one.
    int ReportChanges(const std::vector<CFileDirChange>& changes) {
        {
            std::lock_guard<std::mutex> guard(ownerLock);
            if (pOwner == nullptr || !IsRunning() || pfnChangesCallback == nullptr) {
                return 1;
            }
        }
        return pfnChangesCallback(changes, pUserData);
    }

    // The owner lets go: from now on the worker reaches it no more. A handler call under way is
    // not waited for: Stop has given it 2,000 ms already.
    void ReleaseOwner() {
        std::lock_guard<std::mutex> guard(ownerLock);
        pOwner = nullptr;
    }
};
