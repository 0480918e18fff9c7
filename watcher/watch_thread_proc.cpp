// The worker's loop: snapshot, wait for the change signal, snapshot again, pause, compare, report
// at most one change (or every change, when asked), re-arm, and again, until stopped or a system
// call fails.
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/change_notification.h"
#include "platform/folder_identity.h"
#include "platform/last_error.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"
#include "watcher/dir_watcher.h"
#include "watcher/watch_session.h"

namespace {

// One wait slice, and the pause after the second scan that lets a burst of writes settle.
constexpr DWORD kSliceMs = 258;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE;

enum class CScan { kListed, kReleased, kFailed };

// Takes a snapshot of the tree, watching each folder as the scan opens it and before it reads it,
// then drops the watches of folders it no longer listed. kFailed, with the last error set, when
// the root could not be listed (an empty snapshot would read as everything deleted), when what
// was listed is no longer the watched folder, or on a watch limit; kReleased when the owner has
// let go.
CScan Rescan(CWatchSession& session, CChangeNotification& notification, CSnapshot* snapshot,
             CListedFolders* folders) {
    snapshot->Clear();
    folders->clear();
    CString folder;
    if (!session.ReadDirectory(&folder)) {
        return CScan::kReleased;
    }
    ScanDirectoryEx(folder, &snapshot->list, folders, [&notification](const CListedFolder& opened) {
        notification.WatchListedFolder(opened);
    });
    if (folders->empty()) {
        return CScan::kFailed;  // the scan's own error
    }
    if (!(folders->front().identity == notification.GetRootIdentity())) {
        SetLastError(RootReplacedErrorCode());
        return CScan::kFailed;
    }
    const bool reconciled = notification.Reconcile(*folders) != FALSE;
    folders->clear();
    return reconciled ? CScan::kListed : CScan::kFailed;
}

// What the owner set before Start and the worker keeps to; false when the owner has let go.
struct CLoopSettings {
    DWORD pollMs = 0;
    BOOL pollAlways = FALSE;
};
bool ReadSettings(CWatchSession& session, CLoopSettings* settings) {
    std::lock_guard<std::mutex> guard(session.ownerLock);
    if (session.pOwner == nullptr) {
        return false;
    }
    settings->pollMs = session.pOwner->m_dwPollMs;
    settings->pollAlways = session.pOwner->m_bPollAlways;
    return true;
}

// The loop itself; the snapshots go with it however it ends.
//
// By default each pass takes a fresh before-snapshot after re-arming and reports the first
// change only. With a handler for every change the after-snapshot becomes the next pass's
// before-snapshot and the notification is re-armed before the after-scan, so whatever changes
// after that scan has begun signals again: every change is reported once, in the first pass
// that sees it.
UINT WatchLoop(CWatchSession& session) {
    CSnapshot first;
    CSnapshot second;
    CSnapshot* before = &first;
    CSnapshot* after = &second;
    CListedFolders folders;
    CFileDirInfo result;
    std::vector<CFileDirChange> changes;
    const bool everyChange = session.pfnChangesCallback != nullptr;

    CString folder;
    CLoopSettings settings;
    if (!session.ReadDirectory(&folder) || !ReadSettings(session, &settings)) {
        return 0;
    }
    CChangeNotification notification;
    if (!notification.Open(folder, kNotifyFilter)) {
        ReportApiError("FindFirstChangeNotification");
        return 0;
    }
    notification.SetPolling(settings.pollMs, settings.pollAlways);
    // Ends the worker on a failed call; the snapshots are released and the handle closed.
    auto fail = [&](const char* apiName) {
        ReportApiError(apiName);
        after->Clear();
        before->Clear();
        notification.Close();
        return UINT(0);
    };

    // The first snapshot is what watches the tree below the root.
    const char* scanApi = "FindFirstChangeNotification";
    bool haveBefore = false;
    while (session.IsRunning()) {
        if (!haveBefore) {
            const CScan scan = Rescan(session, notification, before, &folders);
            if (scan == CScan::kReleased) {
                break;
            }
            if (scan == CScan::kFailed) {
                return fail(scanApi);
            }
            scanApi = "FindNextChangeNotification";
            ReleaseFreeMemory();  // what the last snapshot used beyond this one
        }
        session.nOverflows.store(notification.GetOverflowCount());
        session.nWaits.fetch_add(1);
        bool stopped = false;
        for (;;) {
            const DWORD waited = notification.Wait(kSliceMs);
            if (waited == WAIT_OBJECT_0) {
                break;
            }
            // A failed wait returns at once: taken for a time-out it would spin without pause.
            if (waited == WAIT_FAILED) {
                return fail("FindNextChangeNotification");
            }
            if (!session.IsRunning()) {
                stopped = true;
                break;
            }
            // Nothing signals when a folder above the root is renamed or the path re-pointed.
            if (!notification.CheckRoot()) {
                return fail("FindNextChangeNotification");
            }
        }
        if (stopped) {
            break;
        }
        if (everyChange && !notification.Rearm()) {
            return fail("FindNextChangeNotification");
        }
        const CScan scan = Rescan(session, notification, after, &folders);
        if (scan == CScan::kReleased) {
            break;
        }
        if (scan == CScan::kFailed) {
            return fail("FindNextChangeNotification");
        }
        Sleep(kSliceMs);

        if (everyChange) {
            changes.clear();
            DiffFileLists(before->list, after->list, &changes);
            const bool goOn = changes.empty() || session.ReportChanges(changes) == 0;
            changes.clear();
            std::swap(before, after);
            after->Clear();  // the old before-snapshot
            ReleaseFreeMemory();
            haveBefore = true;
            if (!goOn) {
                break;
            }
            continue;
        }

        const int kind = CompareFileLists(&before->list, &after->list, &result);
        const bool goOn = kind == DIR_CHANGE_NONE || session.Report(result, kind) == 0;
        // The after-snapshot has served. Dropping it now, and handing its pages back, keeps one
        // snapshot in memory while waiting instead of two; after the report, so it costs no
        // latency.
        if (!after->list.IsEmpty()) {
            after->Clear();
            ReleaseFreeMemory();
        }
        if (!goOn) {
            break;
        }
        if (!notification.Rearm()) {
            return fail("FindNextChangeNotification");
        }
    }

    after->Clear();
    before->Clear();
    return UINT(notification.Close());
}

void ShowFailure(const char* text) noexcept {
    try {
        AfxMessageBox(text, MB_ICONERROR);
    } catch (...) {
        // Nothing is left to say it with.
    }
}

}  // namespace

UINT WatchThreadProc(LPVOID param) {
    if (param == nullptr) {
        return 0;
    }
    const std::unique_ptr<std::shared_ptr<CWatchSession>> share(
        static_cast<std::shared_ptr<CWatchSession>*>(param));
    // What escapes a pass has already released both snapshots on its way out here.
    try {
        return WatchLoop(**share);
    } catch (const std::bad_alloc&) {
        ShowFailure("Out of memory while listing the tree; the watch has stopped.");
    } catch (const std::exception& error) {
        CString text;
        text.Format("The watch has stopped on an unexpected error: %s", error.what());
        ShowFailure(text.GetString());
    }
    return 0;
}

void ReportApiError(CString apiName) {
    const DWORD code = GetLastError();
    const CString text = FormatSystemMessage(code);
    CString message;
    message.Format("%s Error N%d\n%s", apiName.GetString(), int(code), text.GetString());
    AfxMessageBox(message, MB_ICONERROR);
}
