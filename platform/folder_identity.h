// What a folder is, as opposed to what it is called: the device and file number of the folder a
// scan actually listed. A watcher keys its watches by it, so a renamed, re-mounted or re-pointed
// path is told apart from the folder it used to name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "platform/folder_node.h"
#include "platform/win_types.h"

struct CFolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const CFolderIdentity&, const CFolderIdentity&) = default;
};

template <>
struct std::hash<CFolderIdentity> {
    std::size_t operator()(const CFolderIdentity& id) const noexcept {
        // Inodes of one device are dense; mixing the device in keeps twin numbers apart.
        std::uint64_t h = id.inode ^ (id.device * 0x9E3779B97F4A7C15ULL);
        h ^= h >> 31;
        return std::size_t(h * 0xBF58476D1CE4E5B9ULL);
    }
};

// A folder's path as a scan knows it: a node (parent and name) written out only when asked, or
// a text given whole. A scan lists every folder it reads, and a deep chain's paths written out
// would cost its depth squared.
class CFolderPath {
public:
    CFolderPath() = default;
    CFolderPath(const CString& text) : m_strText(text) {}  // NOLINT: a path text is a path
    CFolderPath(const char* text) : m_strText(text) {}     // NOLINT
    // Holds a reference to node.
    explicit CFolderPath(const CFolderNode* node) noexcept : m_pNode(node) {
        if (m_pNode != nullptr) {
            m_pNode->AddRef();
        }
    }
    CFolderPath(const CFolderPath& other) noexcept : CFolderPath(other.m_pNode) {
        m_strText = other.m_strText;
    }
    CFolderPath(CFolderPath&& other) noexcept
        : m_strText(std::move(other.m_strText)), m_pNode(std::exchange(other.m_pNode, nullptr)) {}
    CFolderPath& operator=(CFolderPath other) noexcept {
        std::swap(m_strText, other.m_strText);
        std::swap(m_pNode, other.m_pNode);
        return *this;
    }
    ~CFolderPath() {
        if (m_pNode != nullptr) {
            m_pNode->Release();
        }
    }

    // The path written out.
    CString Get() const { return m_pNode != nullptr ? m_pNode->GetPath() : m_strText; }

    friend bool operator==(const CFolderPath& a, const CFolderPath& b) {
        if (a.m_pNode != nullptr && a.m_pNode == b.m_pNode) {
            return true;
        }
        return a.Get() == b.Get();
    }
    friend bool operator==(const CFolderPath& a, const CString& b) { return a.Get() == b; }
    friend bool operator==(const CFolderPath& a, const char* b) { return a.Get() == b; }

private:
    CString m_strText;
    const CFolderNode* m_pNode = nullptr;
};

// One folder a scan listed: its path as the scan's records carry it, and what it was.
struct CListedFolder {
    CFolderPath path;
    CFolderIdentity identity;
    // Only while the scan hands a folder it has just opened to a watcher: the open folder's
    // descriptor where the system has them (-1 otherwise, and in every list), so that what is
    // watched is the very folder that will be read, found without walking its path again.
    int descriptor = -1;
};
using CListedFolders = std::vector<CListedFolder>;

// What folder (a path, links followed) is now: FALSE, with the last error set, when it cannot be
// reached or is not a folder. An empty path is the current folder.
BOOL ReadFolderIdentity(const CString& folder, CFolderIdentity* identity);
