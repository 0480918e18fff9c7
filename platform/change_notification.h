// A change notification on a folder tree: it becomes signalled when something matching its filter
// changes anywhere in the tree, can be waited on with a time-out, and is re-armed after each
// signal. It says "something changed" and, where the system tells, in which folders; what changed
// is for the caller to find out by looking.
//
// This front owns what every system shares (the polling clock, the root check, the guards of a
// notification that is not open, the count of overflows); behind it a backend of the system only
// arms, waits and drains (platform/change_backend.h).
#pragma once

#include <chrono>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "platform/win_types.h"

#ifndef _WIN32
inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x01;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x02;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x04;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x08;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
#endif
static_assert(FILE_NOTIFY_CHANGE_FILE_NAME == 0x01 && FILE_NOTIFY_CHANGE_DIR_NAME == 0x02 &&
              FILE_NOTIFY_CHANGE_ATTRIBUTES == 0x04 && FILE_NOTIFY_CHANGE_SIZE == 0x08 &&
              FILE_NOTIFY_CHANGE_LAST_WRITE == 0x10);

// What a backend can do by itself.
enum class CNotifyReach {
    kWholeTree,  // one arming covers the whole tree (Windows, a file-system mark)
    kPerFolder,  // it needs one watch per folder, which the caller's scan feeds it (inotify)
    kNothing,    // it sees nothing: only the polling clock signals
};

// What the signals since the last re-arm told: the folders in which something changed, as the
// scan's folder identities (the folder an entry is listed in, never the entry itself), or that
// anything may have changed anywhere (a queue overflow, a mount or unmount, a poll tick, a
// system that names no folder).
struct CChangeWake {
    bool bAnything = false;
    std::vector<CFolderIdentity> folders;  // each once, in the order first named; empty when
                                           // bAnything
};

class CChangeBackend;
struct CBackendNews;

class CChangeNotification {
public:
    CChangeNotification();
    CChangeNotification(CChangeNotification&&) noexcept;
    CChangeNotification& operator=(CChangeNotification&&) noexcept;
    CChangeNotification(const CChangeNotification&) = delete;
    CChangeNotification& operator=(const CChangeNotification&) = delete;
    ~CChangeNotification();

    // Starts watching folder and everything below it. A backend that needs one watch per folder
    // watches only folder itself until the caller's scan feeds it the others (WatchListedFolder,
    // Reconcile), so the tree is walked once, by the scan. FALSE, with the last error set, when
    // the folder does not exist, is not a folder or cannot be watched.
    BOOL Open(const CString& folder, DWORD filter);
    BOOL IsOpen() const noexcept;
    // What the backend in use can do (kNothing when not open).
    CNotifyReach GetReach() const noexcept;

    // For the caller's scan: a folder it has just opened, before it reads its entries, so that
    // nothing done in it afterwards goes unseen. Only a per-folder backend takes it; may be
    // called from several threads at once. A watch limit it hits is reported by Reconcile.
    void WatchListedFolder(const CListedFolder& folder);

    // Given every folder one scan listed, a per-folder backend watches those not watched yet
    // (made readable, mounted, or missed) and drops the watches of the others (gone, moved out
    // of the tree, covered by a mount). When the system would give no more watches, the tree is
    // polled from then on instead (GetPollingReason says why). FALSE, with the last error set,
    // only when the system could not be read. TRUE at once for the other backends.
    BOOL Reconcile(const CListedFolders& folders);

    // After a look that re-listed only some folders: those it listed for the first time (fed
    // already as it opened them) and those no longer in the tree, whose watches go. FALSE, with
    // the last error set, only when the system could not be read. *fullLook is set when the
    // system would give no more watches: a full look, whose Reconcile turns to polling or to
    // another backend, must follow.
    BOOL UpdateWatches(const CListedFolders& added, const std::vector<CFolderIdentity>& gone,
                       bool* fullLook);

    // When the system's own notification cannot serve this tree (one of its limits reached,
    // at the start or later), the tree is polled instead, every GetPollIntervalMs; this says
    // why: the system's code, and a text that names the limit, its value and how to raise it.
    // Code 0 and no text otherwise.
    DWORD GetPollingReasonCode() const noexcept { return m_pollingReason.code; }
    const CString& GetPollingReason() const noexcept { return m_pollingReason.text; }

    // What the watched folder is (zero when not open): a scan whose top folder is another one
    // did not list the watched folder.
    CFolderIdentity GetRootIdentity() const noexcept;

    // WAIT_OBJECT_0 when a change is waiting, WAIT_TIMEOUT when none came within the time,
    // WAIT_FAILED, with the last error set, when it could not be waited on. It stays signalled
    // until re-armed.
    DWORD Wait(DWORD milliseconds);

    // What the signals since the last re-arm named (GetWake().bAnything after a poll tick).
    const CChangeWake& GetWake() const noexcept { return m_wake; }

    // Once signalled: waits at most milliseconds for more to be told. WAIT_OBJECT_0 as soon as
    // something that counts has come (it is added to GetWake), WAIT_TIMEOUT when nothing did,
    // WAIT_FAILED with the last error set. For letting a burst settle before a look.
    DWORD WaitForMore(DWORD milliseconds);

    // Polling, for file systems that never signal changes made elsewhere (network shares, FUSE
    // and the like, told by their type) and for a backend that sees nothing: with intervalMs
    // above 0, Wait also signals once that long has passed since the last re-arm, while the
    // backend asks for it, or always when always is set. 0 turns it off, which is how a
    // notification opens; a backend that sees nothing then polls every kDefaultPollMs.
    void SetPolling(DWORD intervalMs, BOOL always);
    // Whether Wait signals on the polling interval now, and that interval.
    BOOL IsPolling() const;
    DWORD GetPollIntervalMs() const noexcept {
        return m_dwPollMs != 0 ? m_dwPollMs : kDefaultPollMs;
    }
    static constexpr DWORD kDefaultPollMs = 2000;

    // Whether the watched folder's path still names the folder being watched. A rename of a
    // folder above it, a link re-pointed or a mount over it make the path name another folder
    // without any change being signalled. FALSE, with the last error set (the root-replaced
    // code when the path names another folder), when not. Cheap enough for every wait slice.
    BOOL CheckRoot();

    // Forgets the changes seen so far and watches for the next one. FALSE, with the last error
    // set, when the watched folder itself is gone. With taken, what was forgotten goes there:
    // all that was told up to the re-arm, including what only the re-arm read, so that a look
    // made after it can re-list every folder named before it.
    BOOL Rearm(CChangeWake* taken = nullptr);

    // Stops watching. TRUE when there was something to close.
    BOOL Close() noexcept;

    // How many folders are watched: those with a watch of their own for a per-folder backend, 1
    // for one that covers the tree, 0 for one that sees nothing (for tests and measurements).
    int GetWatchedFolderCount() const noexcept;
    // How many times the queue of changes was found overflowed, some changes then going
    // untold (for tests and measurements; 0 where the system keeps no such queue).
    unsigned GetOverflowCount() const noexcept { return m_nOverflows; }

private:
    bool Polls() const;
    // Takes what the backend has read into m_wake; false when reading failed. *counted tells
    // whether any of it counts.
    bool Drain(bool* counted = nullptr);
    // Adds what the backend told to m_wake.
    void Take(const CBackendNews& news);

    std::unique_ptr<CChangeBackend> m_pBackend;
    struct CReason {
        DWORD code = 0;
        CString text;
    } m_pollingReason;
    CString m_strRoot;
    CFolderIdentity m_rootIdentity;
    DWORD m_dwFilter = 0;
    CChangeWake m_wake;
    std::unordered_set<CFolderIdentity> m_named;  // the folders in m_wake
    bool m_bSignalled = false;                    // until the next re-arm
    bool m_bRootGone = false;                     // until the next re-arm
    DWORD m_dwPollMs = 0;
    bool m_bPollAlways = false;
    std::chrono::steady_clock::time_point m_nextPoll;
    unsigned m_nOverflows = 0;
};
