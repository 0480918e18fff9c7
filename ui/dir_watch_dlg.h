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

class CDirWatchDlg : public QDialog {
    Q_OBJECT
public:
    // The edit box starts with strStartFolder, or with the process's current folder when that
    // is empty.
    explicit CDirWatchDlg(QWidget* pParent = nullptr, CString strStartFolder = CString());
    ~CDirWatchDlg() override;

    // Runs the dialog modally; returns how it ended.
    int DoModal();

    // TRUE: the controls into the members; FALSE: the members into the controls.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void SetStatus(CString text);

    // The change handler; runs on the watcher's worker and only hands the text over to the
    // dialog's thread, never waiting for it. user is the dialog.
    static int OnDirChange(CFileDirInfo info, int kind, void* user);
    // The notice handler, on the worker too: puts the notice that the tree is polled on the
    // status line, the same way.
    static void OnDirNotice(const CDirNotice& notice, void* user);

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(BOOL bSaveAndValidate);
    virtual void OnCancel();
    void reject() override;  // Escape, the close box: OnCancel
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    void OnChangeDirectory();
    void OnBrowse();
    void OnStart();
    void OnStop();

private:
    // The template's proportions at the current font, no wider than the screen.
    void FitLayout();

    std::unique_ptr<Ui::MainDialog> m_ui;
    CString m_strStartFolder;
    // The text last put in the edit box and the bytes it came from: a name that is not valid in
    // the locale's encoding is shown in a readable form, but it is the bytes that are watched
    // for as long as the text is not edited.
    QString m_strShownText;
    CString m_strShownBytes;

public:
    CString m_strDirectory;
    QIcon m_hIcon;
    CDirWatcher m_watcher;  // last, so destroyed first: it stops a running worker
};
