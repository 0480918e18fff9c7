// CDirWatchDlg: the program's one dialog. The user picks a folder, starts and stops the watch, and
// reads the latest change on the status line.
#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/win_types.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info.h"
#include "ui/change_history_queue.h"
#include "watcher/dir_watcher.h"

namespace Ui {
class MainDialog;
}
class CChangeHistoryModel;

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
    // The same for a text already in Qt's form (translated, say).
    void SetStatusText(const QString& text);

    // The change handler; runs on the watcher's worker and only hands the text over to the
    // dialog's thread, never waiting for it. user is the dialog.
    static int OnDirChange(CFileDirInfo info, int kind, void* user);
    // The notice handler, on the worker too: puts the notice that the tree is polled on the
    // status line, the same way.
    static void OnDirNotice(const CDirNotice& notice, void* user);
    // The handler while the history is on: every change of a pass, queued for the dialog's
    // thread without waiting for it. user is the dialog.
    static int OnDirChanges(const std::vector<CFileDirChange>& changes, void* user);

    // The history's rows, and what its context menu does with them: the path of the current
    // row, every row as text, the current row's folder opened by the desktop, no rows.
    CChangeHistoryModel* GetHistoryModel() const { return m_pHistoryModel; }
    void CopyHistoryPath();
    void CopyHistoryRows();
    void OpenHistoryFolder();
    void ClearHistory();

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
    void OnHistoryToggled(bool bOn);
    // The history's menu, at a point on the screen, for the current row.
    void OnHistoryMenu(const QPoint& globalWhere);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sets the handler for the history's state and starts the watcher.
    void StartWatcher();
    // Moves what the worker has queued into the history; the status line shows the newest.
    void FlushHistory();

    // The template's proportions at the current font, no wider than the screen.
    void FitLayout();
    // The history's list, its columns and its menu.
    void SetUpHistory();

    std::unique_ptr<Ui::MainDialog> m_ui;
    CString m_strStartFolder;
    // The text last put in the edit box and the bytes it came from: a name that is not valid in
    // the locale's encoding is shown in a readable form, but it is the bytes that are watched
    // for as long as the text is not edited.
    QString m_strShownText;
    CString m_strShownBytes;
    CChangeHistoryModel* m_pHistoryModel;  // owned by the dialog as its child
    CChangeHistoryQueue m_historyQueue;    // before the watcher, whose worker fills it

public:
    CString m_strDirectory;
    QIcon m_hIcon;
    CDirWatcher m_watcher;  // last, so destroyed first: it stops a running worker
};
