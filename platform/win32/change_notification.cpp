// The change notification on Windows: one FindFirstChangeNotificationA handle on the root, which
// the system keeps signalling for the whole subtree when asked to; re-armed with
// FindNextChangeNotification.
#include "platform/change_notification.h"

#include "platform/last_error.h"

struct CChangeNotification::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    CString root;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::FindCloseChangeNotification(handle);
        }
    }

    // The handle lives on while its folder is deleted or renamed and then never signals again;
    // as on Linux, a root that is no longer a folder at its path ends the watch.
    bool RootStillThere() const {
        const DWORD attributes = ::GetFileAttributesA(root.IsEmpty() ? "." : root.GetString());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return false;  // the system's error stays set
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ::SetLastError(ERROR_DIRECTORY);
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
    impl->handle = ::FindFirstChangeNotificationA(folder.IsEmpty() ? "." : folder.GetString(),
                                                  watchSubtree, filter);
    if (impl->handle == INVALID_HANDLE_VALUE) {
        return FALSE;  // GetLastError tells why
    }
    m_pImpl = std::move(impl);
    return TRUE;
}

BOOL CChangeNotification::IsOpen() const noexcept {
    return m_pImpl != nullptr ? TRUE : FALSE;
}

DWORD CChangeNotification::Wait(DWORD milliseconds) {
    if (!m_pImpl) {
        return WAIT_FAILED;
    }
    return ::WaitForSingleObject(m_pImpl->handle, milliseconds);
}

BOOL CChangeNotification::Rearm() {
    if (!m_pImpl) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!::FindNextChangeNotification(m_pImpl->handle)) {
        return FALSE;
    }
    return m_pImpl->RootStillThere() ? TRUE : FALSE;
}

BOOL CChangeNotification::Close() noexcept {
    const bool wasOpen = m_pImpl != nullptr;
    m_pImpl.reset();
    return wasOpen ? TRUE : FALSE;
}

int CChangeNotification::GetWatchedFolderCount() const noexcept {
    return m_pImpl ? 1 : 0;  // one handle covers the tree
}
