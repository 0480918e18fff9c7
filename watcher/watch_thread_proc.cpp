// The worker's loop: snapshot, wait for the change signal, snapshot again, pause, compare, report
// at most one change, re-arm, and again, until stopped or a system call fails.
#include <memory>

#include "platform/change_notification.h"
#include "platform/last_error.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "snapshot/file_dir_info_list.h"
#include "watcher/dir_watcher.h"
#include "watcher/watch_session.h"

namespace {

// One wait slice, and the pause after the second scan that lets a burst of writes settle.
constexpr DWORD kSliceMs = 258;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE;

// Rescans folder into list, or leaves it empty when the owner has let go.
bool Rescan(CWatchSession& session, CFileDirInfoList* list) {
    ClearFileList(list);
    CString folder;
    if (!session.ReadDirectory(&folder)) {
        return false;
    }
    ScanDirectory(folder, list);
    return true;
}

}  // namespace

UINT WatchThreadProc(LPVOID param) {
    CFileDirInfoList before;
    CFileDirInfoList after;
    CFileDirInfo result;
    if (param == nullptr) {
        return 0;
    }
    const std::unique_ptr<std::shared_ptr<CWatchSession>> share(
        static_cast<std::shared_ptr<CWatchSession>*>(param));
    CWatchSession& session = **share;

    CString folder;
    if (!session.ReadDirectory(&folder)) {
        return 0;
    }
    CChangeNotification notification;
    if (!notification.Open(folder, TRUE, kNotifyFilter)) {
        ReportApiError("FindFirstChangeNotification");
        return 0;
    }

    while (session.IsRunning()) {
        if (!Rescan(session, &before)) {
            break;
        }
        ReleaseFreeMemory();  // what the last snapshot used beyond this one
        session.nWaits.fetch_add(1);
        bool stopped = false;
        bool rootMoved = false;
        while (notification.Wait(kSliceMs) != WAIT_OBJECT_0) {
            if (!session.IsRunning()) {
                stopped = true;
                break;
            }
            // Nothing signals when a folder above the root is renamed or the path re-pointed.
            if (!notification.CheckRoot()) {
                rootMoved = true;
                break;
            }
        }
        if (rootMoved) {
            ReportApiError("FindNextChangeNotification");
            ClearFileList(&before);
            notification.Close();
            return 0;
        }
        if (stopped || !Rescan(session, &after)) {
            break;
        }
        Sleep(kSliceMs);

        const int kind = CompareFileLists(&before, &after, &result);
        const bool goOn = kind == DIR_CHANGE_NONE || session.Report(result, kind) == 0;
        // The after-snapshot has served. Dropping it now, and handing its pages back, keeps one
        // snapshot in memory while waiting instead of two; after the report, so it costs no
        // latency.
        if (ClearFileList(&after)) {
            ReleaseFreeMemory();
        }
        if (!goOn) {
            break;
        }
        if (!notification.Rearm()) {
            ReportApiError("FindNextChangeNotification");
            ClearFileList(&before);
            ClearFileList(&after);
            notification.Close();
            return 0;
        }
    }

    ClearFileList(&after);
    ClearFileList(&before);
    return UINT(notification.Close());
}

void ReportApiError(CString apiName) {
    const DWORD code = GetLastError();
    const CString text = FormatSystemMessage(code);
    CString message;
    message.Format("%s Error N%d\n%s", apiName.GetString(), int(code), text.GetString());
    AfxMessageBox(message, MB_ICONERROR);
}
