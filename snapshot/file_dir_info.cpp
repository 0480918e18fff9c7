#include "snapshot/file_dir_info.h"

#include <cstring>
#include <string_view>

#include "platform/path_identity.h"

CFileDirInfo::CFileDirInfo() : m_strRoot("default.txt"), m_findData{} {}

CFileDirInfo::CFileDirInfo(const WIN32_FIND_DATAA& findData, const CString& root,
                           const CPosixAttributes& posix)
    : m_strRoot(root), m_findData(findData), m_posix(posix) {}

CFileDirInfo::CFileDirInfo(const CFileDirInfo& other)
    : CObject(other),
      m_strRoot(other.m_strRoot),
      m_findData(other.m_findData),
      m_posix(other.m_posix) {}

CFileDirInfo& CFileDirInfo::operator=(const CFileDirInfo& other) {
    Assign(&other);
    return *this;
}

CFileDirInfo::~CFileDirInfo() = default;

CFileDirInfo* CFileDirInfo::Assign(const CFileDirInfo* other) {
    if (other != this) {
        m_findData = other->m_findData;
        m_strRoot = other->m_strRoot;
        m_posix = other->m_posix;
    }
    return this;
}

WIN32_FIND_DATAA* CFileDirInfo::GetFindData(WIN32_FIND_DATAA* out) const {
    *out = m_findData;
    return out;
}

void CFileDirInfo::SetFindData(WIN32_FIND_DATAA findData) {
    m_findData = findData;
}

CString CFileDirInfo::GetRoot() const {
    return m_strRoot;
}

void CFileDirInfo::SetRoot(const CString& root) {
    m_strRoot = root;
}

CString CFileDirInfo::GetFileName() const {
    // A find record's name is terminated within its array; stay inside it even if it is not.
    return CString(m_findData.cFileName, int(strnlen(m_findData.cFileName, MAX_PATH)));
}

CString CFileDirInfo::GetFilePath() const {
    return JoinPath(m_strRoot, GetFileName());
}

void CFileDirInfo::GetFileSize(DWORD* high, DWORD* low) const {
    *high = m_findData.nFileSizeHigh;
    *low = m_findData.nFileSizeLow;
}

FILETIME* CFileDirInfo::GetLastWriteTime(FILETIME* out) const {
    *out = m_findData.ftLastWriteTime;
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
    const std::string_view raw(m_findData.cFileName, strnlen(m_findData.cFileName, MAX_PATH));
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

BOOL CFileDirInfo::IsDot() const noexcept {
    return std::strcmp(m_findData.cFileName, ".") == 0 ? TRUE : FALSE;
}

BOOL CFileDirInfo::IsDotDot() const noexcept {
    return std::strcmp(m_findData.cFileName, "..") == 0 ? TRUE : FALSE;
}

BOOL CFileDirInfo::IsTrackedFile() const {
    if (IsDirectory() || IsDot() || IsDotDot() || IsTemporary() || IsHidden() || IsSystem()) {
        return FALSE;
    }
    return TRUE;
}

BOOL CFileDirInfo::IsSamePath(const CFileDirInfo& other) const {
    return IsSamePathText(GetFilePath(), other.GetFilePath());
}

BOOL CFileDirInfo::IsSameSize(const CFileDirInfo& other) const noexcept {
    return (m_findData.nFileSizeHigh == other.m_findData.nFileSizeHigh &&
            m_findData.nFileSizeLow == other.m_findData.nFileSizeLow)
               ? TRUE
               : FALSE;
}

BOOL CFileDirInfo::IsSameTime(const CFileDirInfo& other) const noexcept {
    const FILETIME& mine = m_findData.ftLastWriteTime;
    const FILETIME& theirs = other.m_findData.ftLastWriteTime;
    return (mine.dwLowDateTime == theirs.dwLowDateTime &&
            mine.dwHighDateTime == theirs.dwHighDateTime)
               ? TRUE
               : FALSE;
}

BOOL CFileDirInfo::IsSameAttributes(const CFileDirInfo& other) const noexcept {
    return (m_findData.dwFileAttributes == other.m_findData.dwFileAttributes &&
            m_posix == other.m_posix)
               ? TRUE
               : FALSE;
}

BOOL CFileDirInfo::IsSame(CFileDirInfo other) const {
    return (IsSamePath(other) && IsSameSize(other) && IsSameTime(other) && IsSameAttributes(other))
               ? TRUE
               : FALSE;
}

BOOL CFileDirInfo::IsDifferent(CFileDirInfo other) const {
    return IsSame(std::move(other)) ? FALSE : TRUE;
}
