#include "watcher/dir_watcher.h"

#include <memory>

#include "platform/message_box.h"
#include "watcher/change_text.h"
#include "watcher/watch_session.h"

namespace {

constexpr DWORD kStopWaitMs = 2000;

}  // namespace

CDirWatcher::CDirWatcher() {
    SetDirectory("");
}

CDirWatcher::~CDirWatcher() {
    StopAndRelease();
}

void CDirWatcher::StopAndRelease() {
    Stop();
    // A worker that outlasted Stop keeps its session but may not reach us any more; a handler
    // call it is still inside is waited for, since it may use this watcher or its user pointer.
    for (CWorker& worker : m_retired) {
        worker.session->ReleaseOwner();
    }
    if (m_current.session) {
        m_current.session->ReleaseOwner();
    }
    // Stop does not wait for a worker to free what it used; a watcher that goes away does, so
    // that no worker outlives the program's own teardown. That part is bounded: past its
    // reports a worker only frees memory and closes its notification. A handler destroying its
    // own watcher cannot wait for its own thread, and does not.
    m_retired.push_back(std::move(m_current));
    m_current = CWorker{};
    for (CWorker& worker : m_retired) {
        if (worker.thread && !worker.session->IsCallingThread()) {
            worker.thread->Wait(INFINITE);
        }
    }
    m_retired.clear();
}

void CDirWatcher::SetDirectory(CString folder) {
    std::lock_guard<std::mutex> guard(m_directoryLock);
    m_strDirectory = std::move(folder);
}

CString CDirWatcher::GetDirectory() const {
    std::lock_guard<std::mutex> guard(m_directoryLock);
    return m_strDirectory;
}

BOOL CDirWatcher::Start() {
    if (m_bRunning || m_pThread != nullptr || GetDirectory().IsEmpty()) {
        return FALSE;
    }
    // Whatever can throw comes before the thread: a failure leaves the watcher idle, and the
    // running flag is set only once a worker runs (the worker keeps to its session's flag).
    auto session = std::make_shared<CWatchSession>(this, m_pfnCallback, m_pUserData,
                                                   m_pfnChangesCallback, m_pfnNoticeCallback);
    session->scanFilter = m_scanFilter;
    session->bAllFiles = m_bAllFiles != FALSE;
    session->bRelist = m_bRelist != FALSE;
    session->bFullLooks = m_bFullLooks != FALSE;
    session->nSettleMs = m_nSettleMs;
    session->dwVerifyMs = m_dwVerifyMs;
    auto workerShare = std::make_unique<std::shared_ptr<CWatchSession>>(session);
    m_retired.reserve(m_retired.size() + 1);
    CWinThread* thread = AfxBeginThread(WatchThreadProc, workerShare.get());
    if (thread == nullptr) {
        return FALSE;
    }
    workerShare.release();  // the worker's now
    // An earlier worker that outlasted Stop reports nothing (its session is stopped), but it is
    // let go only when it has ended or this watcher goes away.
    if (m_current.session && !m_current.thread->HasEnded()) {
        m_retired.push_back(std::move(m_current));
    }
    std::erase_if(m_retired, [](const CWorker& worker) { return worker.thread->HasEnded(); });
    m_current = CWorker{std::move(session), thread->m_hThread};
    m_pThread = thread;
    m_bRunning = TRUE;
    return TRUE;
}

void CDirWatcher::Stop() {
    if (!m_bRunning || m_pThread == nullptr) {
        return;
    }
    m_bRunning = FALSE;
    m_current.session->RequestStop();
    // Done once the worker reports nothing more; what it used it frees on its own time.
    m_current.session->WaitForReportsOver(kStopWaitMs);
    delete m_pThread;
    m_pThread = nullptr;
}

int CDirWatcher::OnChange(CFileDirInfo info, int kind) {
    CString text;
    if (!FormatChangeText(info, kind, &text)) {
        return 1;
    }
    AfxMessageBox(text, MB_OK);
    return 0;
}

BOOL CDirWatcher::HasWorkerEnded() const {
    return (!m_current.thread || m_current.thread->HasEnded()) ? TRUE : FALSE;
}

unsigned CDirWatcher::GetWaitCount() const {
    return m_current.session ? m_current.session->nWaits.load() : 0;
}

unsigned CDirWatcher::GetFirstSnapshotCount() const {
    return m_current.session ? m_current.session->nFirstRecords.load() : 0;
}

unsigned CDirWatcher::GetOpenedFolderCount() const {
    return m_current.session ? m_current.session->nFoldersOpened.load() : 0;
}

unsigned CDirWatcher::GetOverflowCount() const {
    return m_current.session ? m_current.session->nOverflows.load() : 0;
}

unsigned CDirWatcher::GetFullLookCount() const {
    return m_current.session ? m_current.session->nFullLooks.load() : 0;
}

unsigned CDirWatcher::GetRelistCount() const {
    return m_current.session ? m_current.session->nRelists.load() : 0;
}

unsigned CDirWatcher::GetMissedChangeCount() const {
    return m_current.session ? m_current.session->nMissed.load() : 0;
}
