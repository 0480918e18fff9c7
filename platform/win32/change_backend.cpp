// The change notification on Windows: one FindFirstChangeNotificationA handle on the root, which
// the system keeps signalling for the whole subtree; re-armed with FindNextChangeNotification.
// It names no folder.
#include "platform/change_backend.h"

namespace {

class CFindChangeBackend final : public CChangeBackend {
public:
    CFindChangeBackend() = default;
    CFindChangeBackend(const CFindChangeBackend&) = delete;
    CFindChangeBackend& operator=(const CFindChangeBackend&) = delete;
    ~CFindChangeBackend() override {
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::FindCloseChangeNotification(m_handle);
        }
    }

    bool Open(const CString& folder, DWORD filter) {
        const char* path = folder.IsEmpty() ? "." : folder.GetString();
        m_handle = ::FindFirstChangeNotificationA(path, TRUE, filter);
        if (m_handle == INVALID_HANDLE_VALUE) {
            return false;  // GetLastError tells why
        }
        char volume[MAX_PATH];
        if (::GetVolumePathNameA(path, volume, sizeof volume)) {
            m_bRemote = ::GetDriveTypeA(volume) == DRIVE_REMOTE;
        }
        return true;
    }

    CNotifyReach GetReach() const noexcept override { return CNotifyReach::kWholeTree; }
    CFolderWatchSet* GetFolderWatches() noexcept override { return nullptr; }

    DWORD Wait(DWORD milliseconds) override {
        const DWORD result = ::WaitForSingleObject(m_handle, milliseconds);
        return result == WAIT_OBJECT_0 || result == WAIT_FAILED ? result : WAIT_TIMEOUT;
    }

    // The handle is signalled and stays so until re-armed; it never says where.
    bool Collect(CBackendNews* news) override {
        news->bSignalled = true;
        news->bAnything = true;
        return true;
    }

    bool Rearm(CBackendNews* /*news*/) override {
        return ::FindNextChangeNotification(m_handle) != FALSE;
    }

    bool ArmForMore() override { return ::FindNextChangeNotification(m_handle) != FALSE; }

    // A network drive's server may not pass on changes made by others.
    bool WantsPolling() const override { return m_bRemote; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_bRemote = false;
};

}  // namespace

std::unique_ptr<CChangeBackend> OpenChangeBackend(const CString& folder,
                                                  const CFolderIdentity& /*identity*/, DWORD filter,
                                                  CPollingReason* /*reason*/) {
    auto backend = std::make_unique<CFindChangeBackend>();
    if (!backend->Open(folder, filter)) {
        return nullptr;
    }
    return backend;
}

// The handle has no limit to reach.
std::unique_ptr<CChangeBackend> OpenFallbackBackend(const CString& /*folder*/,
                                                    const CFolderIdentity& /*identity*/,
                                                    DWORD /*filter*/,
                                                    const CListedFolders& /*folders*/) {
    return OpenPollingBackend();
}
