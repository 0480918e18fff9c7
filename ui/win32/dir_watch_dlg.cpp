#include "ui/win32/dir_watch_dlg.h"

#include <commctrl.h>
#include <shlobj.h>

#include "platform/current_directory.h"
#include "platform/message_box.h"
#include "ui/win32/message_box_presenter.h"
#include "ui/win32/resource.h"
#include "watcher/change_text.h"

namespace {

// The worker's status text is waiting in m_strPendingStatus.
constexpr UINT WM_KELVANE_STATUS = WM_APP + 1;

// The edit box takes at most this many characters, as the template's data exchange says.
constexpr int kMaxDirectoryChars = 1024;

CString WindowText(HWND window) {
    const int length = ::GetWindowTextLengthA(window);
    if (length <= 0) {
        return CString();
    }
    CString text;
    std::string buffer(std::size_t(length) + 1, '\0');
    const int got = ::GetWindowTextA(window, buffer.data(), length + 1);
    return CString(buffer.data(), got > 0 ? got : 0);
}

}  // namespace

CDirWatchDlg::CDirWatchDlg(HWND parent)
    : m_hParent(parent),
      m_strDirectory(""),
      m_hIcon(::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN))) {}

CDirWatchDlg::~CDirWatchDlg() = default;

INT_PTR CDirWatchDlg::DoModal() {
    return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), m_hParent,
                             DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDirWatchDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDirWatchDlg*>(lParam);
        ::SetWindowLongPtrA(window, DWLP_USER, lParam);
        self->m_hWnd = window;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CDirWatchDlg*>(::GetWindowLongPtrA(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    const INT_PTR handled = self->HandleMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        self->m_hWnd = nullptr;
    }
    return handled;
}

INT_PTR CDirWatchDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            if (::IsIconic(m_hWnd)) {
                OnPaint();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT,
                                reinterpret_cast<LONG_PTR>(OnQueryDragIcon()));
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_DIRECTORY:
                    if (HIWORD(wParam) == EN_CHANGE) {
                        OnChangeDirectory();
                    }
                    return TRUE;
                case IDC_BROWSE:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        OnBrowse();
                    }
                    return TRUE;
                case IDC_START:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        OnStart();
                    }
                    return TRUE;
                case IDOK:
                    OnOK();
                    return TRUE;
                case IDC_STOP:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        OnStop();
                    }
                    return TRUE;
                case IDCANCEL:
                    OnCancel();
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_KELVANE_STATUS: {
            CString text;
            {
                std::lock_guard<std::mutex> guard(m_statusLock);
                if (!m_bStatusPending) {
                    return TRUE;
                }
                text = m_strPendingStatus;
                m_bStatusPending = false;
            }
            SetStatus(text);
            return TRUE;
        }
        case kelvane::ui::WM_KELVANE_MESSAGE_BOX:
            kelvane::ui::AnswerMessageBox(m_hWnd, lParam);
            return TRUE;
        default:
            return FALSE;
    }
    (void)lParam;
}

BOOL CDirWatchDlg::OnInitDialog() {
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendDlgItemMessageA(m_hWnd, IDC_DIRECTORY, EM_LIMITTEXT, kMaxDirectoryChars, 0);
    kelvane::ui::InstallMessageBoxPresenter(m_hWnd);

    // A current folder of any length, where the system has one.
    CString folder;
    if (GetCurrentDirectory(&folder)) {
        m_strDirectory = folder;
        UpdateData(FALSE);
    }
    EnableControl(IDC_STOP, FALSE);
    EnableControl(IDC_START, TRUE);
    EnableControl(IDC_BROWSE, TRUE);
    EnableControl(IDC_DIRECTORY, TRUE);
    return TRUE;
}

void CDirWatchDlg::OnPaint() {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(m_hWnd, &paint);
    ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
}

void CDirWatchDlg::OnChangeDirectory() {
    UpdateData(TRUE);
    EnableControl(IDC_START, m_strDirectory.IsEmpty() ? FALSE : TRUE);
}

void CDirWatchDlg::OnStart() {
    UpdateData(TRUE);
    EnableControl(IDC_STOP, TRUE);
    EnableControl(IDC_START, FALSE);
    EnableControl(IDC_BROWSE, FALSE);
    EnableControl(IDC_DIRECTORY, FALSE);
    SetStatus("Start dir check...");
    m_watcher.SetDirectory(m_strDirectory);
    m_watcher.m_pUserData = this;
    m_watcher.m_pfnCallback = OnDirChange;
    m_watcher.Start();  // a refusal still leaves the started state shown, as Stop undoes it
}

void CDirWatchDlg::OnStop() {
    m_watcher.Stop();
    EnableControl(IDC_STOP, FALSE);
    EnableControl(IDC_START, TRUE);
    EnableControl(IDC_BROWSE, TRUE);
    EnableControl(IDC_DIRECTORY, TRUE);
    SetStatus("Stop dir check...");
}

void CDirWatchDlg::OnOK() {
    // The framework's: keep the text, then end; the watcher stops as the dialog goes.
    if (UpdateData(TRUE)) {
        kelvane::ui::ShutDownMessageBoxPresenter();
        ::EndDialog(m_hWnd, IDOK);
    }
}

void CDirWatchDlg::OnCancel() {
    OnStop();
    kelvane::ui::ShutDownMessageBoxPresenter();
    ::EndDialog(m_hWnd, IDCANCEL);
}

void CDirWatchDlg::SetStatus(CString text) {
    ::SetDlgItemTextA(m_hWnd, IDC_STATUS, text.GetString());
}

int CDirWatchDlg::OnDirChange(CFileDirInfo info, int kind, void* user) {
    CString text;
    if (!FormatChangeText(info, kind, &text)) {
        return 1;
    }
    static_cast<CDirWatchDlg*>(user)->PostStatus(text);
    return 0;
}

void CDirWatchDlg::PostStatus(const CString& text) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        post = !m_bStatusPending;  // one message carries the latest text, however many came
        m_strPendingStatus = text;
        m_bStatusPending = true;
    }
    if (post && m_hWnd != nullptr) {
        ::PostMessageA(m_hWnd, WM_KELVANE_STATUS, 0, 0);
    }
}

BOOL CDirWatchDlg::UpdateData(BOOL save) {
    const HWND edit = ::GetDlgItem(m_hWnd, IDC_DIRECTORY);
    if (!save) {
        ::SetWindowTextA(edit, m_strDirectory.GetString());
        return TRUE;
    }
    const CString text = WindowText(edit);
    if (text.GetLength() > kMaxDirectoryChars) {
        CString why;
        why.Format("Please enter no more than %d characters.", kMaxDirectoryChars);
        ::MessageBoxA(m_hWnd, why.GetString(), "Kelvane", MB_OK | MB_ICONEXCLAMATION);
        ::SetFocus(edit);
        return FALSE;
    }
    m_strDirectory = text;
    return TRUE;
}

void CDirWatchDlg::EnableControl(int id, BOOL enable) {
    ::EnableWindow(::GetDlgItem(m_hWnd, id), enable);
}
