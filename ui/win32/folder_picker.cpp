// The "..." button: the shell's folder browser, opened on the process's current folder.
#include <shlobj.h>

#include "platform/current_directory.h"
#include "ui/win32/dir_watch_dlg.h"

namespace {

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

}  // namespace

int CALLBACK BrowseCallbackProc(HWND window, UINT message, LPARAM param, LPARAM /*data*/) {
    char path[MAX_PATH];
    switch (message) {
        case BFFM_INITIALIZED:
            if (::GetCurrentDirectoryA(MAX_PATH, path) != 0) {
                ::SendMessageA(window, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(path));
            }
            break;
        case BFFM_SELCHANGED:
            if (::SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(param), path)) {
                ::SendMessageA(window, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
            }
            break;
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
    BROWSEINFOA browse{};
    browse.hwndOwner = m_hWnd.load();
    browse.pidlRoot = nullptr;
    browse.pszDisplayName = nullptr;
    browse.lpszTitle = " Directory Location...";
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX;
    browse.lpfn = BrowseCallbackProc;
    browse.lParam = 0;
    const PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderA(&browse);
    if (chosen == nullptr) {
        return;  // cancelled
    }
    char path[MAX_PATH];
    if (::SHGetPathFromIDListA(chosen, path)) {
        m_strDirectory = path;
        UpdateData(FALSE);  // the edit box's change notification then re-evaluates Start
    }
    malloc.Get()->Free(chosen);
}
