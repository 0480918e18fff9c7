// The worker's loop: snapshot, wait for the change signal, snapshot again, pause, compare, report
// at most one change (or every change, when asked), re-arm, and again, until stopped or a system
// call fails.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/change_notification.h"
#include "platform/folder_identity.h"
#include "platform/last_error.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_patch.h"
#include "watcher/dir_watcher.h"
#include "watcher/watch_session.h"

namespace {

// One wait slice, and the pause after the second scan that lets a burst of writes settle.
constexpr DWORD kSliceMs = 258;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE;

enum class CScan { kListed, kReleased, kFailed };

// Tells the owner which folders became unreadable and which can be read again, from one snapshot
// to the next. A folder that simply went away is not said to be readable.
void NoticeUnreadChanges(CWatchSession& session, const CUnreadFolders& was,
                         const CUnreadFolders& now, const CListedFolders& listed) {
    auto isIn = [](const CUnreadFolders& folders, const CString& path) {
        return std::binary_search(folders.begin(), folders.end(), CUnreadFolder{path, 0},
                                  [](const CUnreadFolder& a, const CUnreadFolder& b) {
                                      return a.path.View() < b.path.View();
                                  });
    };
    for (const CUnreadFolder& folder : now) {
        if (!isIn(was, folder.path)) {
            CDirNotice notice{DIR_NOTICE_UNREADABLE, folder.path, folder.error, CString()};
            notice.text.Format(
                "%s: cannot be read (%s); what it held is kept as last seen until it can",
                folder.path.GetString(), FormatSystemMessage(folder.error).GetString());
            session.Notify(notice);
        }
    }
    for (const CUnreadFolder& folder : was) {
        if (isIn(now, folder.path)) {
            continue;
        }
        const bool readNow = std::any_of(listed.begin(), listed.end(), [&](const CListedFolder& f) {
            return f.path == folder.path;
        });
        if (readNow) {
            CDirNotice notice{DIR_NOTICE_READABLE, folder.path, 0, CString()};
            notice.text.Format("%s: can be read again", folder.path.GetString());
            session.Notify(notice);
        }
    }
}

// Takes a snapshot of the tree into *snapshot, watching each folder as the scan opens it and
// before it reads it, then drops the watches of folders it no longer listed. A folder below the
// root that cannot be read keeps what previous (the latest snapshot before this one) held below
// it. kFailed, with the last error set, when the root could not be listed completely (an empty
// or partial snapshot would read as entries deleted), when what was listed is no longer the
// watched folder, or on a watch limit; kReleased when the owner has let go. *folders keeps what
// the scan listed, for the caller to index or clear.
CScan Rescan(CWatchSession& session, CChangeNotification& notification, CSnapshot* snapshot,
             const CSnapshot& previous, CListedFolders* folders) {
    snapshot->Clear();
    folders->clear();
    CString folder;
    if (!session.ReadDirectory(&folder)) {
        return CScan::kReleased;
    }
    CScanOptions options;
    options.folders = folders;
    options.onOpened = [&notification, &session](const CListedFolder& opened) {
        notification.WatchListedFolder(opened);
        session.nFoldersOpened.fetch_add(1, std::memory_order_relaxed);
    };
    options.unread = &snapshot->unread;
    options.running = &session.bRunning;  // Stop is not kept waiting for a whole scan
    options.filter = session.scanFilter;
    options.allFiles = session.bAllFiles;
    ScanDirectoryEx(folder, &snapshot->list, options);
    if (!session.IsRunning()) {
        return CScan::kReleased;
    }
    if (folders->empty()) {
        return CScan::kFailed;  // the scan's own error
    }
    if (!(folders->front().identity == notification.GetRootIdentity())) {
        SetLastError(RootReplacedErrorCode());
        return CScan::kFailed;
    }
    KeepUnreadFolders(previous.list, previous.unread, &snapshot->list, &snapshot->unread);
    if (!previous.unread.empty() || !snapshot->unread.empty()) {
        NoticeUnreadChanges(session, previous.unread, snapshot->unread, *folders);
    }
    const bool reconciled = notification.Reconcile(*folders) != FALSE;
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

// Opens the notification on the owner's folder with its polling settings; false, the error box
// shown when the folder could not be watched, when there is nothing to watch.
bool OpenNotification(CWatchSession& session, CString* folder, CChangeNotification* notification) {
    CLoopSettings settings;
    if (!session.ReadDirectory(folder) || !ReadSettings(session, &settings)) {
        return false;
    }
    if (!notification->Open(*folder, kNotifyFilter)) {
        ReportApiError("FindFirstChangeNotification");
        return false;
    }
    notification->SetPolling(settings.pollMs, settings.pollAlways);
    return true;
}

// Says once that the system's notification could not serve the tree (a limit reached, at the
// start or since) and that it is polled instead, with the limit and how to raise it.
void NoticePolling(CWatchSession& session, const CChangeNotification& notification,
                   const CString& folder, bool* told) {
    if (*told || notification.GetPollingReasonCode() == 0) {
        return;
    }
    *told = true;
    CDirNotice notice{DIR_NOTICE_POLLING, folder, notification.GetPollingReasonCode(), CString()};
    notice.text.Format("%s: changes cannot be signalled (%s); looking at the whole tree every %g s",
                       folder.GetString(), notification.GetPollingReason().GetString(),
                       notification.GetPollIntervalMs() / 1000.0);
    session.Notify(notice);
}

UINT RelistLoop(CWatchSession& session);

// How a wait for the next wake-up ended.
enum class CWaitEnd {
    kSignalled,  // the notification signalled
    kDue,        // the time asked for came first
    kStopped,    // the owner stopped the watch
    kFailed,     // a wait failed or the root's path names another folder: the last error says
};

// Waits in slices of kSliceMs, checking the running flag and the root between them, until the
// notification signals or, when due is given, until then.
CWaitEnd WaitForWake(CWatchSession& session, CChangeNotification& notification,
                     std::optional<std::chrono::steady_clock::time_point> due) {
    for (;;) {
        DWORD slice = kSliceMs;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  *due - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                return CWaitEnd::kDue;
            }
            slice = DWORD(std::min<long long>(slice, left));
        }
        const DWORD waited = notification.Wait(slice);
        if (waited == WAIT_OBJECT_0) {
            return CWaitEnd::kSignalled;
        }
        // A failed wait returns at once: taken for a time-out it would spin without pause.
        if (waited == WAIT_FAILED) {
            return CWaitEnd::kFailed;
        }
        if (!session.IsRunning()) {
            return CWaitEnd::kStopped;
        }
        // Nothing signals when a folder above the root is renamed or the path re-pointed.
        if (!notification.CheckRoot()) {
            return CWaitEnd::kFailed;
        }
    }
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
    if (session.bRelist) {
        return RelistLoop(session);
    }

    CString folder;
    CChangeNotification notification;
    if (!OpenNotification(session, &folder, &notification)) {
        return 0;
    }
    // Ends the worker on a failed call; the snapshots are released and the handle closed.
    auto fail = [&](const char* apiName) {
        ReportApiError(apiName);
        session.EndReports();
        after->Clear();
        before->Clear();
        notification.Close();
        return UINT(0);
    };

    // The first snapshot is what watches the tree below the root.
    const char* scanApi = "FindFirstChangeNotification";
    bool haveBefore = false;
    bool pollingTold = false;
    while (session.IsRunning()) {
        if (!haveBefore) {
            // The last pass's after-snapshot is the latest word on folders that cannot be read.
            const CScan scan = Rescan(session, notification, before, *after, &folders);
            folders.clear();
            after->Clear();
            if (scan == CScan::kReleased) {
                break;
            }
            if (scan == CScan::kFailed) {
                return fail(scanApi);
            }
            scanApi = "FindNextChangeNotification";
            ReleaseFreeMemory();  // what the last snapshot used beyond this one
        }
        NoticePolling(session, notification, folder, &pollingTold);
        session.nOverflows.store(notification.GetOverflowCount());
        if (session.nWaits.load() == 0) {
            session.nFirstRecords.store(unsigned(before->list.GetCount()));
        }
        session.nWaits.fetch_add(1);
        const CWaitEnd waited = WaitForWake(session, notification, {});
        if (waited == CWaitEnd::kFailed) {
            return fail("FindNextChangeNotification");
        }
        if (waited == CWaitEnd::kStopped) {
            break;
        }
        if (everyChange && !notification.Rearm()) {
            return fail("FindNextChangeNotification");
        }
        const CScan scan = Rescan(session, notification, after, *before, &folders);
        folders.clear();
        if (scan == CScan::kReleased) {
            break;
        }
        if (scan == CScan::kFailed) {
            return fail("FindNextChangeNotification");
        }
        session.Pause(kSliceMs);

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
        // The old before-snapshot has served; the after-snapshot stays until the next
        // before-snapshot has been taken, as what unreadable folders keep. Only one of them is
        // held while waiting.
        before->Clear();
        if (!goOn) {
            break;
        }
        if (!notification.Rearm()) {
            return fail("FindNextChangeNotification");
        }
    }

    session.EndReports();
    after->Clear();
    before->Clear();
    return UINT(notification.Close());
}

// The longest a burst may hold a look back, however long the settle time.
constexpr DWORD kMaxSettleMs = 1000;

// After a wake-up: returns once nothing more has been signalled for settleMs, or kMaxSettleMs
// after the wake-up, or when stopped; false when the notification could not be waited on.
bool Settle(CWatchSession& session, CChangeNotification& notification, DWORD settleMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point woke = Clock::now();
    Clock::time_point last = woke;
    while (session.IsRunning()) {
        const Clock::time_point now = Clock::now();
        const auto quiet = std::chrono::milliseconds(settleMs) - (now - last);
        const auto left = std::chrono::milliseconds(kMaxSettleMs) - (now - woke);
        const auto wait =
            std::min({quiet, left, std::chrono::nanoseconds(std::chrono::milliseconds(kSliceMs))});
        if (wait <= Clock::duration::zero()) {
            break;
        }
        const DWORD waited = notification.WaitForMore(
            DWORD(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (waited == WAIT_FAILED) {
            return false;
        }
        if (waited == WAIT_OBJECT_0) {
            last = Clock::now();
        }
    }
    return true;
}

// Whether a re-list of the named folders could reach what a folder that cannot be read keeps:
// the folder itself, its parent (whose re-list looks at its record) or anything inside it.
bool TouchesUnread(const CSnapshotFolders& index, const CChangeWake& wake,
                   const CUnreadFolders& unread) {
    if (unread.empty()) {
        return false;
    }
    for (const CFolderIdentity& identity : wake.folders) {
        CString path;
        if (!index.PathOf(identity, &path)) {
            continue;
        }
        for (const CUnreadFolder& folder : unread) {
            const std::string_view u = folder.path.View();
            const std::string_view n = path.View();
            const std::size_t cut = u.find_last_of(kPathSeparator);
            const bool parent = cut != std::string_view::npos && u.substr(0, cut) == n;
            const bool inside = n.size() >= u.size() && n.substr(0, u.size()) == u &&
                                (n.size() == u.size() || n[u.size()] == kPathSeparator);
            if (parent || inside) {
                return true;
            }
        }
    }
    return false;
}

// The console's loop: a wake-up re-lists only the folders the system named and patches the one
// snapshot held; a full look (at the start, on overflow, a mount change, a poll tick, a system
// that names nothing, a verify period, or what a re-list cannot do exactly) scans the tree as
// the dialog's loop does. Either way the changes reported are those a full look would find.
//
// The notification is re-armed before each look, so whatever changes once a look has begun
// signals again. With a handler for every change the snapshot after a look is the next one's
// before; by default, as in the dialog's loop, what changed between a look and the re-arm after
// its report is taken in without being reported.
UINT RelistLoop(CWatchSession& session) {
    CSnapshot first;
    CSnapshot second;
    CSnapshot* current = &first;
    CSnapshot* fresh = &second;
    CSnapshotFolders index;
    CSnapshotPatch patch;
    CListedFolders folders;
    CFileDirInfo result;
    std::vector<CFileDirChange> changes;
    const bool everyChange = session.pfnChangesCallback != nullptr;

    CString folder;
    CChangeNotification notification;
    if (!OpenNotification(session, &folder, &notification)) {
        return 0;
    }
    auto fail = [&](const char* apiName) {
        ReportApiError(apiName);
        session.EndReports();
        patch.Clear();
        fresh->Clear();
        current->Clear();
        index.Clear();
        notification.Close();
        return UINT(0);
    };
    CRelistScan relistScan;
    relistScan.running = &session.bRunning;
    relistScan.filter = session.scanFilter;
    relistScan.allFiles = session.bAllFiles;
    relistScan.onOpened = [&notification, &session](const CListedFolder& opened) {
        notification.WatchListedFolder(opened);
        session.nFoldersOpened.fetch_add(1, std::memory_order_relaxed);
    };
    using Clock = std::chrono::steady_clock;
    const auto verifyEvery = std::chrono::milliseconds(session.dwVerifyMs);
    Clock::time_point nextVerify;

    // A look of the whole tree into *fresh, indexed; the caller compares and swaps.
    auto fullLook = [&]() {
        const CScan scan = Rescan(session, notification, fresh, *current, &folders);
        if (scan == CScan::kListed) {
            index.Build(folder, fresh->list, folders);
            session.nFullLooks.fetch_add(1);
            nextVerify = Clock::now() + verifyEvery;
        }
        folders.clear();
        return scan;
    };
    auto takeFresh = [&]() {
        std::swap(current, fresh);
        fresh->Clear();
        ReleaseFreeMemory();
    };
    // Re-lists what wake names into the current snapshot, or takes a full look into fresh.
    // kListed with *patched telling which.
    auto look = [&](const CChangeWake& wake, bool* patched) {
        *patched = false;
        if (!wake.bAnything && !session.bFullLooks && index.IsBuilt() &&
            !TouchesUnread(index, wake, current->unread)) {
            const CRelisted relisted =
                index.Relist(wake.folders, &current->list, relistScan, &patch);
            if (relisted == CRelisted::kStopped) {
                return CScan::kReleased;
            }
            if (relisted == CRelisted::kPatched) {
                bool fullNext = false;
                if (!notification.UpdateWatches(patch.listed, patch.gone, &fullNext)) {
                    return CScan::kFailed;
                }
                if (fullNext) {
                    index.Clear();  // the next look is a full one, which turns to polling
                }
                session.nRelists.fetch_add(1);
                *patched = true;
                return CScan::kListed;
            }
        }
        return fullLook();
    };

    {
        const CScan scan = fullLook();
        if (scan == CScan::kReleased) {
            session.EndReports();
            return UINT(notification.Close());
        }
        if (scan == CScan::kFailed) {
            return fail("FindFirstChangeNotification");
        }
        takeFresh();
    }
    bool pollingTold = false;
    while (session.IsRunning()) {
        NoticePolling(session, notification, folder, &pollingTold);
        session.nOverflows.store(notification.GetOverflowCount());
        if (session.nWaits.load() == 0) {
            session.nFirstRecords.store(unsigned(current->list.GetCount()));
        }
        session.nWaits.fetch_add(1);
        const CWaitEnd waited = WaitForWake(
            session, notification,
            session.dwVerifyMs != 0 ? std::optional<Clock::time_point>(nextVerify) : std::nullopt);
        if (waited == CWaitEnd::kFailed) {
            return fail("FindNextChangeNotification");
        }
        if (waited == CWaitEnd::kStopped) {
            break;
        }
        const bool verify = waited == CWaitEnd::kDue;
        if (!verify && session.nSettleMs > 0 &&
            !Settle(session, notification, DWORD(session.nSettleMs))) {
            return fail("FindNextChangeNotification");
        }
        CChangeWake wake;
        if (!notification.Rearm(&wake)) {
            return fail("FindNextChangeNotification");
        }
        if (verify) {
            wake.bAnything = true;
        }
        bool patched = false;
        const CScan scan = look(wake, &patched);
        if (scan == CScan::kReleased) {
            break;
        }
        if (scan == CScan::kFailed) {
            return fail("FindNextChangeNotification");
        }

        // What changed, as a full look would have found it.
        changes.clear();
        int kind = DIR_CHANGE_NONE;
        if (everyChange) {
            if (patched) {
                DiffPatch(patch, &changes);
            } else {
                DiffFileLists(current->list, fresh->list, &changes);
            }
        } else {
            kind = patched ? ComparePatch(patch, &result)
                           : CompareFileLists(&current->list, &fresh->list, &result);
        }
        if (verify) {
            // What the system told of while the verify look ran may be among what it found.
            const CChangeWake& during = notification.GetWake();
            unsigned missed = 0;
            if (notification.Wait(0) != WAIT_OBJECT_0 || !during.bAnything) {
                auto told = [&](const CFileDirInfo& info) {
                    CString named;
                    for (const CFolderIdentity& identity : during.folders) {
                        if (index.PathOf(identity, &named) && named == info.GetRoot()) {
                            return true;
                        }
                    }
                    return false;
                };
                if (everyChange) {
                    for (const CFileDirChange& change : changes) {
                        missed += told(change.info) ? 0 : 1;
                    }
                } else if (kind != DIR_CHANGE_NONE && !told(result)) {
                    missed = 1;
                }
            }
            if (missed != 0) {
                session.nMissed.fetch_add(missed);
                CDirNotice notice{DIR_NOTICE_MISSED, folder, 0, CString()};
                notice.text.Format("%s: a verify look found %u change%s that no signal told of",
                                   folder.GetString(), missed, missed == 1 ? "" : "s");
                session.Notify(notice);
            }
        }
        if (!patched) {
            takeFresh();
        }
        bool goOn = true;
        if (everyChange) {
            goOn = changes.empty() || session.ReportChanges(changes) == 0;
        } else if (kind != DIR_CHANGE_NONE) {
            goOn = session.Report(result, kind) == 0;
        }
        changes.clear();
        patch.Clear();
        if (!goOn) {
            break;
        }
        if (!everyChange) {
            // As after the dialog's report: the next pass compares with the tree as it is once
            // re-armed, so what changed meanwhile is taken in unreported.
            CChangeWake since;
            if (!notification.Rearm(&since)) {
                return fail("FindNextChangeNotification");
            }
            if (since.bAnything || !since.folders.empty()) {
                const CScan taken = look(since, &patched);
                if (taken == CScan::kReleased) {
                    break;
                }
                if (taken == CScan::kFailed) {
                    return fail("FindNextChangeNotification");
                }
                if (!patched) {
                    takeFresh();
                }
                patch.Clear();
            }
        }
    }

    session.EndReports();
    patch.Clear();
    fresh->Clear();
    current->Clear();
    index.Clear();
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
    CWatchSession& session = **share;
    UINT code = 0;
    // What escapes a pass has already released both snapshots on its way out here.
    try {
        code = WatchLoop(session);
    } catch (const std::bad_alloc&) {
        ShowFailure("Out of memory while listing the tree; the watch has stopped.");
    } catch (const std::exception& error) {
        CString text;
        text.Format("The watch has stopped on an unexpected error: %s", error.what());
        ShowFailure(text.GetString());
    } catch (...) {
        // A handler may throw anything; the worker ends as on any other error, and says so.
        ShowFailure("The watch has stopped on an unexpected error.");
    }
    // However it ended (the loop says so itself before it frees its snapshots).
    session.EndReports();
    // Everything the watch used is freed by now (the notification's folder tables last): hand
    // it back to the system, or a stopped watch would keep a snapshot's worth of pages.
    ReleaseFreeMemory();
    return code;
}

void ReportApiError(CString apiName) {
    const DWORD code = GetLastError();
    const CString text = FormatSystemMessage(code);
    CString message;
    message.Format("%s Error N%d\n%s", apiName.GetString(), int(code), text.GetString());
    AfxMessageBox(message, MB_ICONERROR);
}
