#include "snapshot/file_dir_info.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/dir_enumerator.h"
#include "platform/path_identity.h"

using kelvane::snapshot::EntryKindOf;
using kelvane::snapshot::InternEntryKind;

namespace {

std::uint64_t TicksOf(const FILETIME& time) noexcept {
    return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::string_view NameOf(const WIN32_FIND_DATAA& data) {
    // A find record's name is terminated within its array; stay inside it even if it is not.
    return std::string_view(data.cFileName, strnlen(data.cFileName, MAX_PATH));
}

// A folder's path is compared as nodes once per pair of folders on a thread: records of one
// folder come in runs. Serials are never reused, so a remembered pair cannot stand for another.
// Folders every slot record shares, made once and never freed; each use takes a reference.
const CFolderNode* EmptyFolder() {
    static const CFolderNode* folder = CFolderNode::MakeRoot({});
    return folder;
}
const CFolderNode* DefaultFolder() {
    static const CFolderNode* folder = CFolderNode::MakeRoot("default.txt");
    return folder;
}
const CFolderNode* HeldFolder(const CFolderNode* folder) noexcept {
    folder->AddRef();
    return folder;
}

bool IsSameFolder(const CFolderNode* a, const CFolderNode* b) {
    if (a == b) {
        return true;
    }
    thread_local std::uint64_t sameA = 0;
    thread_local std::uint64_t sameB = 0;
    if (a->GetSerial() == sameA && b->GetSerial() == sameB) {
        return true;
    }
    if (!CFolderNode::IsSamePath(a, b)) {
        return false;
    }
    sameA = a->GetSerial();
    sameB = b->GetSerial();
    return true;
}

}  // namespace

CFileDirInfo::CFileDirInfo() : m_pFolder(HeldFolder(DefaultFolder())) {}

CFileDirInfo::CFileDirInfo(const WIN32_FIND_DATAA& findData, const CString& root,
                           const CPosixAttributes& posix)
    : m_pFolder(CFolderNode::MakeRoot(root.View())) {
    try {
        SetFindData(findData);
        m_nKind =
            InternEntryKind(CEntryKind{findData.dwFileAttributes, findData.dwReserved0, posix});
    } catch (...) {
        Free();
        throw;
    }
}

CFileDirInfo::CFileDirInfo(const WIN32_FIND_DATAA& findData, const CFolderNode* folder,
                           const CPosixAttributes& posix)
    : m_pFolder(HeldFolder(folder)) {
    try {
        SetFindData(findData);
        m_nKind =
            InternEntryKind(CEntryKind{findData.dwFileAttributes, findData.dwReserved0, posix});
    } catch (...) {
        Free();
        throw;
    }
}

CFileDirInfo::CFileDirInfo(const CFoundEntry& entry, const CFolderNode* folder)
    : m_pName(entry.name.data()),
      m_pFolder(folder),
      m_nSize((std::uint64_t(entry.sizeHigh) << 32) | entry.sizeLow),
      m_nWritten(TicksOf(entry.written)),
      m_nKind(InternEntryKind(CEntryKind{entry.attributes, entry.reparseTag, entry.posix})),
      m_nNameLength(std::uint16_t(entry.name.size())),
      m_nFlags(0) {}

CFileDirInfo::CFileDirInfo(CBlockTag, const CFileDirInfo& view, const char* name) noexcept
    : m_pName(name),
      m_pFolder(view.m_pFolder),
      m_nSize(view.m_nSize),
      m_nWritten(view.m_nWritten),
      m_nKind(view.m_nKind),
      m_nNameLength(view.m_nNameLength),
      m_nFlags(kInBlock) {}

CFileDirInfo::CFileDirInfo(const CFileDirInfo& other) {
    CopyFrom(other);
}

CFileDirInfo::CFileDirInfo(CFileDirInfo&& other)
    : m_nSize(other.m_nSize), m_nWritten(other.m_nWritten), m_nKind(other.m_nKind) {
    if ((other.m_nFlags & kOwned) == 0) {
        CopyFrom(other);  // a block record or a view is not other's to give away
        return;
    }
    // Takes over the name and the folder's reference; other is left with an empty name in a
    // folder that is always there.
    m_pName = std::exchange(other.m_pName, kNoName);
    m_nNameLength = std::exchange(other.m_nNameLength, std::uint16_t(0));
    m_pFolder = std::exchange(other.m_pFolder, HeldFolder(EmptyFolder()));
}

CFileDirInfo& CFileDirInfo::operator=(const CFileDirInfo& other) {
    Assign(&other);
    return *this;
}

CFileDirInfo& CFileDirInfo::operator=(CFileDirInfo&& other) {
    if (this == &other) {
        return *this;
    }
    if ((other.m_nFlags & kOwned) == 0 || (m_nFlags & kOwned) == 0) {
        return *Assign(&other);
    }
    std::swap(m_pName, other.m_pName);
    std::swap(m_pFolder, other.m_pFolder);
    std::swap(m_nNameLength, other.m_nNameLength);
    m_nSize = other.m_nSize;
    m_nWritten = other.m_nWritten;
    m_nKind = other.m_nKind;
    return *this;
}

CFileDirInfo::~CFileDirInfo() {
    Free();
}

void CFileDirInfo::operator delete(CFileDirInfo* info, std::destroying_delete_t) noexcept {
    if (info->IsInBlock()) {
        // Its memory goes with its block's; only what it was given of its own goes now.
        info->Free();
        info->m_nFlags = kInBlock;
        return;
    }
    info->~CFileDirInfo();
    ::operator delete(info);
}

void CFileDirInfo::Free() noexcept {
    if ((m_nFlags & kOwned) == 0) {
        return;
    }
    if (m_pName != kNoName) {
        delete[] m_pName;
    }
    m_pName = kNoName;
    m_nNameLength = 0;
    if (m_pFolder != nullptr) {
        m_pFolder->Release();
        m_pFolder = nullptr;
    }
}

void CFileDirInfo::SetName(std::string_view name) {
    if (name.size() > 0xFFFF) {
        throw std::length_error("name too long for a record");
    }
    const char* old = m_pName;
    if (name.empty()) {
        m_pName = kNoName;
    } else {
        char* copy = new char[name.size()];
        std::memcpy(copy, name.data(), name.size());
        m_pName = copy;
    }
    m_nNameLength = std::uint16_t(name.size());
    if (old != kNoName && (m_nFlags & kOwned) != 0) {
        delete[] old;
    }
}

void CFileDirInfo::SetFolder(const CFolderNode* folder) noexcept {
    if (m_pFolder != nullptr) {
        m_pFolder->Release();
    }
    m_pFolder = folder;
}

void CFileDirInfo::CopyFrom(const CFileDirInfo& other) {
    SetName(other.GetName());
    other.m_pFolder->AddRef();
    SetFolder(other.m_pFolder);
    m_nSize = other.m_nSize;
    m_nWritten = other.m_nWritten;
    m_nKind = other.m_nKind;
}

CFileDirInfo* CFileDirInfo::Assign(const CFileDirInfo* other) {
    if (other != this) {
        if ((m_nFlags & kOwned) == 0) {
            // A block record given a value of its own: it no longer borrows from its block.
            m_pName = kNoName;
            m_nNameLength = 0;
            m_pFolder = nullptr;
            m_nFlags = std::uint16_t((m_nFlags & kInBlock) | kOwned);
        }
        CopyFrom(*other);
    }
    return this;
}

WIN32_FIND_DATAA* CFileDirInfo::GetFindData(WIN32_FIND_DATAA* out) const {
    std::memset(out, 0, sizeof *out);
    const CEntryKind& kind = Kind();
    out->dwFileAttributes = kind.attributes;
    out->ftLastWriteTime.dwLowDateTime = DWORD(m_nWritten);
    out->ftLastWriteTime.dwHighDateTime = DWORD(m_nWritten >> 32);
    out->nFileSizeHigh = DWORD(m_nSize >> 32);
    out->nFileSizeLow = DWORD(m_nSize);
    out->dwReserved0 = kind.reparseTag;
    std::memcpy(out->cFileName, m_pName, std::min<std::size_t>(m_nNameLength, MAX_PATH - 1));
    return out;
}

void CFileDirInfo::SetFindData(WIN32_FIND_DATAA findData) {
    if ((m_nFlags & kOwned) == 0) {
        CFileDirInfo copy(*this);
        copy.SetFindData(findData);
        Assign(&copy);
        return;
    }
    const CEntryKind& kind = Kind();
    const std::uint32_t id =
        InternEntryKind(CEntryKind{findData.dwFileAttributes, findData.dwReserved0, kind.posix});
    SetName(NameOf(findData));
    m_nKind = id;
    m_nSize = (std::uint64_t(findData.nFileSizeHigh) << 32) | findData.nFileSizeLow;
    m_nWritten = TicksOf(findData.ftLastWriteTime);
}

CString CFileDirInfo::GetRoot() const {
    return m_pFolder->GetPath();
}

void CFileDirInfo::SetRoot(const CString& root) {
    if ((m_nFlags & kOwned) == 0) {
        CFileDirInfo copy(*this);
        copy.SetRoot(root);
        Assign(&copy);
        return;
    }
    SetFolder(CFolderNode::MakeRoot(root.View()));
}

CString CFileDirInfo::GetFileName() const {
    return CString(GetName());
}

CString CFileDirInfo::GetFilePath() const {
    if (m_pFolder->GetParent() == nullptr) {
        return JoinPath(CString(m_pFolder->GetName()), GetFileName());
    }
    std::string path;
    path.reserve(m_pFolder->GetPathLength() + 1 + m_nNameLength);
    m_pFolder->AppendPath(&path);
    if (!path.empty() && path.back() != kPathSeparator) {
        path.push_back(kPathSeparator);
    }
    path.append(GetName());
    return CString(std::string_view(path));
}

void CFileDirInfo::GetFileSize(DWORD* high, DWORD* low) const {
    *high = DWORD(m_nSize >> 32);
    *low = DWORD(m_nSize);
}

FILETIME* CFileDirInfo::GetLastWriteTime(FILETIME* out) const {
    out->dwLowDateTime = DWORD(m_nWritten);
    out->dwHighDateTime = DWORD(m_nWritten >> 32);
    return out;
}

namespace {

// Whether an ASCII name holds ".tmp" or ".bak" without regard to case. For ASCII text this is
// what lower-casing it in any locale and searching would answer: no locale maps an ASCII letter
// to another ASCII letter than its own lower case.
bool HasTemporaryExtension(std::string_view name) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c; };
    for (std::size_t dot = name.find('.'); dot != std::string_view::npos && dot + 4 <= name.size();
         dot = name.find('.', dot + 1)) {
        const char a = lower(name[dot + 1]);
        const char b = lower(name[dot + 2]);
        const char c = lower(name[dot + 3]);
        if ((a == 't' && b == 'm' && c == 'p') || (a == 'b' && b == 'a' && c == 'k')) {
            return true;
        }
    }
    return false;
}

}  // namespace

BOOL CFileDirInfo::IsTemporary() const {
    if (HasAttribute(FILE_ATTRIBUTE_TEMPORARY)) {
        return TRUE;
    }
    const std::string_view raw = GetName();
    if (!raw.empty() && raw.front() == '~') {
        return TRUE;  // no lower-casing turns anything else into a tilde
    }
    if (IsAsciiText(raw)) {
        // Most names: answered in place, without a lower-cased copy.
        return HasTemporaryExtension(raw) ? TRUE : FALSE;
    }
    CString name = GetFileName();
    name.MakeLower();
    if (!name.IsEmpty() && name.GetAt(0) == '~') {
        return TRUE;
    }
    return (name.Find(".tmp") >= 0 || name.Find(".bak") >= 0) ? TRUE : FALSE;
}

BOOL CFileDirInfo::IsTrackedFile() const {
    if (IsDirectory() || IsDot() || IsDotDot() || IsTemporary() || IsHidden() || IsSystem()) {
        return FALSE;
    }
    return TRUE;
}

BOOL CFileDirInfo::IsSamePath(const CFileDirInfo& other) const {
    if (IsSameFolder(m_pFolder, other.m_pFolder)) {
        return IsSamePathText(GetName(), other.GetName());
    }
    // Different folders can still make one path when a folder text was given whole with a
    // separator in a name; the hashes rule that out for all but such records.
    if (GetPathHash() != other.GetPathHash()) {
        return FALSE;
    }
    return IsSamePathText(GetFilePath(), other.GetFilePath());
}

BOOL CFileDirInfo::IsSameAttributes(const CFileDirInfo& other) const noexcept {
    if (m_nKind == other.m_nKind) {
        return TRUE;
    }
    // Kinds also differ by reparse tag, which the attributes comparison leaves out.
    const CEntryKind& mine = Kind();
    const CEntryKind& theirs = other.Kind();
    return (mine.attributes == theirs.attributes && mine.posix == theirs.posix) ? TRUE : FALSE;
}

BOOL CFileDirInfo::IsSame(const CFileDirInfo& other) const {
    return (IsSameSize(other) && IsSameTime(other) && IsSameAttributes(other) && IsSamePath(other))
               ? TRUE
               : FALSE;
}

BOOL CFileDirInfo::IsDifferent(const CFileDirInfo& other) const {
    return IsSame(other) ? FALSE : TRUE;
}
