// CDirWatcher: watches one folder tree on a worker thread and reports each change it finds to a
// handler. WatchThreadProc is the worker's loop; ReportApiError shows a failed system call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cstring.h"
#include "platform/object_list.h"
#include "platform/thread.h"
#include "platform/win_types.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info.h"
#include "snapshot/file_dir_info_list.h"

// A change handler: the handler's own copy of the record, the kind (DIR_CHANGE_DELETED,
// DIR_CHANGE_CREATED or DIR_CHANGE_CHANGED) and the owner's pointer. 0 lets the watch go on; any
// other value ends the worker. It runs on the worker thread.
using DirChangeCallback = int (*)(CFileDirInfo info, int kind, void* userData);

// A handler for every change of one pass (never none), in the order DiffFileLists gives them,
// and the owner's pointer. It answers as a DirChangeCallback does and runs on the worker thread.
using DirChangesCallback = int (*)(const std::vector<CFileDirChange>& changes, void* userData);

// What a worker tells its owner that is not a change of the tree.
inline constexpr int DIR_NOTICE_UNREADABLE = 1;  // a folder cannot be read; kept as last seen
inline constexpr int DIR_NOTICE_READABLE = 2;    // a folder that could not be read can be again
inline constexpr int DIR_NOTICE_POLLING = 3;     // the system cannot signal: the tree is polled
inline constexpr int DIR_NOTICE_MISSED = 4;      // a verify look found changes never signalled
struct CDirNotice {
    int kind = 0;
    CString path;     // the folder it is about
    DWORD error = 0;  // the system's code, where there is one
    CString text;     // the whole notice, for a person: "PATH: cannot be read (TEXT); ..."
};
// A notice handler; it runs on the worker thread and must not block for long.
using DirNoticeCallback = void (*)(const CDirNotice& notice, void* userData);

struct CWatchSession;

// States: Idle (not running, no worker), Watching (running, worker recorded), Worker ended (the
// worker stopped by itself on an error or a handler's request; Start refuses until Stop).
//
// Owner-thread calls are Start, Stop, StopAndRelease, SetDirectory and setting the public handler
// members, which must be set before Start: the worker uses the values they had then. A class that
// overrides OnChange must call StopAndRelease in its own destructor, so that a call of its
// OnChange under way has returned before its own members go.
//
// No lock is held while a handler runs, so a handler may block (on a pipe nobody reads, say)
// without holding up Stop beyond its 2,000 ms. Destruction waits for a handler call under way,
// however long it takes, and no call begins after it: a watcher outlives its worker's use of it
// and of its user pointer. A program whose handler can block for good must not destroy the
// watcher while its worker has not ended (the console ends the process instead).
class CDirWatcher : public CObject {
public:
    CDirWatcher();
    ~CDirWatcher() override;
    CDirWatcher(const CDirWatcher&) = delete;
    CDirWatcher& operator=(const CDirWatcher&) = delete;

    // Not guarded against a running worker: the worker reads the folder afresh at each scan.
    void SetDirectory(CString folder);
    CString GetDirectory() const;

    // FALSE without changing anything when already running, while an ended worker has not been
    // stopped, or when the folder is empty; FALSE too when no thread could be started.
    BOOL Start();
    // Asks the worker to end and waits at most 2,000 ms for it to be done reporting (it may then
    // still be freeing its snapshots; HasWorkerEnded tells when it is gone). Afterwards the
    // watcher is idle; a worker that was not done by then goes on until its next look at the
    // running flag, but reports nothing more and never touches this watcher again.
    void Stop();
    // Stop, then lets go of every worker of this watcher: returns once none is inside a handler
    // call and every one has ended, and none calls a handler or reaches this watcher
    // afterwards. Unbounded: it waits for a handler that blocks. The destructor begins with it.
    void StopAndRelease();

    // Used when no handler is installed: shows "Created %s", "Deleted %s" or "Changed %s" with
    // the entry's full path in a message box and returns 0; for other kinds shows nothing and
    // returns 1.
    virtual int OnChange(CFileDirInfo info, int kind);

    // Set by the owner before Start, with m_pUserData: when set, the worker reports every change
    // of a pass through it, and neither m_pfnCallback nor OnChange is called.
    DirChangesCallback m_pfnChangesCallback = nullptr;
    // Set by the owner before Start, with m_pUserData: notices (DIR_NOTICE_*) go to it. Without
    // one they are not shown: they are not changes of the tree.
    DirNoticeCallback m_pfnNoticeCallback = nullptr;

    // Whether the most recently started worker has finished (TRUE when none was started).
    BOOL HasWorkerEnded() const;
    // How many times the current worker has begun to wait for a change (0 when none was
    // started). A change made after this count moved on is compared with a snapshot taken
    // before it, so it will be seen.
    unsigned GetWaitCount() const;
    // How many records the current worker's first snapshot held, once GetWaitCount is past 0
    // (0 before).
    unsigned GetFirstSnapshotCount() const;
    // How many folders the current worker's scans have opened, all scans counted (0 when none
    // was started).
    unsigned GetOpenedFolderCount() const;
    // How many times the current worker's change notification found its queue overflowed, as
    // of the worker's last wait (0 when none was started; always 0 on Windows).
    unsigned GetOverflowCount() const;
    // With m_bRelist: how many looks the current worker took of the whole tree (the first one
    // included) and how many re-listed only the folders named; and how many changes its verify
    // looks found that no signal had told of (0 when none was started).
    unsigned GetFullLookCount() const;
    unsigned GetRelistCount() const;
    unsigned GetMissedChangeCount() const;

    // Set by the owner before Start.
    DirChangeCallback m_pfnCallback = nullptr;
    void* m_pUserData = nullptr;
    // Polling, set before Start: on file systems that never signal changes made elsewhere
    // (network shares, FUSE, 9p), as the root or as a folder mounted in the tree, the worker
    // looks at the tree every m_dwPollMs as well; with m_bPollAlways, on every file system. 0
    // turns polling off.
    DWORD m_dwPollMs = 2000;
    BOOL m_bPollAlways = FALSE;
    // What the snapshots keep, set before Start: entries m_scanFilter turns down are neither
    // listed nor watched (nor anything below a folder it turns down); with m_bAllFiles the
    // temporary, hidden and system files are kept too.
    CScanFilter m_scanFilter;
    BOOL m_bAllFiles = FALSE;
    // How the worker looks, set before Start. Without m_bRelist (the dialog) every wake-up is a
    // full look followed by a pause of 258 ms. With it, a wake-up that names folders re-lists
    // only those (and any new sub-folder in full) and compares only what that replaced, with the
    // same result as a full look; a full look is still taken at the start, on a queue overflow,
    // a mount change, a poll tick, whenever the system names no folder, and every m_dwVerifyMs
    // (0: never), and what such a verify look finds is reported and counted. m_nSettleMs is then
    // how long nothing more must have been signalled before a look (at most 1 s from the
    // wake-up in all; 0 looks at once); -1 keeps the pause after the look instead. With
    // m_bFullLooks as well, every look is a full one, settled in the same way.
    BOOL m_bRelist = FALSE;
    BOOL m_bFullLooks = FALSE;
    int m_nSettleMs = -1;
    DWORD m_dwVerifyMs = 0;

    // The watcher's state, for reading: the worker's thread while one is recorded, and whether
    // the owner has started the watch and not stopped it since.
    CWinThread* m_pThread = nullptr;
    std::atomic<BOOL> m_bRunning{FALSE};

private:
    mutable std::mutex m_directoryLock;
    CString m_strDirectory;  // guarded by m_directoryLock
    struct CWorker {
        std::shared_ptr<CWatchSession> session;
        std::shared_ptr<CThreadHandle> thread;
    };
    CWorker m_current;  // the most recently started worker
    // Workers that outlasted Stop and have not been seen to end. They report nothing, but may
    // still be inside a handler call or read the folder; StopAndRelease waits for such a call.
    std::vector<CWorker> m_retired;
};

// The worker's loop. param is the worker's share of its watcher's state, made by Start; a null
// param ends at once with 0.
UINT WatchThreadProc(LPVOID param);

// Shows "<apiName> Error N<code>\n<text>" for the calling thread's last error, with the error
// icon, and returns when the box is dismissed.
void ReportApiError(CString apiName);
