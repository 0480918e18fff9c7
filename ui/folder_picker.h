// The "..." button's folder chooser: the file system's folders as a tree, the path of the
// highlighted folder on a status line under it, and OK and Cancel. OK returns the highlighted
// folder. It keeps no state between runs and writes nothing.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/win_types.h"

class QDialogButtonBox;
class QFileSystemModel;
class QModelIndex;
class QTreeView;
class CStatusLabel;

class CFolderPicker : public QDialog {
    Q_OBJECT
public:
    explicit CFolderPicker(QWidget* parent = nullptr);
    ~CFolderPicker() override;

    // Highlights folder and shows it, opening the folders above it; FALSE, with nothing
    // highlighted, when the tree has no such folder.
    BOOL SetSelection(const QString& folder);
    // The highlighted folder, which OK returns; empty when none is highlighted.
    QString GetFolderPath() const;
    // Sets the status line's text; the whole text stays in its tooltip when it is shortened.
    void SetStatusText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnSelChanged(const QModelIndex& current);
    void OnDirectoryLoaded(const QString& folder);
    void FitToScreen();

    QFileSystemModel* m_pModel;
    QTreeView* m_pTree;
    CStatusLabel* m_pStatus;
    QDialogButtonBox* m_pButtons;
};

inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;

// The picker's callback: on BFFM_INITIALIZED it highlights the process's current folder; on
// BFFM_SELCHANGED it shows path, the newly highlighted folder, on the status line. Always 0.
int BrowseCallbackProc(CFolderPicker* browser, UINT message, const QString& path);
