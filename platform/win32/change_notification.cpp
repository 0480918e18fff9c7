// The change notification on Windows: one FindFirstChangeNotificationA handle on the root, which
// the system keeps signalling for the whole subtree when asked to; re-armed with
// FindNextChangeNotification.
#include "platform/change_notification.h"

#include "platform/last_error.h"
#include "platform/win32/folder_identity.h"

struct CChangeNotification::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    CString root;
    CFolderIdentity identity;
    bool remote = false;  // the root is on a network drive
    DWORD pollMs = 0;     // 0: no polling
    bool pollAlways = false;
    ULONGLONG armedAt = 0;  // GetTickCount64 at the last open or re-arm

    bool Polls() const { return pollMs > 0 && (pollAlways || remote); }

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::FindCloseChangeNotification(handle);
        }
    }

    // The handle lives on while its folder is deleted, renamed or replaced, and then never
    // signals again; as on Linux, a path that no longer names the watched folder ends the watch.
    bool RootStillThere() const {
        CFolderIdentity now;
        if (!kelvane::win32::ReadFolderIdentity(root.IsEmpty() ? CString(".") : root, &now)) {
            return false;  // the system's error stays set
        }
        if (now != identity) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        return true;
    }
};

CChangeNotification::CChangeNotification() = default;
CChangeNotification::CChangeNotification(CChangeNotification&&) noexcept = default;
CChangeNotification& CChangeNotification::operator=(CChangeNotification&&) noexcept = default;
CChangeNotification::~CChangeNotification() = default;

BOOL CChangeNotification::Open(const CString& folder, BOOL watchSubtree, DWORD filter) {
    Close();
    auto impl = std::make_unique<Impl>();
    impl->root = folder;
    if (!kelvane::win32::ReadFolderIdentity(folder.IsEmpty() ? CString(".") : folder,
                                            &impl->identity)) {
        return FALSE;
    }
    impl->handle = ::FindFirstChangeNotificationA(folder.IsEmpty() ? "." : folder.GetString(),
                                                  watchSubtree, filter);
    if (impl->handle == INVALID_HANDLE_VALUE) {
        return FALSE;  // GetLastError tells why
    }
    char volume[MAX_PATH];
    if (::GetVolumePathNameA(folder.IsEmpty() ? "." : folder.GetString(), volume, sizeof volume)) {
        impl->remote = ::GetDriveTypeA(volume) == DRIVE_REMOTE;
    }
    impl->armedAt = ::GetTickCount64();
    m_pImpl = std::move(impl);
    return TRUE;
}

// One handle covers the whole tree: there is nothing to feed it folder by folder.
BOOL CChangeNotification::OpenForScan(const CString& folder, DWORD filter) {
    return Open(folder, TRUE, filter);
}

void CChangeNotification::WatchListedFolder(const CListedFolder& /*folder*/) {}

BOOL CChangeNotification::Reconcile(const CListedFolders& /*folders*/) {
    return TRUE;
}

CFolderIdentity CChangeNotification::GetRootIdentity() const noexcept {
    return m_pImpl ? m_pImpl->identity : CFolderIdentity{};
}

BOOL CChangeNotification::IsOpen() const noexcept {
    return m_pImpl != nullptr ? TRUE : FALSE;
}

DWORD CChangeNotification::Wait(DWORD milliseconds) {
    if (!m_pImpl) {
        return WAIT_FAILED;
    }
    if (!m_pImpl->Polls()) {
        return ::WaitForSingleObject(m_pImpl->handle, milliseconds);
    }
    // A network drive's server may not pass on changes made by others: look again each
    // interval whether or not anything signalled.
    const ULONGLONG elapsed = ::GetTickCount64() - m_pImpl->armedAt;
    if (elapsed >= m_pImpl->pollMs) {
        return WAIT_OBJECT_0;
    }
    const DWORD left = DWORD(m_pImpl->pollMs - elapsed);
    const DWORD result =
        ::WaitForSingleObject(m_pImpl->handle, milliseconds < left ? milliseconds : left);
    if (result == WAIT_TIMEOUT && ::GetTickCount64() - m_pImpl->armedAt >= m_pImpl->pollMs) {
        return WAIT_OBJECT_0;
    }
    return result;
}

void CChangeNotification::SetPolling(DWORD intervalMs, BOOL always) {
    if (m_pImpl) {
        m_pImpl->pollMs = intervalMs;
        m_pImpl->pollAlways = always != FALSE;
    }
}

BOOL CChangeNotification::Rearm() {
    if (!m_pImpl) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!::FindNextChangeNotification(m_pImpl->handle)) {
        return FALSE;
    }
    m_pImpl->armedAt = ::GetTickCount64();
    return m_pImpl->RootStillThere() ? TRUE : FALSE;
}

BOOL CChangeNotification::Close() noexcept {
    const bool wasOpen = m_pImpl != nullptr;
    m_pImpl.reset();
    return wasOpen ? TRUE : FALSE;
}

BOOL CChangeNotification::CheckRoot() {
    if (!m_pImpl) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return m_pImpl->RootStillThere() ? TRUE : FALSE;
}

int CChangeNotification::GetWatchedFolderCount() const noexcept {
    return m_pImpl ? 1 : 0;  // one handle covers the tree
}

unsigned CChangeNotification::GetOverflowCount() const noexcept {
    return 0;  // no queue of its own to overflow
}
