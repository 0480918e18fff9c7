// The change notification on Windows: one FindFirstChangeNotificationW handle on the root's
// "\\?\" path, which the system keeps signalling for the whole subtree; re-armed with
// FindNextChangeNotification. It names no folder. A drive that has no change notification is
// polled instead.
#include "platform/change_backend.h"

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/last_error.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/wide_path.h"

namespace {

using kelvane::win32::SystemCalls;

// What a file system or redirector without change notifications (WebDAV, some NAS) answers
// FindFirstChangeNotification with, the folder being there: the request itself is unknown to it.
bool IsNotificationUnsupported(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

// Whether the drive that holds systemPath passes changes on from a server that may not hear of
// those made by others. A share's path says so itself; a mapped drive letter by its type.
bool IsOnNetworkDrive(const std::wstring& systemPath) {
    static constexpr std::wstring_view kShare = L"\\\\?\\UNC\\";
    if (systemPath.compare(0, kShare.size(), kShare) == 0) {
        return true;
    }
    // The volume's path is the start of the path, with a backslash at its end.
    std::wstring volume(systemPath.size() + 2, L'\0');
    if (!::GetVolumePathNameW(systemPath.c_str(), volume.data(), DWORD(volume.size()))) {
        return false;
    }
    volume.resize(wcslen(volume.c_str()));
    // A drive letter's root is asked for as "N:\": given as "\\?\N:\", Wine takes a mapped
    // network drive for a fixed one. The root is short; nothing in it is rewritten.
    static constexpr std::wstring_view kPrefix = L"\\\\?\\";
    if (volume.size() == kPrefix.size() + 3 && volume.compare(0, kPrefix.size(), kPrefix) == 0 &&
        volume[kPrefix.size() + 1] == L':') {
        volume.erase(0, kPrefix.size());
    }
    return ::GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
}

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

    // FALSE, with the system's error set, when the folder cannot be watched.
    bool Open(const CString& folder, DWORD filter) {
        const std::wstring path = kelvane::win32::ToSystemPath(folder);
        if (path.empty()) {
            return false;
        }
        m_handle = SystemCalls().findFirstChangeNotification.load()(path.c_str(), TRUE, filter);
        if (m_handle == INVALID_HANDLE_VALUE) {
            return false;
        }
        m_bRemote = IsOnNetworkDrive(path);
        return true;
    }

    CNotifyReach GetReach() const noexcept override { return CNotifyReach::kWholeTree; }
    CFolderWatchSet* GetFolderWatches() noexcept override { return nullptr; }

    DWORD Wait(DWORD milliseconds) override {
        const DWORD result = SystemCalls().waitForSingleObject.load()(m_handle, milliseconds);
        return result == WAIT_OBJECT_0 || result == WAIT_FAILED ? result : WAIT_TIMEOUT;
    }

    // The handle is signalled and stays so until re-armed; it never says where.
    bool Collect(CBackendNews* news) override {
        news->bSignalled = true;
        news->bAnything = true;
        return true;
    }

    bool Rearm(CBackendNews* /*news*/) override {
        return SystemCalls().findNextChangeNotification.load()(m_handle) != FALSE;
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
                                                  CPollingReason* reason) {
    auto backend = std::make_unique<CFindChangeBackend>();
    if (backend->Open(folder, filter)) {
        return backend;
    }
    const DWORD code = ::GetLastError();
    if (!IsNotificationUnsupported(code)) {
        return nullptr;
    }
    // Not a reason to give the watch up: the snapshots tell what changed all the same.
    reason->code = code;
    reason->text.Format(
        "the drive does not report changes: FindFirstChangeNotification Error "
        "N%lu, %s",
        static_cast<unsigned long>(code), FormatSystemMessage(code).GetString());
    return OpenPollingBackend();
}

// The handle has no limit to reach.
std::unique_ptr<CChangeBackend> OpenFallbackBackend(const CString& /*folder*/,
                                                    const CFolderIdentity& /*identity*/,
                                                    DWORD /*filter*/,
                                                    const CListedFolders& /*folders*/) {
    return OpenPollingBackend();
}
