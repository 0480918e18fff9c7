// CFileDirInfo: the record of one entry (file or folder) found while taking a snapshot, with the
// folder it was found in. Paths are joined with JoinPath (platform/path.h).
#pragma once

#include "platform/cstring.h"
#include "platform/object_list.h"
#include "platform/path.h"
#include "platform/posix_attributes.h"
#include "platform/win_types.h"

class CFileDirInfo : public CObject {
public:
    // A zeroed find record and the folder "default.txt": only ever a slot to copy a result into.
    CFileDirInfo();
    CFileDirInfo(const WIN32_FIND_DATAA& findData, const CString& root,
                 const CPosixAttributes& posix = {});
    CFileDirInfo(const CFileDirInfo& other);
    CFileDirInfo& operator=(const CFileDirInfo& other);
    ~CFileDirInfo() override;

    CFileDirInfo* Assign(const CFileDirInfo* other);

    WIN32_FIND_DATAA* GetFindData(WIN32_FIND_DATAA* out) const;
    void SetFindData(WIN32_FIND_DATAA findData);
    CString GetRoot() const;
    void SetRoot(const CString& root);

    CString GetFileName() const;
    CString GetFilePath() const;
    DWORD GetAttributes() const noexcept { return m_findData.dwFileAttributes; }
    // The mode and owner on POSIX systems (all zero elsewhere).
    const CPosixAttributes& GetPosixAttributes() const noexcept { return m_posix; }
    void GetFileSize(DWORD* high, DWORD* low) const;
    FILETIME* GetLastWriteTime(FILETIME* out) const;

    BOOL IsDirectory() const noexcept { return HasAttribute(FILE_ATTRIBUTE_DIRECTORY); }
    BOOL IsHidden() const noexcept { return HasAttribute(FILE_ATTRIBUTE_HIDDEN); }
    BOOL IsSystem() const noexcept { return HasAttribute(FILE_ATTRIBUTE_SYSTEM); }
    // Temporary by attribute, or by name: a leading tilde, or ".tmp" or ".bak" anywhere in it
    // without regard to case.
    BOOL IsTemporary() const;
    BOOL IsDot() const noexcept;
    BOOL IsDotDot() const noexcept;
    BOOL IsDots() const noexcept { return (IsDot() || IsDotDot()) ? TRUE : FALSE; }
    // A reparse point that names another entry: a symbolic link or a junction. It is listed and
    // never entered or followed; other reparse points (cloud files) are entries like any other.
    BOOL IsLink() const noexcept {
        return (HasAttribute(FILE_ATTRIBUTE_REPARSE_POINT) &&
                IsReparseTagNameSurrogate(m_findData.dwReserved0))
                   ? TRUE
                   : FALSE;
    }
    // A plain file that a snapshot keeps: not a folder, dot entry, temporary, hidden or system.
    BOOL IsTrackedFile() const;

    // Full paths that name the same entry on this system's file systems (IsSamePathText).
    BOOL IsSamePath(const CFileDirInfo& other) const;
    BOOL IsSameSize(const CFileDirInfo& other) const noexcept;
    BOOL IsSameTime(const CFileDirInfo& other) const noexcept;
    // The attribute bits, and on POSIX systems the mode and owner too.
    BOOL IsSameAttributes(const CFileDirInfo& other) const noexcept;
    // Path, size, last-write time and attributes all equal. Creation and access times do not
    // count.
    BOOL IsSame(CFileDirInfo other) const;
    BOOL IsDifferent(CFileDirInfo other) const;

    // Read-only views for code that must not copy records (the comparison).
    const WIN32_FIND_DATAA& PeekFindData() const noexcept { return m_findData; }
    const CString& PeekRoot() const noexcept { return m_strRoot; }

private:
    BOOL HasAttribute(DWORD bit) const noexcept {
        const DWORD attributes = m_findData.dwFileAttributes;
        return (attributes != INVALID_FILE_ATTRIBUTES && (attributes & bit) != 0) ? TRUE : FALSE;
    }

    CString m_strRoot;
    WIN32_FIND_DATAA m_findData;
    CPosixAttributes m_posix;
};
