// Unknown is not deleted: a folder that cannot be read now keeps the records it had when it last
// could, so that the comparison finds nothing changed below it until it can be read again.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/path.h"
#include "platform/path_identity.h"
#include "snapshot/file_dir_info_list.h"

namespace {

struct CPathHash {
    std::size_t operator()(std::string_view path) const noexcept {
        CPathTextHash hash;
        hash.Add(path);
        return std::size_t(hash.Value());
    }
};
struct CPathEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return IsSamePathText(a, b) != FALSE;
    }
};

// Whether root is folder or lies below it, byte for byte: the records below a folder carry
// folder texts the scan joined from that folder's own text.
bool IsAtOrBelow(std::string_view root, std::string_view folder) {
    if (root.size() < folder.size() || root.substr(0, folder.size()) != folder) {
        return false;
    }
    return root.size() == folder.size() || folder.empty() || folder.back() == kPathSeparator ||
           root[folder.size()] == kPathSeparator;
}

// Whether the folder of a record is folder (of that path text) or lies below it. The folder's
// nodes are walked up to the one whose path is about as long as folder's, and only that one's
// path is written out; the last that was found below is remembered, as a folder's records and
// those of its sub-folders reach it alike.
class CBelowFolder {
public:
    explicit CBelowFolder(std::string_view folder) : m_folder(folder) {}

    bool Holds(const CFolderNode* node) {
        while (node->GetParent() != nullptr && node->GetParent()->GetPathLength() >= m_folder.size()) {
            node = node->GetParent();
        }
        if (node == m_pLastBelow) {
            return true;
        }
        const CString path = node->GetPath();
        if (!IsAtOrBelow(path.View(), m_folder)) {
            return false;
        }
        m_pLastBelow = node;
        return true;
    }

private:
    std::string_view m_folder;
    const CFolderNode* m_pLastBelow = nullptr;
};

bool IsEnteredFolder(const CFileDirInfo& info) {
    return info.IsDirectory() && !info.IsLink();
}

// What previous holds below one unread folder: records [begin, end), under the folder's text.
struct CKept {
    std::size_t begin = 0;
    std::size_t end = 0;
    CString path;
    bool found = false;
};

}  // namespace

void KeepUnreadFolders(const CFileDirInfoList& previous, const CUnreadFolders& previousUnread,
                       CFileDirInfoList* list, CUnreadFolders* unread) {
    if (unread->empty()) {
        return;
    }
    std::unordered_map<std::string_view, CKept, CPathHash, CPathEqual> kept;
    for (const CUnreadFolder& folder : *unread) {
        kept.emplace(folder.path.View(), CKept{});
    }

    // A folder's contents follow its record in scan order, all of them before its next sibling.
    const CFileDirInfoList::iterator old = previous.begin();
    const std::size_t oldCount = std::size_t(previous.GetCount());
    for (std::size_t i = 0; i < oldCount; ++i) {
        const CFileDirInfo& info = *old[std::ptrdiff_t(i)];
        if (!IsEnteredFolder(info)) {
            continue;
        }
        CString path = info.GetFilePath();
        const auto it = kept.find(path.View());
        if (it == kept.end()) {
            continue;
        }
        std::size_t end = i + 1;
        CBelowFolder below(path.View());
        while (end < oldCount && below.Holds(old[std::ptrdiff_t(end)]->GetFolder())) {
            ++end;
        }
        it->second = CKept{i + 1, end, std::move(path), true};
        i = end - 1;  // no other unread folder lies inside this one
    }

    // Built apart and swapped in, so that running out of memory half way leaves list as it was.
    CFileDirInfoList merged;
    std::vector<CFileDirInfo*> copies;
    try {
        merged.Reserve(std::size_t(list->GetCount()));
        for (CFileDirInfo* element : *list) {
            merged.AddTail(element);
            const CFileDirInfo& info = *element;
            if (!IsEnteredFolder(info)) {
                continue;
            }
            const auto it = kept.find(info.GetFilePath().View());
            if (it == kept.end() || !it->second.found) {
                continue;
            }
            for (std::size_t j = it->second.begin; j < it->second.end; ++j) {
                copies.push_back(nullptr);
                copies.back() = new CFileDirInfo(*old[std::ptrdiff_t(j)]);
                merged.AddTail(copies.back());
            }
        }
    } catch (...) {
        for (CFileDirInfo* copy : copies) {
            DeleteFileDirInfo(copy);
        }
        throw;
    }
    list->Swap(merged);

    // Folders that were unread inside a kept one are still unread: nothing has looked at them.
    const std::size_t listed = unread->size();
    for (const CUnreadFolder& folder : previousUnread) {
        for (std::string_view path = folder.path.View();;) {
            const std::size_t cut = path.find_last_of(kPathSeparator);
            if (cut == std::string_view::npos || cut == 0) {
                break;
            }
            path = path.substr(0, cut);
            const auto it = kept.find(path);
            if (it != kept.end() && it->second.found) {
                unread->push_back(folder);
                break;
            }
        }
    }
    if (unread->size() != listed) {
        std::sort(unread->begin(), unread->end(),
                  [](const CUnreadFolder& a, const CUnreadFolder& b) {
                      return a.path.View() < b.path.View();
                  });
    }
}
