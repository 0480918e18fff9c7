// CDirWatchDlg on Windows: the program's one dialog, from the resource template IDD_MAIN. The user
// picks a folder, starts and stops the watch, and reads the latest change on the status line.
#pragma once

#include "platform/win_types.h"

#include <atomic>
#include <mutex>

#include "platform/cstring.h"
#include "snapshot/file_dir_info.h"
#include "watcher/dir_watcher.h"

// The folder browser's callback: on BFFM_INITIALIZED it selects the folder that data points to (a
// null-terminated UTF-16 path); on BFFM_SELCHANGED it shows the highlighted folder's path as the
// browser's status text. Always 0.
int CALLBACK BrowseCallbackProc(HWND window, UINT message, LPARAM param, LPARAM data);

class CDirWatchDlg {
public:
    // The dialog opens on startFolder, or on the current folder when that is empty.
    explicit CDirWatchDlg(HWND parent = nullptr, CString startFolder = CString());
    CDirWatchDlg(const CDirWatchDlg&) = delete;
    CDirWatchDlg& operator=(const CDirWatchDlg&) = delete;
    ~CDirWatchDlg();

    // Runs the dialog modally; the result of EndDialog, or -1 when it could not be made.
    INT_PTR DoModal();

    // The dialog's window while it is open (null otherwise), for tests.
    HWND GetSafeHwnd() const noexcept { return m_hWnd.load(); }
    const CDirWatcher& GetWatcher() const noexcept { return m_watcher; }

    // Sets the status line (on the dialog's thread).
    void SetStatus(CString text);

    // The watcher's handler; runs on the worker, user is the dialog. The status text is handed
    // to the dialog's thread without waiting for it.
    static int OnDirChange(CFileDirInfo info, int kind, void* user);
    // The notice handler, on the worker too: the notice that the tree is polled goes on the
    // status line the same way.
    static void OnDirNotice(const CDirNotice& notice, void* user);

    // What the template's controls do, as the message map routes them.
    BOOL OnInitDialog();
    void OnPaint();
    HICON OnQueryDragIcon() const noexcept { return m_hIcon; }
    void OnChangeDirectory();
    void OnBrowse();
    void OnStart();
    void OnStop();
    void OnOK();
    void OnCancel();

private:
    class CView;  // what the dialog's logic (ui/watch_dialog_logic.h) drives

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Copies the edit box into m_strDirectory (save) or back (load). FALSE, after saying why,
    // when the text is longer than the box takes.
    BOOL UpdateData(BOOL save = TRUE);
    void EnableControl(int id, BOOL enable);
    // Moves the focus to the control as the keyboard would, the default button's look with it.
    void GotoDlgCtrl(int id);
    void CreateStatusTip();
    // The tooltip holds the status line's whole text while the line cannot show all of it.
    void UpdateStatusTip();
    void PostStatus(const CString& text);

    HWND m_hParent;
    std::atomic<HWND> m_hWnd{nullptr};  // read by the worker to post its status text
    CString m_strStartFolder;
    CString m_strDirectory;
    HICON m_hIcon;
    HICON m_hSmallIcon;  // the caption's and the taskbar's, drawn from the icon's small image
    HWND m_hStatusTip = nullptr;  // owned by the dialog's window
    CString m_strStatus;          // the status line's whole text
    std::mutex m_statusLock;      // guards m_strPendingStatus, which the worker hands over
    CString m_strPendingStatus;
    bool m_bStatusPending = false;
    // Last, so that it goes first: its destruction stops a running worker before the rest of the
    // dialog is gone.
    CDirWatcher m_watcher;
};
