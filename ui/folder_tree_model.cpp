/*
 * Keeps a tree of nodes, one for a folder, and serves it to a view as model rows. An index carries
 * a raw pointer to its node, so nodes are held by unique_ptr and stay put when a row is inserted
 * beside them. Once the constructor has made the top row, List is where rows come and go: opening
 * a folder reaches it through fetchMore, a path lookup through IndexOf and an update through
 * RefreshBelow.
 */
#include "ui/folder_tree_model.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <string_view>

#include "platform/dir_enumerator.h"
#include "platform/path.h"
#include "platform/win_types.h"
#include "ui/qt_text.h"
#include "watcher/change_text.h"

struct CFolderTreeModel::CNode {
    CString strName;
    CString strPath;
    QString strShown;
    QString strSortKey;
    CNode* pParent = nullptr;
    // Position in pParent's children. List renumbers it after an insert or erase, as IndexOfNode
    // builds indexes from it.
    int nRow = 0;
    // Set by the first List, even when no folders were found; until then the children are unknown.
    bool bListed = false;
    std::vector<std::unique_ptr<CNode>> children;
    // Names to list although hidden (or in a folder that cannot be listed): the way to a folder
    // that was asked for.
    std::vector<CString> keptNames;
};

namespace {

QString ShownName(const CString& name) {
    return ToQString(EscapeControlText(name.View()));
}

struct CFoundFolder {
    CString strName;
    QString strShown;
    QString strSortKey;
};

// Case-blind by what is shown, then by the bytes, so that two names shown alike keep one order.
bool ComesBefore(const QString& key, const CString& name, const QString& otherKey,
                 const CString& otherName) {
    // Docs and docs share the key docs, so the bytes decide and Docs comes first. Different names
    // thus never tie, which the merge in List needs to tell a removed row from a kept one.
    const int byKey = key.compare(otherKey);
    return byKey != 0 ? byKey < 0 : name.View() < otherName.View();
}

bool IsFolder(const CString& path) {
    return CDirEnumerator(path).IsOpen();
}

}  // namespace

CFolderTreeModel::CFolderTreeModel(QObject* parent)
    : QAbstractItemModel(parent), m_pRoot(std::make_unique<CNode>()) {
    m_folderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    auto top = std::make_unique<CNode>();
    top->strName = CString(std::string_view(&kPathSeparator, 1));
    top->strPath = top->strName;
    top->strShown = ToQString(top->strName);
    top->pParent = m_pRoot.get();
    m_pRoot->children.push_back(std::move(top));
    // The root stands for no folder and has no path, so it must pass as listed or fetchMore would
    // try to list it.
    m_pRoot->bListed = true;
}

CFolderTreeModel::~CFolderTreeModel() = default;

// An invalid index stands for the root, so Qt's calls for the top level need no case of their own.
CFolderTreeModel::CNode* CFolderTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<CNode*>(index.internalPointer()) : m_pRoot.get();
}

QModelIndex CFolderTreeModel::IndexOfNode(const CNode* node) const {
    if (node == nullptr || node == m_pRoot.get()) {
        return QModelIndex();
    }
    return createIndex(node->nRow, 0, const_cast<CNode*>(node));
}

void CFolderTreeModel::List(CNode* node) {
    std::vector<CFoundFolder> found;
    CDirEnumerator listing(node->strPath);
    if (!listing.IsOpen() && node->bListed) {
        return;  // unknown is not gone: the rows stay until it can be read again
    }
    auto isKept = [node](std::string_view name) {
        return std::any_of(node->keptNames.begin(), node->keptNames.end(),
                           [name](const CString& kept) { return kept.View() == name; });
    };
    // Names whole: one longer than a find record holds would lead to another folder, or none.
    CFoundEntry entry;
    while (listing.IsOpen() && listing.Next(&entry)) {
        const std::string_view name = entry.name;
        if (name == "." || name == "..") {
            continue;
        }
        const CString nameText(name);
        bool folder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The result replaces the directory attribute, so a link whose target does not open as a
        // folder gets no row.
        if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            folder = IsFolder(JoinPath(node->strPath, nameText));  // a link to a folder
        }
        if (!folder || ((entry.attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && !isKept(name))) {
            continue;
        }
        const QString shown = ShownName(nameText);
        found.push_back({nameText, shown, shown.toCaseFolded()});
    }
    // A kept name the listing did not give is tried by opening it; the search of found keeps it
    // from getting two rows.
    for (const CString& kept : node->keptNames) {
        const bool listed = std::any_of(found.begin(), found.end(), [&kept](const CFoundFolder& f) {
            return f.strName.View() == kept.View();
        });
        if (!listed && IsFolder(JoinPath(node->strPath, kept))) {
            const QString shown = ShownName(kept);
            found.push_back({kept, shown, shown.toCaseFolded()});
        }
    }
    std::sort(found.begin(), found.end(), [](const CFoundFolder& a, const CFoundFolder& b) {
        return ComesBefore(a.strSortKey, a.strName, b.strSortKey, b.strName);
    });

    // Both in the same order: one walk finds the rows to take out and to put in.
    node->bListed = true;
    const QModelIndex parent = IndexOfNode(node);
    auto& children = node->children;
    auto renumber = [&children](std::size_t from) {
        for (std::size_t k = from; k < children.size(); ++k) {
            children[k]->nRow = int(k);
        }
    };
    std::size_t i = 0;
    std::size_t j = 0;
    // With rows a, b, d and a folder now holding a, c, d: a matches; b sorts before c, so it is
    // gone and row 1 is removed; d does not match c, so c is inserted at row 1; then d matches. A
    // matching node is left as it is, with the rows listed below it.
    while (i < children.size() || j < found.size()) {
        const bool gone =
            j == found.size() ||
            (i < children.size() && ComesBefore(children[i]->strSortKey, children[i]->strName,
                                                found[j].strSortKey, found[j].strName));
        if (gone) {
            beginRemoveRows(parent, int(i), int(i));
            children.erase(children.begin() + std::ptrdiff_t(i));
            // Before endRemoveRows, since its signal can make the view ask for indexes, which are
            // built from nRow.
            renumber(i);
            endRemoveRows();
            continue;
        }
        const bool same =
            i < children.size() && children[i]->strName.View() == found[j].strName.View();
        if (!same) {
            auto child = std::make_unique<CNode>();
            child->strName = found[j].strName;
            child->strPath = JoinPath(node->strPath, found[j].strName);
            child->strShown = found[j].strShown;
            child->strSortKey = found[j].strSortKey;
            child->pParent = node;
            beginInsertRows(parent, int(i), int(i));
            children.insert(children.begin() + std::ptrdiff_t(i), std::move(child));
            renumber(i);
            endInsertRows();
        }
        ++i;
        ++j;
    }
}

QModelIndex CFolderTreeModel::IndexOf(const CString& folder) {
    std::string_view rest = folder.View();
    if (rest.empty() || rest.front() != kPathSeparator) {
        return QModelIndex();
    }
    CNode* node = m_pRoot->children.front().get();
    while (!rest.empty()) {
        // /usr/lib gives an empty part before the first separator, then usr, then lib, where find
        // returns npos and min cuts it to the 3 characters left.
        const std::size_t end = std::min(rest.find(kPathSeparator), rest.size());
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // The top row's parent is the root, which is no folder, so /.. stays at /. Below a
            // link, .. leads back to the folder that holds the link.
            node = node->pParent != m_pRoot.get() ? node->pParent : node;
            continue;
        }
        auto find = [node, part]() -> CNode* {
            for (const auto& child : node->children) {
                if (child->strName.View() == part) {
                    return child.get();
                }
            }
            return nullptr;
        };
        if (!node->bListed) {
            List(node);
        }
        CNode* next = find();
        // Hidden, or made since the last listing: keeping the name lets List show it. After
        // success the name stays kept, so a later refresh does not drop a hidden row; on failure
        // it is taken back.
        if (next == nullptr) {
            node->keptNames.emplace_back(part);
            List(node);
            next = find();
            if (next == nullptr) {
                node->keptNames.pop_back();
                return QModelIndex();
            }
        }
        node = next;
    }
    return IndexOfNode(node);
}

CString CFolderTreeModel::GetPath(const QModelIndex& index) const {
    return index.isValid() ? NodeOf(index)->strPath : CString();
}

void CFolderTreeModel::Refresh() {
    RefreshBelow(m_pRoot->children.front().get());
}

// Stops at folders not listed yet, so an update reads just those opened or walked through before.
// Listing a node ahead of its children means removed folders are not visited.
void CFolderTreeModel::RefreshBelow(CNode* node) {
    if (!node->bListed) {
        return;
    }
    List(node);
    // By index: a row taken out below takes its node with it, never one of these.
    for (std::size_t k = 0; k < node->children.size(); ++k) {
        RefreshBelow(node->children[k].get());
    }
}

QModelIndex CFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const CNode* node = NodeOf(parent);
    if (column != 0 || row < 0 || std::size_t(row) >= node->children.size()) {
        return QModelIndex();
    }
    return createIndex(row, 0, node->children[std::size_t(row)].get());
}

QModelIndex CFolderTreeModel::parent(const QModelIndex& child) const {
    return child.isValid() ? IndexOfNode(NodeOf(child)->pParent) : QModelIndex();
}

int CFolderTreeModel::rowCount(const QModelIndex& parent) const {
    return int(NodeOf(parent)->children.size());
}

int CFolderTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant CFolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return QVariant();
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return NodeOf(index)->strShown;
        case Qt::DecorationRole:
            return m_folderIcon;
        default:
            return QVariant();
    }
}

// An unlisted folder claims to have children, so that the view offers to open it without reading
// the disk first; once listed, an empty one no longer does.
bool CFolderTreeModel::hasChildren(const QModelIndex& parent) const {
    const CNode* node = NodeOf(parent);
    return !node->bListed || !node->children.empty();
}

bool CFolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    return !NodeOf(parent)->bListed;
}

void CFolderTreeModel::fetchMore(const QModelIndex& parent) {
    CNode* node = NodeOf(parent);
    if (!node->bListed) {
        List(node);
    }
}
