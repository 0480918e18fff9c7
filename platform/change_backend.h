// What sits behind CChangeNotification on each system: a backend that only arms, waits and
// drains, and says what it can do by itself. The polling clock, the root check and the count of
// overflows are the front's (platform/change_notification.h).
#pragma once

#include <memory>
#include <vector>

#include "platform/change_notification.h"
#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "platform/win_types.h"

// What a backend read from the system since it was last asked.
struct CBackendNews {
    bool bSignalled = false;  // something that counts was told
    bool bAnything = false;   // it named no folder, or something may have gone untold
    bool bRootGone = false;   // the watched folder itself was deleted, moved or unmounted
    unsigned nOverflows = 0;  // queue overflows read
    std::vector<CFolderIdentity> folders;  // where changes were named; may repeat
};

// The watches a per-folder backend takes from the caller's scan.
class CFolderWatchSet {
public:
    // A folder the scan has just opened; may be called from several threads at once.
    virtual void WatchListedFolder(const CListedFolder& folder) = 0;
    enum class CReconciled { kDone, kLimitReached, kFailed };
    // Every folder one scan listed. kLimitReached, with the last error set (the limit
    // explained), when the system would give no more watches and the front should poll
    // instead; kFailed, with the last error set, when the system could not be read or a limit
    // was reached by a backend asked for by name.
    virtual CReconciled Reconcile(const CListedFolders& folders) = 0;
    // After a look that listed only part of the tree: the folders it listed for the first time
    // (each fed already, unless the scan that listed them fed none) and those no longer in it.
    // Answers as Reconcile does.
    virtual CReconciled Update(const CListedFolders& added,
                               const std::vector<CFolderIdentity>& gone) = 0;
    virtual int GetWatchCount() const noexcept = 0;

protected:
    ~CFolderWatchSet() = default;
};

class CChangeBackend {
public:
    virtual ~CChangeBackend() = default;

    virtual CNotifyReach GetReach() const noexcept = 0;
    // The backend's watch set when its reach is kPerFolder, null otherwise.
    virtual CFolderWatchSet* GetFolderWatches() noexcept = 0;

    // Waits at most milliseconds for the system to signal: WAIT_OBJECT_0, WAIT_TIMEOUT, or
    // WAIT_FAILED with the last error set.
    virtual DWORD Wait(DWORD milliseconds) = 0;
    // Adds to *news what the system has told so far, without waiting and without re-arming;
    // false, with the last error set, when it could not be read.
    virtual bool Collect(CBackendNews* news) = 0;
    // Reads what is left and arms for the next change; false, with the last error set, on
    // failure.
    virtual bool Rearm(CBackendNews* news) = 0;
    // Once signalled and collected, lets the system tell of what comes next while the front
    // keeps what it was told (a signal that stays on until re-armed is turned off; a queue needs
    // nothing). False, with the last error set, on failure.
    virtual bool ArmForMore() { return true; }

    // Whether some of the tree is on a file system that does not tell of changes made
    // elsewhere, so that the front should look on its polling clock.
    virtual bool WantsPolling() const = 0;
};

// Why the system's own notification cannot serve a tree, which is then polled: the code and a
// text that names the limit reached, its value and how to raise it.
struct CPollingReason {
    DWORD code = 0;
    CString text;
};

// This system's backend on folder, whose identity the front has read; null, with the last
// error set, when it cannot watch it. When the system's notification cannot serve because one
// of its limits is reached, the polling backend, and *reason says why.
std::unique_ptr<CChangeBackend> OpenChangeBackend(const CString& folder,
                                                  const CFolderIdentity& identity, DWORD filter,
                                                  CPollingReason* reason);

// What watches a tree whose backend reached a limit of the system while watching: another
// backend without that limit where the process may use one, the polling backend otherwise.
// Handed the folders the last scan listed.
std::unique_ptr<CChangeBackend> OpenFallbackBackend(const CString& folder,
                                                    const CFolderIdentity& identity, DWORD filter,
                                                    const CListedFolders& folders);

// The backend that sees nothing: only the front's polling clock signals (platform/
// poll_backend.cpp, the same everywhere).
std::unique_ptr<CChangeBackend> OpenPollingBackend();
