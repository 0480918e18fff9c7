/*
 * Builds folder paths as chains of counted nodes, each holding one name and a reference to its
 * parent. Length and prefix hash are worked out once, when a node is made, by extending the
 * parent's, so they can be read without walking the chain. Writing a path out or comparing two
 * paths climbs the parent links, and dropping the last reference frees upwards along them.
 */
#include "platform/folder_node.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/path.h"

namespace {

std::atomic<std::uint32_t> g_nextSerial{1};
std::atomic<std::size_t> g_nLive{0};

// Whether JoinPath puts a separator between a folder of this text and a name.
bool NeedsSeparator(std::string_view path) {
    return !path.empty() && path.back() != kPathSeparator;
}

}  // namespace

CFolderNode* CFolderNode::Make(const CFolderNode* parent, std::string_view name) {
    // One allocation holds the node and, right behind it, the name's bytes without a terminator;
    // Name() finds them at this + 1.
    void* memory = ::operator new(sizeof(CFolderNode) + name.size());
    auto* node = new (memory) CFolderNode();
    // Stored without counting it; MakeChild takes the reference.
    node->m_pParent = parent;
    node->m_nNameLength = std::uint32_t(name.size());
    if (!name.empty()) {
        std::memcpy(node->Name(), name.data(), name.size());
    }
    node->m_nSerial = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
    g_nLive.fetch_add(1, std::memory_order_relaxed);
    return node;
}

CFolderNode* CFolderNode::MakeRoot(std::string_view text) {
    CFolderNode* node = Make(nullptr, text);
    node->m_nPathLength = std::uint32_t(text.size());
    node->m_prefixHash.Add(text);
    // With '/' as separator, "/a" is hashed as "/a/", while "/" stays "/" and an empty text adds
    // nothing.
    if (NeedsSeparator(text)) {
        node->m_prefixHash.Add(std::string_view(&kPathSeparator, 1));
    }
    return node;
}

CFolderNode* CFolderNode::MakeChild(const CFolderNode* parent, std::string_view name) {
    CFolderNode* node = Make(parent, name);
    // Taken only after Make, whose allocation can throw, so that a failure leaves the parent's
    // count unchanged.
    parent->AddRef();
    // Under "/a" the name "b" gives 2 + 1 + 1 = 4; under "/" it gives 1 + 0 + 1 = 2.
    const bool separated = parent->m_nPathLength > 0 && !parent->EndsWithSeparator();
    node->m_nPathLength = std::uint32_t(parent->m_nPathLength + (separated ? 1 : 0) + name.size());
    node->m_prefixHash = parent->m_prefixHash;
    node->m_prefixHash.Add(name);
    if (node->m_nPathLength > 0 && !node->EndsWithSeparator()) {
        node->m_prefixHash.Add(std::string_view(&kPathSeparator, 1));
    }
    return node;
}

bool CFolderNode::EndsWithSeparator() const noexcept {
    // The last byte of the path is the last of the nearest name that has one.
    for (const CFolderNode* node = this; node != nullptr; node = node->m_pParent) {
        if (node->m_nNameLength > 0) {
            return node->Name()[node->m_nNameLength - 1] == kPathSeparator;
        }
    }
    return false;
}

void CFolderNode::Release() const noexcept {
    const CFolderNode* node = this;
    // The acquire half lets the thread that frees the node see what other threads did before
    // dropping their references. The loop stops at the first ancestor still held elsewhere.
    while (node != nullptr && node->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Read before the node is destroyed; the reference it held on its parent is what the next
        // round drops.
        const CFolderNode* parent = node->m_pParent;
        node->~CFolderNode();
        g_nLive.fetch_sub(1, std::memory_order_relaxed);
        ::operator delete(const_cast<CFolderNode*>(node));
        node = parent;
    }
}

void CFolderNode::AppendPath(std::string* out) const {
    std::vector<const CFolderNode*> chain;
    for (const CFolderNode* node = this; node != nullptr; node = node->m_pParent) {
        chain.push_back(node);
    }
    out->reserve(out->size() + m_nPathLength);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string_view name = (*it)->GetName();
        // The top folder's text goes in as it is; later names get a separator only where the text
        // so far lacks one, matching the length MakeChild counted.
        if (it != chain.rbegin() && NeedsSeparator(*out)) {
            out->push_back(kPathSeparator);
        }
        out->append(name);
    }
}

std::size_t CFolderNode::GetLiveCount() noexcept {
    return g_nLive.load(std::memory_order_relaxed);
}

CString CFolderNode::GetPath() const {
    if (m_pParent == nullptr) {
        return CString(GetName());
    }
    std::string path;
    AppendPath(&path);
    return CString(std::string_view(path));
}

bool CFolderNode::IsSamePath(const CFolderNode* a, const CFolderNode* b) {
    if (a == b) {
        return true;
    }
    if (a->m_prefixHash.Value() != b->m_prefixHash.Value()) {
        return false;  // the hash agrees with IsSamePathText
    }
    while (a != b) {
        // A top node's name is a whole path, so it is not matched against a single name here.
        if (a->m_pParent != nullptr && b->m_pParent != nullptr &&
            IsSamePathText(a->GetName(), b->GetName())) {
            a = a->m_pParent;
            b = b->m_pParent;
            continue;
        }
        if (a->m_pParent == nullptr && b->m_pParent == nullptr) {
            return IsSamePathText(a->GetName(), b->GetName()) != FALSE;
        }
        // Reached when the chains are cut differently, such as a top node "/a/b" against "b" under
        // "/a", or when names differ despite equal hashes.
        return IsSamePathText(a->GetPath(), b->GetPath()) != FALSE;
    }
    return true;
}
