// The "..." button: the shell's folder browser, opened on the edit box's folder. Its paths go
// through UTF-16 buffers of the system's longest path, so a deep folder is neither opened on
// the wrong place nor cut short when picked.
#include <shlobj.h>

#include <string>

#include "platform/win32/wide_path.h"
#include "ui/watch_dialog_logic.h"
#include "ui/win32/dir_watch_dlg.h"

namespace {

// The longest path the system has, in UTF-16 units with the terminator.
constexpr UINT kLongestPath = 32768;

// The shell's allocator, released on every way out.
class CShellMalloc {
public:
    CShellMalloc() {
        if (FAILED(::SHGetMalloc(&m_pMalloc))) {
            m_pMalloc = nullptr;
        }
    }
    CShellMalloc(const CShellMalloc&) = delete;
    CShellMalloc& operator=(const CShellMalloc&) = delete;
    ~CShellMalloc() {
        if (m_pMalloc != nullptr) {
            m_pMalloc->Release();
        }
    }
    IMalloc* Get() const noexcept { return m_pMalloc; }

private:
    IMalloc* m_pMalloc = nullptr;
};

// The item's path in the file system; FALSE when it has none (Control Panel, say).
BOOL GetPathOfItem(PCIDLIST_ABSOLUTE item, std::wstring* path) {
    std::wstring buffer(kLongestPath, L'\0');
    if (!::SHGetPathFromIDListEx(item, buffer.data(), kLongestPath, GPFIDL_DEFAULT)) {
        return FALSE;
    }
    buffer.resize(wcslen(buffer.c_str()));
    *path = std::move(buffer);
    return TRUE;
}

}  // namespace

int CALLBACK BrowseCallbackProc(HWND window, UINT message, LPARAM param, LPARAM data) {
    switch (message) {
        case BFFM_INITIALIZED:
            if (data != 0) {
                ::SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
            }
            break;
        case BFFM_SELCHANGED: {
            std::wstring path;
            if (GetPathOfItem(reinterpret_cast<PCIDLIST_ABSOLUTE>(param), &path)) {
                const std::wstring shown = kelvane::win32::Widen(
                    GetBrowserStatusText(CString(kelvane::win32::Narrow(path).c_str())).View());
                ::SendMessageW(window, BFFM_SETSTATUSTEXTW, 0,
                               reinterpret_cast<LPARAM>(shown.c_str()));
            }
            break;
        }
        default:
            break;
    }
    return 0;
}

void CDirWatchDlg::OnBrowse() {
    UpdateData(TRUE);
    const CShellMalloc malloc;
    if (malloc.Get() == nullptr) {
        return;
    }
    const std::wstring startPath =
        kelvane::win32::Widen(GetBrowserStartFolder(m_strDirectory).View());
    BROWSEINFOW browse{};
    browse.hwndOwner = m_hWnd.load();
    browse.pidlRoot = nullptr;
    browse.pszDisplayName = nullptr;
    browse.lpszTitle = L" Directory Location...";
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_STATUSTEXT;
    browse.lpfn = BrowseCallbackProc;
    browse.lParam = startPath.empty() ? 0 : reinterpret_cast<LPARAM>(startPath.c_str());
    const PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
    if (chosen == nullptr) {
        return;  // cancelled
    }
    std::wstring path;
    if (GetPathOfItem(chosen, &path) &&
        TakeBrowserChoice(CString(kelvane::win32::Narrow(path).c_str()), &m_strDirectory)) {
        UpdateData(FALSE);  // the edit box's change notification then re-evaluates Start
    }
    malloc.Get()->Free(chosen);
}
