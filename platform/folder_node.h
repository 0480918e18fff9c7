// CFolderNode: a folder's path stored as its parent and its own name: a snapshot keeps each
// folder once, for all the records found in it, so that its folders cost their names and not
// their whole paths (a chain of deep folders would otherwise cost its depth squared). The top folder of a scan, or
// the folder text a record was made with by hand, is a node without a parent holding that text
// whole. Nodes are counted: a child holds its parent, a record copied out of a snapshot holds
// its folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cstring.h"
#include "platform/path_identity.h"

class CFolderNode {
public:
    CFolderNode(const CFolderNode&) = delete;
    CFolderNode& operator=(const CFolderNode&) = delete;

    // A node holding text as its whole path; the caller owns the one reference.
    static CFolderNode* MakeRoot(std::string_view text);
    // The sub-folder name of parent, whose path is JoinPath(parent's, name); it holds parent.
    // The caller owns the one reference.
    static CFolderNode* MakeChild(const CFolderNode* parent, std::string_view name);

    void AddRef() const noexcept { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    // Frees the node when it was the last reference, and its parents that this leaves unheld:
    // without recursion, as chains are as deep as the tree.
    void Release() const noexcept;

    const CFolderNode* GetParent() const noexcept { return m_pParent; }
    std::string_view GetName() const noexcept { return {Name(), m_nNameLength}; }
    std::size_t GetPathLength() const noexcept { return m_nPathLength; }
    // The whole path, written out: as long as the folder is deep. Not for the hot paths.
    CString GetPath() const;
    void AppendPath(std::string* out) const;
    // The path hash (CPathTextHash) of the path and the separator JoinPath puts before a name:
    // a record's full-path hash is this continued with its name.
    const CPathTextHash& GetPrefixHash() const noexcept { return m_prefixHash; }
    // Tells apart nodes that come one after another at the same address: with the address it
    // names one node for as long as the process makes fewer than 2^32 folder nodes between the
    // two.
    std::uint32_t GetSerial() const noexcept { return m_nSerial; }

    // Whether two nodes have paths IsSamePathText calls the same: the same node, or hashes that
    // agree and names that match up to nodes that are the same or two tops of the same text;
    // paths cut into nodes differently (a folder text given whole) are compared written out.
    static bool IsSamePath(const CFolderNode* a, const CFolderNode* b);

    // How many nodes exist in the process: what freeing a snapshot gives back shows here.
    static std::size_t GetLiveCount() noexcept;

private:
    CFolderNode() = default;
    ~CFolderNode() = default;
    static CFolderNode* Make(const CFolderNode* parent, std::string_view name);
    bool EndsWithSeparator() const noexcept;
    char* Name() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* Name() const noexcept { return reinterpret_cast<const char*>(this + 1); }

    mutable std::atomic<std::uint32_t> m_nRefs{1};
    std::uint32_t m_nNameLength = 0;
    std::uint32_t m_nPathLength = 0;
    std::uint32_t m_nSerial = 0;
    const CFolderNode* m_pParent = nullptr;
    CPathTextHash m_prefixHash;
    // The name's bytes follow the node in the same allocation.
};
