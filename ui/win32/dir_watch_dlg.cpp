/*
 * Runs a modal dialog that edits a folder path, starts and stops a watcher on it and shows the
 * watcher's latest report. DialogProc finds the object behind the window and HandleMessage routes
 * each message to a handler; the handlers keep m_strDirectory in step with the edit box and leave
 * enabling and focus to the shared logic, through a short-lived CView. Reports arrive on the
 * worker's thread, where OnDirChange and OnDirNotice make a text of them and PostStatus stores it
 * under m_statusLock and posts a message. The dialog's thread then takes the text and calls
 * SetStatus, so the worker touches no control itself.
 */
#include "ui/win32/dir_watch_dlg.h"

#include <commctrl.h>
#include <shlobj.h>

#include <utility>

#include "platform/current_directory.h"
#include "platform/message_box.h"
#include "ui/watch_dialog_logic.h"
#include "ui/win32/message_box_presenter.h"
#include "ui/win32/resource.h"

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
    // The reported length leaves out the terminator, hence the extra byte. It can also be larger
    // than the text really is, so the string is built from the count that was copied.
    std::string buffer(std::size_t(length) + 1, '\0');
    const int got = ::GetWindowTextA(window, buffer.data(), length + 1);
    return CString(buffer.data(), got > 0 ? got : 0);
}

int ControlId(CDialogControl control) {
    switch (control) {
        case CDialogControl::kDirectory:
            return IDC_DIRECTORY;
        case CDialogControl::kBrowse:
            return IDC_BROWSE;
        case CDialogControl::kStart:
            return IDC_START;
        case CDialogControl::kStop:
            break;
    }
    return IDC_STOP;
}

}  // namespace

// The template's controls, as the dialog's logic drives them.
class CDirWatchDlg::CView final : public CWatchDialogView {
public:
    // Holds nothing but the reference, so a handler can build one on the stack whenever it has a
    // state to show.
    explicit CView(CDirWatchDlg& dialog) : m_dialog(dialog) {}
    void EnableControl(CDialogControl control, bool enable) override {
        m_dialog.EnableControl(ControlId(control), enable ? TRUE : FALSE);
    }
    void FocusControl(CDialogControl control) override { m_dialog.GotoDlgCtrl(ControlId(control)); }
    void ShowStatusMessage(const char* message) override { m_dialog.SetStatus(message); }

private:
    CDirWatchDlg& m_dialog;
};

CDirWatchDlg::CDirWatchDlg(HWND parent, CString startFolder)
    : m_hParent(parent),
      m_strStartFolder(std::move(startFolder)),
      m_strDirectory(""),
      m_hIcon(::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN))),
      m_hSmallIcon(static_cast<HICON>(::LoadImageA(
          ::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN), IMAGE_ICON,
          ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR))) {}

CDirWatchDlg::~CDirWatchDlg() {
    // Only the small icon is destroyed: LoadImage made it without LR_SHARED, so it belongs to this
    // object, while LoadIcon returns a shared icon that must not be destroyed.
    if (m_hSmallIcon != nullptr) {
        ::DestroyIcon(m_hSmallIcon);
    }
}

INT_PTR CDirWatchDlg::DoModal() {
    return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), m_hParent,
                             DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDirWatchDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // DoModal passed the object as the creation parameter, which arrives with this message. The
    // pointer and m_hWnd are stored before OnInitDialog runs, because its calls need the window
    // and already cause messages that come back through here.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDirWatchDlg*>(lParam);
        ::SetWindowLongPtrA(window, DWLP_USER, lParam);
        self->m_hWnd = window;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CDirWatchDlg*>(::GetWindowLongPtrA(window, DWLP_USER));
    // Some messages, WM_SETFONT for one, reach a dialog before WM_INITDIALOG, when no object is
    // stored yet; they are left to the default handling.
    if (self == nullptr) {
        return FALSE;
    }
    const INT_PTR handled = self->HandleMessage(message, wParam, lParam);
    // This is the last message a window gets, so the handle is cleared only after it has been
    // handled. From then on PostStatus finds null and posts nothing.
    if (message == WM_NCDESTROY) {
        self->m_hWnd = nullptr;
    }
    return handled;
}

INT_PTR CDirWatchDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            // Only a minimized window is painted here, with its icon; otherwise FALSE lets the
            // system paint the dialog.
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
                // Esc and the caption's close button arrive as this command too, so they stop the
                // watch just as a Cancel button would.
                case IDCANCEL:
                    OnCancel();
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_KELVANE_STATUS: {
            CString text;
            {
                // The text is copied and the flag cleared under one lock, so a report that comes
                // later sees the flag down and posts a message of its own. The lock is released
                // before SetStatus, so the worker does not wait while the controls are redrawn.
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
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(m_hSmallIcon != nullptr ? m_hSmallIcon : m_hIcon));
    ::SendDlgItemMessageA(m_hWnd, IDC_DIRECTORY, EM_LIMITTEXT, kMaxDirectoryChars, 0);
    kelvane::ui::InstallMessageBoxPresenter(m_hWnd);
    CreateStatusTip();

    // The folder of the command line, or a current folder of any length where the system has one.
    CString folder = m_strStartFolder;
    // The current folder is asked for only when the command line gave none. If that fails as well,
    // m_strDirectory stays empty and ShowOpened puts the focus on the folder box.
    if (!folder.IsEmpty() || GetCurrentDirectory(&folder)) {
        m_strDirectory = folder;
        UpdateData(FALSE);
    }
    CView view(*this);
    // Comes after the edit box is filled, since filling it already runs OnChangeDirectory, which
    // sets Start alone; this call settles all four controls and the focus.
    ShowOpened(view, !m_strDirectory.IsEmpty());
    return FALSE;  // the focus is set
}

void CDirWatchDlg::OnPaint() {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(m_hWnd, &paint);
    ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    // Centres the icon, rounding an odd remainder up: a client width of 49 and an icon width of 32
    // give (49 - 32 + 1) / 2 = 9.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
}

void CDirWatchDlg::OnChangeDirectory() {
    UpdateData(TRUE);
    CView view(*this);
    ShowFolderEdited(view, !m_strDirectory.IsEmpty());
}

void CDirWatchDlg::OnStart() {
    // Reads the box before anything else, so that the watcher gets the text the user sees.
    UpdateData(TRUE);
    CView view(*this);
    ShowStarted(view);
    m_watcher.SetDirectory(m_strDirectory);
    // The object and both handlers are set before Start, because the worker may report as soon as
    // it runs. The pointer comes back as the handlers' user argument, so the dialog has to outlive
    // the worker.
    m_watcher.m_pUserData = this;
    m_watcher.m_pfnCallback = OnDirChange;
    m_watcher.m_pfnNoticeCallback = OnDirNotice;
    m_watcher.Start();  // a refusal still leaves the started state shown, as Stop undoes it
}

void CDirWatchDlg::OnStop() {
    m_watcher.Stop();
    CView view(*this);
    ShowStopped(view);
}

void CDirWatchDlg::OnOK() {
    // The framework's: keep the text, then end; the watcher stops as the dialog goes.
    if (UpdateData(TRUE)) {
        // The presenter was installed on this window, so it is shut down while the window still
        // exists.
        kelvane::ui::ShutDownMessageBoxPresenter();
        ::EndDialog(m_hWnd, IDOK);
    }
}

void CDirWatchDlg::OnCancel() {
    // Runs whether or not a watch was started, so Stop is also called on an idle watcher.
    OnStop();
    kelvane::ui::ShutDownMessageBoxPresenter();
    ::EndDialog(m_hWnd, IDCANCEL);
}

void CDirWatchDlg::SetStatus(CString text) {
    // Kept in full because the line may show only part of it; UpdateStatusTip measures this member
    // and hands it to the tooltip, so it must be set first.
    m_strStatus = std::move(text);
    ::SetDlgItemTextA(m_hWnd, IDC_STATUS, m_strStatus.GetString());
    UpdateStatusTip();
}

void CDirWatchDlg::CreateStatusTip() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};  // the tooltip's class
    ::InitCommonControlsEx(&controls);
    const HWND status = ::GetDlgItem(m_hWnd, IDC_STATUS);
    // TTS_NOPREFIX keeps an "&" in a path from being taken as a shortcut mark, and TTS_ALWAYSTIP
    // shows the tip even while the dialog is inactive. If creation fails the handle stays null,
    // and UpdateStatusTip then does nothing.
    m_hStatusTip = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                     WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                                     ::GetModuleHandleA(nullptr), nullptr);
    if (m_hStatusTip == nullptr || status == nullptr) {
        return;
    }
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;  // the line is SS_NOTIFY, so it sees the mouse
    tool.hwnd = m_hWnd;
    // With TTF_IDISHWND the id is the control's window handle. This id and hwnd together name the
    // tool, so UpdateStatusTip must fill in the same pair to reach it.
    tool.uId = reinterpret_cast<UINT_PTR>(status);
    tool.lpszText = const_cast<char*>("");
    ::SendMessageA(m_hStatusTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    // A long path wraps at its spaces rather than running off the screen.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // Setting a maximum width is also what lets a tooltip break lines at all. Three quarters of
    // the work area is used: 1440 pixels for a width of 1920.
    if (::GetMonitorInfoA(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        ::SendMessageA(m_hStatusTip, TTM_SETMAXTIPWIDTH, 0,
                       (monitor.rcWork.right - monitor.rcWork.left) * 3 / 4);
    }
}

void CDirWatchDlg::UpdateStatusTip() {
    const HWND status = ::GetDlgItem(m_hWnd, IDC_STATUS);
    if (m_hStatusTip == nullptr || status == nullptr) {
        return;
    }
    bool fits = true;
    if (!m_strStatus.IsEmpty()) {
        RECT client{};
        ::GetClientRect(status, &client);
        const HDC dc = ::GetDC(status);
        // A fresh device context holds the system's default font, so the line's own font is
        // selected before measuring; with another font the width would be wrong. The earlier font
        // is put back before the context is released.
        const HGDIOBJ font =
            ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(status, WM_GETFONT, 0, 0)));
        // DT_CALCRECT draws nothing and only stretches this rectangle to the text's size on one
        // line. DT_NOPREFIX counts an "&" as a visible character.
        RECT needed{0, 0, 0, 0};
        ::DrawTextA(dc, m_strStatus.GetString(), m_strStatus.GetLength(), &needed,
                    DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        ::SelectObject(dc, font);
        ::ReleaseDC(status, dc);
        // A text exactly as wide as the line still fits: 300 pixels in 300 needs no tip, 301 does.
        fits = needed.right - needed.left <= client.right - client.left;
    }
    // No text, no tip: a line that shows all of its text needs none.
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(status);
    tool.lpszText = const_cast<char*>(fits ? "" : m_strStatus.GetString());
    ::SendMessageA(m_hStatusTip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}

int CDirWatchDlg::OnDirChange(CFileDirInfo info, int kind, void* user) {
    CString text;
    // A kind without a format posts nothing, so the status line keeps its text, and the result is
    // 1 instead of 0.
    if (!FormatStatusChangeText(info, kind, &text)) {
        return 1;
    }
    static_cast<CDirWatchDlg*>(user)->PostStatus(text);
    return 0;
}

void CDirWatchDlg::OnDirNotice(const CDirNotice& notice, void* user) {
    CString text;
    if (GetNoticeStatusText(notice, &text)) {
        static_cast<CDirWatchDlg*>(user)->PostStatus(text);
    }
}

void CDirWatchDlg::PostStatus(const CString& text) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        // The flag is read before it is set, so only the first report since the last pickup posts.
        // If three changes come before the dialog's thread gets to the message, the second and
        // third just replace the text, and the line shows the third.
        post = !m_bStatusPending;  // one message carries the latest text, however many came
        m_strPendingStatus = text;
        m_bStatusPending = true;
    }
    // The message is posted, not sent: sending would hold the worker until the dialog's thread
    // answered, and the two would hang if that thread were waiting for the worker.
    if (post && m_hWnd != nullptr) {
        ::PostMessageA(m_hWnd, WM_KELVANE_STATUS, 0, 0);
    }
}

BOOL CDirWatchDlg::UpdateData(BOOL save) {
    const HWND edit = ::GetDlgItem(m_hWnd, IDC_DIRECTORY);
    // Setting the text makes the box send EN_CHANGE at once, so OnChangeDirectory reads it back
    // and updates Start before this returns.
    if (!save) {
        ::SetWindowTextA(edit, m_strDirectory.GetString());
        return TRUE;
    }
    const CString text = WindowText(edit);
    // EM_LIMITTEXT restrains what the user enters, not text set by the program, so a long path
    // from the command line or the browser can still exceed it. A length of 1024 passes; 1025 is
    // refused and m_strDirectory keeps its value.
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

// The final TRUE says that wParam is a control's handle; with FALSE it would be read as a
// direction, next or previous.
void CDirWatchDlg::GotoDlgCtrl(int id) {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(m_hWnd, id)), TRUE);
}
