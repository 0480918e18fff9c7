// CDirWatchDlg: the program's one dialog. The user picks a folder, starts and stops the watch, and
// reads the latest change on the status line.
#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>

#include "platform/cstring.h"
#include "platform/win_types.h"
#include "snapshot/file_dir_info.h"
#include "watcher/dir_watcher.h"

namespace Ui {
class MainDialog;
}
class QFileDialog;
class QLabel;

inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;

// The folder browser's callback: on BFFM_INITIALIZED it opens the browser on the process's current
// folder; on BFFM_SELCHANGED it shows path, the newly highlighted folder, on the status line.
// Always 0.
int BrowseCallbackProc(QFileDialog* browser, UINT message, const QString& path, QLabel* status);

class CDirWatchDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDirWatchDlg(QWidget* pParent = nullptr);
    ~CDirWatchDlg() override;

    // Runs the dialog modally; returns how it ended.
    int DoModal();

    // TRUE: the controls into the members; FALSE: the members into the controls.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void SetStatus(CString text);

    // The change handler; runs on the watcher's worker and only hands the text over to the
    // dialog's thread, never waiting for it. user is the dialog.
    static int OnDirChange(CFileDirInfo info, int kind, void* user);

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(BOOL bSaveAndValidate);
    virtual void OnCancel();
    void reject() override;  // Escape, the close box: OnCancel

    void OnChangeDirectory();
    void OnBrowse();
    void OnStart();
    void OnStop();

private:
    std::unique_ptr<Ui::MainDialog> m_ui;

public:
    CString m_strDirectory;
    QIcon m_hIcon;
    CDirWatcher m_watcher;  // last, so destroyed first: it stops a running worker
};
