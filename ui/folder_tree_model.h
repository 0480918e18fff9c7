// The file system's folders as a tree, read through the platform's own listing, so that every
// folder is there whatever the bytes of its name: Qt's file-system model leaves out a name that is
// not valid in the locale's encoding. Names are shown as the status line shows them, a control
// character written out, so a row is always one line. Folders are listed when first opened and
// again on Refresh; hidden ones are left out unless they are on the way to a folder asked for.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>

#include <memory>
#include <vector>

#include "platform/cstring.h"

class CFolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit CFolderTreeModel(QObject* parent = nullptr);
    ~CFolderTreeModel() override;

    // The row of folder, a full path, with the folders on the way listed; invalid when there is
    // no such folder. "." and ".." are taken as written.
    QModelIndex IndexOf(const CString& folder);
    // The full path of a row's folder, its bytes as the file system has them.
    CString GetPath(const QModelIndex& index) const;
    // Lists every folder listed so far again, rows coming and going as the file system has them
    // now. A folder that cannot be listed keeps its rows.
    void Refresh();

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct CNode;
    CNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOfNode(const CNode* node) const;
    // Lists node's folder and brings its rows in line with what it holds.
    void List(CNode* node);
    void RefreshBelow(CNode* node);

    std::unique_ptr<CNode> m_pRoot;  // above "/", the one top-level row
    QIcon m_folderIcon;
};
