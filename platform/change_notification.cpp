// The front every system shares: the polling clock, the root check, the guards of a notification
// that is not open and the count of overflows, over this system's backend.
#include "platform/change_notification.h"

#include <utility>

#include "platform/change_backend.h"
#include "platform/last_error.h"

CChangeNotification::CChangeNotification() = default;
CChangeNotification::CChangeNotification(CChangeNotification&&) noexcept = default;
CChangeNotification& CChangeNotification::operator=(CChangeNotification&&) noexcept = default;
CChangeNotification::~CChangeNotification() = default;

// Closes first, so a failed open leaves the notification closed whatever it watched before. The
// members are filled in only once a backend exists. The overflow count is reset here and not in
// Close, so it can still be read after closing.
BOOL CChangeNotification::Open(const CString& folder, DWORD filter) {
    Close();
    CFolderIdentity identity;
    if (!ReadFolderIdentity(folder, &identity)) {
        return FALSE;
    }
    CPollingReason reason;
    std::unique_ptr<CChangeBackend> backend = OpenChangeBackend(folder, identity, filter, &reason);
    if (!backend) {
        return FALSE;
    }
    m_pollingReason = CReason{reason.code, reason.text};
    m_pBackend = std::move(backend);
    m_strRoot = folder;
    m_rootIdentity = identity;
    m_dwFilter = filter;
    m_nOverflows = 0;
    // Drops any interval set for an earlier folder and starts the clock. A backend that sees
    // nothing still polls, every 2000 ms, as Polls does not ask for an interval in that case.
    SetPolling(0, FALSE);
    return TRUE;
}

BOOL CChangeNotification::IsOpen() const noexcept {
    return m_pBackend != nullptr ? TRUE : FALSE;
}

CNotifyReach CChangeNotification::GetReach() const noexcept {
    return m_pBackend ? m_pBackend->GetReach() : CNotifyReach::kNothing;
}

void CChangeNotification::WatchListedFolder(const CListedFolder& folder) {
    if (m_pBackend) {
        if (CFolderWatchSet* watches = m_pBackend->GetFolderWatches()) {
            watches->WatchListedFolder(folder);
        }
    }
}

// A backend without a watch set has nothing to reconcile, so the call succeeds. Reaching a limit
// also counts as success, because the tree goes on being watched by another backend.
BOOL CChangeNotification::Reconcile(const CListedFolders& folders) {
    if (!m_pBackend) {
        SetLastError(NotOpenErrorCode());
        return FALSE;
    }
    CFolderWatchSet* watches = m_pBackend->GetFolderWatches();
    if (watches == nullptr) {
        return TRUE;
    }
    switch (watches->Reconcile(folders)) {
        case CFolderWatchSet::CReconciled::kDone:
            return TRUE;
        case CFolderWatchSet::CReconciled::kFailed:
            return FALSE;
        case CFolderWatchSet::CReconciled::kLimitReached:
            break;
    }
    // No more watches to be had: the folders that have none would go unseen. A backend without
    // that limit, or polling, sees them all; the scan that hit the limit was the last look.
    const DWORD code = GetLastError();
    // Code and text are both taken before the fallback is opened, since the calls made there may
    // replace the last error.
    const CString text = FormatSystemMessage(code);
    // The right-hand side runs first, so the old backend and its watches live until the new one is
    // ready, and the assignment then destroys them.
    m_pBackend = OpenFallbackBackend(m_strRoot, m_rootIdentity, m_dwFilter, folders);
    // The reason is kept only when the fallback sees nothing. A fallback that does get signals
    // leaves the tree unpolled on this account, so there is nothing to explain.
    if (m_pBackend->GetReach() == CNotifyReach::kNothing) {
        m_pollingReason = CReason{code, text};
    }
    // Same settings, new start: the next poll is due a whole interval from now, not from the last
    // re-arm.
    SetPolling(m_dwPollMs, m_bPollAlways ? TRUE : FALSE);
    return TRUE;
}

// Unlike Reconcile, this keeps the backend when a limit is reached: a fallback must be handed
// every folder of a scan, and added holds only the new ones. The caller is told through fullLook
// to make a full scan, and its Reconcile then does the switch.
BOOL CChangeNotification::UpdateWatches(const CListedFolders& added,
                                        const std::vector<CFolderIdentity>& gone, bool* fullLook) {
    *fullLook = false;
    if (!m_pBackend) {
        SetLastError(NotOpenErrorCode());
        return FALSE;
    }
    CFolderWatchSet* watches = m_pBackend->GetFolderWatches();
    if (watches == nullptr) {
        return TRUE;
    }
    switch (watches->Update(added, gone)) {
        case CFolderWatchSet::CReconciled::kDone:
            return TRUE;
        case CFolderWatchSet::CReconciled::kFailed:
            return FALSE;
        case CFolderWatchSet::CReconciled::kLimitReached:
            break;
    }
    *fullLook = true;
    return TRUE;
}

CFolderIdentity CChangeNotification::GetRootIdentity() const noexcept {
    return m_pBackend ? m_rootIdentity : CFolderIdentity{};
}

// With an interval of 500 and always off, the backend's WantsPolling decides; with always on, it
// polls regardless. An interval of 0 means no polling even with always on, unless the backend sees
// nothing.
bool CChangeNotification::Polls() const {
    if (!m_pBackend) {
        return false;
    }
    if (m_pBackend->GetReach() == CNotifyReach::kNothing) {
        return true;  // kDefaultPollMs when the caller set no interval
    }
    return m_dwPollMs > 0 && (m_bPollAlways || m_pBackend->WantsPolling());
}

BOOL CChangeNotification::IsPolling() const {
    return Polls() ? TRUE : FALSE;
}

void CChangeNotification::SetPolling(DWORD intervalMs, BOOL always) {
    m_dwPollMs = intervalMs;
    m_bPollAlways = always != FALSE;
    // The default goes only into the deadline. m_dwPollMs keeps its 0, by which Polls knows that
    // the caller set no interval.
    const DWORD interval = m_dwPollMs != 0 ? m_dwPollMs : kDefaultPollMs;
    m_nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
}

// Needs an open backend, which both callers check. The result says whether reading worked, while
// counted says whether what was read matters, so true with counted false means the wait should go
// on.
bool CChangeNotification::Drain(bool* counted) {
    CBackendNews news;
    if (!m_pBackend->Collect(&news)) {
        return false;
    }
    m_nOverflows += news.nOverflows;
    // Remembered even when the news does not count as a signal, because the backend's news lasts
    // only for this call and Rearm is what reports the loss of the root.
    m_bRootGone = m_bRootGone || news.bRootGone;
    if (counted != nullptr) {
        *counted = news.bSignalled;
    }
    if (news.bSignalled) {
        m_bSignalled = true;
        Take(news);
    }
    return true;
}

// Once anything may have changed, names add nothing, so the wake stays in that state until Rearm
// clears it.
void CChangeNotification::Take(const CBackendNews& news) {
    if (m_wake.bAnything) {
        return;
    }
    // An overflow means some changes were never named. A list of folders would then look complete
    // without being so, and it is dropped.
    if (news.bAnything || news.nOverflows != 0) {
        m_wake.bAnything = true;
        m_wake.folders.clear();
        m_named.clear();
        return;
    }
    for (const CFolderIdentity& folder : news.folders) {
        // m_named lasts across calls until the re-arm, so news of A, B and A, in one read or
        // several, leaves A and B in the list.
        if (m_named.insert(folder).second) {
            m_wake.folders.push_back(folder);
        }
    }
}

DWORD CChangeNotification::WaitForMore(DWORD milliseconds) {
    if (!m_pBackend) {
        SetLastError(NotOpenErrorCode());
        return WAIT_FAILED;
    }
    // A system whose signal stays on until re-armed must be let tell of the next one first.
    if (!m_pBackend->ArmForMore()) {
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    // A fixed end keeps wakes that do not count from stretching the wait.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    DWORD timeout = milliseconds;
    for (;;) {
        const DWORD waited = m_pBackend->Wait(timeout);
        if (waited == WAIT_FAILED) {
            return WAIT_FAILED;
        }
        if (waited == WAIT_OBJECT_0) {
            bool counted = false;
            if (!Drain(&counted)) {
                return WAIT_FAILED;
            }
            if (counted) {
                return WAIT_OBJECT_0;
            }
        }
        // Rounded up, so 0.3 ms left waits 1 ms more instead of ending early. A time-out from the
        // backend is also judged here, against the clock.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return WAIT_TIMEOUT;
        }
        timeout = DWORD(left);
    }
}

DWORD CChangeNotification::Wait(DWORD milliseconds) {
    if (!m_pBackend) {
        SetLastError(NotOpenErrorCode());
        return WAIT_FAILED;
    }
    if (m_bSignalled) {
        return WAIT_OBJECT_0;
    }
    // The clock names no folder, so a tick stands for a change anywhere, and the names gathered so
    // far go.
    auto pollTick = [this] {
        m_bSignalled = true;
        m_wake.bAnything = true;
        m_wake.folders.clear();
        m_named.clear();
        return DWORD(WAIT_OBJECT_0);
    };
    DWORD timeout = milliseconds;
    bool pollAtTimeout = false;
    if (Polls()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              m_nextPoll - std::chrono::steady_clock::now())
                              .count();
        // An overdue poll signals without asking the backend. What the backend still holds is left
        // for Rearm to read.
        if (left <= 0) {
            return pollTick();
        }
        // With 1200 ms to the next poll, a wait of 5000 is cut to 1200 and ends in a tick, while a
        // wait of 500 stays 500 and ends in WAIT_TIMEOUT. When both fall together, the poll wins.
        if (timeout == INFINITE || DWORD(left) <= timeout) {
            timeout = DWORD(left);
            pollAtTimeout = true;
        }
    }
    // What wakes the backend may not count (its own doing, or events outside the tree): then it
    // waits again for what is left of the time.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        const DWORD waited = m_pBackend->Wait(timeout);
        if (waited == WAIT_OBJECT_0) {
            if (!Drain()) {
                return WAIT_FAILED;
            }
            // It was false on entry, so it is true here only if this Drain read something that
            // counts.
            if (m_bSignalled) {
                return WAIT_OBJECT_0;
            }
        } else if (waited == WAIT_TIMEOUT && pollAtTimeout) {
            return pollTick();
        } else {
            return waited;
        }
        if (timeout != INFINITE) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                // The time can run out while uncounted wakes are being read. A poll that fell due
                // meanwhile must still signal.
                return pollAtTimeout ? pollTick() : DWORD(WAIT_TIMEOUT);
            }
            timeout = DWORD(left);
        }
    }
}

BOOL CChangeNotification::CheckRoot() {
    if (!m_pBackend) {
        SetLastError(NotOpenErrorCode());
        return FALSE;
    }
    CFolderIdentity now;
    if (!ReadFolderIdentity(m_strRoot, &now)) {
        return FALSE;  // the system's own reason
    }
    // The path can be read and yet name another folder, so success in reading it is not enough:
    // the identity must be the one taken at Open.
    if (now != m_rootIdentity) {
        SetLastError(RootReplacedErrorCode());
        return FALSE;
    }
    return TRUE;
}

BOOL CChangeNotification::Rearm(CChangeWake* taken) {
    if (!m_pBackend) {
        SetLastError(NotOpenErrorCode());
        return FALSE;
    }
    SetPolling(m_dwPollMs, m_bPollAlways ? TRUE : FALSE);  // the clock counts from each re-arm
    CBackendNews news;
    // On failure the signal and the wake stay as they were, so a later Wait still returns at once.
    if (!m_pBackend->Rearm(&news)) {
        return FALSE;
    }
    m_nOverflows += news.nOverflows;
    if (taken != nullptr) {
        // Merged before the wake is handed over, so that an overflow read only now also cancels
        // the names gathered earlier.
        if (news.bSignalled) {
            Take(news);
        }
        *taken = std::move(m_wake);
    }
    // The exchange stands on the left so that the flag is cleared every time. The other way round,
    // a true news.bRootGone would skip it and the next re-arm would report the loss again.
    const bool rootGone = std::exchange(m_bRootGone, false) || news.bRootGone;
    m_bSignalled = false;
    m_wake = CChangeWake{};
    // Must be emptied together with m_wake: a folder left here would pass for one already listed,
    // and its next change would not be named.
    m_named.clear();
    if (rootGone) {
        SetLastError(RootReplacedErrorCode());
        return FALSE;
    }
    // Checked after arming, as the path may have come to name another folder without any signal.
    return CheckRoot();
}

BOOL CChangeNotification::Close() noexcept {
    const bool wasOpen = m_pBackend != nullptr;
    m_pBackend.reset();
    m_pollingReason = CReason{};
    m_bSignalled = false;
    m_bRootGone = false;
    m_wake = CChangeWake{};
    m_named.clear();
    return wasOpen ? TRUE : FALSE;
}

int CChangeNotification::GetWatchedFolderCount() const noexcept {
    if (!m_pBackend) {
        return 0;
    }
    switch (m_pBackend->GetReach()) {
        case CNotifyReach::kPerFolder:
            // Relies on the backend's contract that a per-folder reach comes with a watch set,
            // hence no test for null.
            return m_pBackend->GetFolderWatches()->GetWatchCount();
        case CNotifyReach::kWholeTree:
            return 1;
        case CNotifyReach::kNothing:
            break;
    }
    return 0;
}
