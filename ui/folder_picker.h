// The "..." button's folder chooser: the file system's folders as a tree, the path of the
// highlighted folder on a status line under it, and OK and Cancel. OK returns the highlighted
// folder. It keeps no state between runs and writes nothing.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/cstring.h"
#include "platform/win_types.h"

class QDialogButtonBox;
class QModelIndex;
class QTimer;
class QTreeView;
class CFolderTreeModel;
class CStatusLabel;

class CFolderPicker : public QDialog {
    Q_OBJECT
public:
    // Once shown, the picker highlights strInitialFolder if it is a folder, else the process's
    // current folder (BrowseCallbackProc's BFFM_INITIALIZED).
    explicit CFolderPicker(QWidget* parent = nullptr, CString strInitialFolder = CString());
    ~CFolderPicker() override;

    // Highlights folder and brings it into view, opening the folders above it; FALSE, with
    // nothing highlighted, when the tree has no such folder.
    BOOL SetSelection(const CString& folder);
    BOOL SetSelection(const QString& folder);
    // The highlighted folder, which OK returns: its bytes, and as text; empty when none is
    // highlighted.
    CString GetFolderBytes() const;
    QString GetFolderPath() const;
    const CString& GetInitialFolder() const { return m_strInitialFolder; }
    // Sets the status line's text; the whole text stays in its tooltip when it is shortened.
    void SetStatusText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnSelChanged(const QModelIndex& current);
    void FitToScreen();

    CString m_strInitialFolder;
    bool m_bInitialized = false;
    CFolderTreeModel* m_pModel;
    QTreeView* m_pTree;
    CStatusLabel* m_pStatus;
    QDialogButtonBox* m_pButtons;
    QTimer* m_pRefresh;
};

inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;

// The picker's callback: on BFFM_INITIALIZED it highlights the picker's initial folder, or the
// process's current folder when that is no folder; on BFFM_SELCHANGED it shows path, the newly
// highlighted folder, on the status line. Always 0.
int BrowseCallbackProc(CFolderPicker* browser, UINT message, const CString& path);
