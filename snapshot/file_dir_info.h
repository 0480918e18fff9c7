// CFileDirInfo: the record of one entry (file or folder) found while taking a snapshot, with the
// folder it was found in. Paths are joined with JoinPath (platform/path.h).
//
// A record is 40 bytes: its name at its own length, its folder as a shared node (each folder's
// path stored once, as parent and name), the size, the last-write time, and one number for its
// attributes, reparse tag, mode and owner together (snapshot/entry_kinds.h). The find record is
// rebuilt on demand; creation and access times are not kept (they are never compared or shown)
// and come back as zero. Records a scan makes live in blocks owned by their list, their names in
// the list's arenas; a record made with new, or a copy of any record, owns its name and holds a
// reference to its folder, so it stays valid after the snapshot it came from is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "platform/cstring.h"
#include "platform/folder_node.h"
#include "platform/path.h"
#include "platform/posix_attributes.h"
#include "platform/win_types.h"
#include "snapshot/entry_kinds.h"

struct CFoundEntry;

class CFileDirInfo {
public:
    // A zeroed find record and the folder "default.txt": only ever a slot to copy a result into.
    CFileDirInfo();
    CFileDirInfo(const WIN32_FIND_DATAA& findData, const CString& root,
                 const CPosixAttributes& posix = {});
    // In a folder node made by hand (CFolderNode), which the record holds a reference to: how a
    // synthetic snapshot shares its folders as a scan does.
    CFileDirInfo(const WIN32_FIND_DATAA& findData, const CFolderNode* folder,
                 const CPosixAttributes& posix = {});
    CFileDirInfo(const CFileDirInfo& other);
    CFileDirInfo(CFileDirInfo&& other);
    CFileDirInfo& operator=(const CFileDirInfo& other);
    CFileDirInfo& operator=(CFileDirInfo&& other);
    ~CFileDirInfo();

    // delete works on every record a list can hold: a record in a list's block is left for its
    // block (its memory goes with the list's storage), any other is destroyed and freed.
    void operator delete(CFileDirInfo* info, std::destroying_delete_t) noexcept;
    // Records made with new come from the global heap, and a new-expression whose constructor
    // throws frees them there.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    void operator delete(void* memory) noexcept { ::operator delete(memory); }

    CFileDirInfo* Assign(const CFileDirInfo* other);

    // The find record, rebuilt: a name longer than cFileName holds is cut there (GetFileName has
    // it whole); creation and access times are zero.
    WIN32_FIND_DATAA* GetFindData(WIN32_FIND_DATAA* out) const;
    void SetFindData(WIN32_FIND_DATAA findData);
    CString GetRoot() const;
    void SetRoot(const CString& root);

    CString GetFileName() const;
    CString GetFilePath() const;
    DWORD GetAttributes() const noexcept { return Kind().attributes; }
    // The mode and owner on POSIX systems (all zero elsewhere).
    const CPosixAttributes& GetPosixAttributes() const noexcept { return Kind().posix; }
    // What kind of reparse point it is (a find record's dwReserved0).
    DWORD GetReparseTag() const noexcept { return Kind().reparseTag; }
    void GetFileSize(DWORD* high, DWORD* low) const;
    FILETIME* GetLastWriteTime(FILETIME* out) const;

    BOOL IsDirectory() const noexcept { return HasAttribute(FILE_ATTRIBUTE_DIRECTORY); }
    BOOL IsHidden() const noexcept { return HasAttribute(FILE_ATTRIBUTE_HIDDEN); }
    BOOL IsSystem() const noexcept { return HasAttribute(FILE_ATTRIBUTE_SYSTEM); }
    // Temporary by attribute, or by name: a leading tilde, or ".tmp" or ".bak" anywhere in it
    // without regard to case.
    BOOL IsTemporary() const;
    BOOL IsDot() const noexcept { return GetName() == "." ? TRUE : FALSE; }
    BOOL IsDotDot() const noexcept { return GetName() == ".." ? TRUE : FALSE; }
    BOOL IsDots() const noexcept { return (IsDot() || IsDotDot()) ? TRUE : FALSE; }
    // A reparse point that names another entry: a symbolic link or a junction. It is listed and
    // never entered or followed; other reparse points (cloud files) are entries like any other.
    BOOL IsLink() const noexcept {
        return (HasAttribute(FILE_ATTRIBUTE_REPARSE_POINT) &&
                IsReparseTagNameSurrogate(Kind().reparseTag))
                   ? TRUE
                   : FALSE;
    }
    // A plain file that a snapshot keeps: not a folder, dot entry, temporary, hidden or system.
    BOOL IsTrackedFile() const;

    // Full paths that name the same entry on this system's file systems (IsSamePathText). The
    // folders are compared as nodes first; no path is written out unless two differently cut
    // folder paths hash alike.
    BOOL IsSamePath(const CFileDirInfo& other) const;
    BOOL IsSameSize(const CFileDirInfo& other) const noexcept {
        return m_nSize == other.m_nSize ? TRUE : FALSE;
    }
    BOOL IsSameTime(const CFileDirInfo& other) const noexcept {
        return m_nWritten == other.m_nWritten ? TRUE : FALSE;
    }
    // The attribute bits, and on POSIX systems the mode and owner too.
    BOOL IsSameAttributes(const CFileDirInfo& other) const noexcept;
    // Path, size, last-write time and attributes all equal. Creation and access times do not
    // count.
    BOOL IsSame(const CFileDirInfo& other) const;
    BOOL IsDifferent(const CFileDirInfo& other) const;

    // Read-only views for code that must not copy (the comparison, the scan).
    std::string_view GetName() const noexcept { return {m_pName, m_nNameLength}; }
    const CFolderNode* GetFolder() const noexcept { return m_pFolder; }
    // The hash of the full path, as CPathTextHash gives it: the folder's, continued with the name.
    std::uint64_t GetPathHash() const noexcept {
        CPathTextHash hash = m_pFolder->GetPrefixHash();
        hash.Add(GetName());
        return hash.Value();
    }
    // What the enumerator found in folder, as a record to decide on before it is stored: it
    // borrows the name and the folder, and must not outlive either. For the scan.
    static CFileDirInfo MakeView(const CFoundEntry& entry, const CFolderNode* folder) {
        return CFileDirInfo(entry, folder);
    }
    // Whether the record lives in a list's block (made by a scan) rather than on its own.
    bool IsInBlock() const noexcept { return (m_nFlags & kInBlock) != 0; }

private:
    friend class CRecordStore;

    enum : std::uint16_t {
        kOwned = 1,    // the name is this record's own allocation and the folder is counted
        kInBlock = 2,  // it lives in a block; unless also kOwned, its name is in an arena and
                       // its folder held by the block's storage
    };

    // A record of what the enumerator found in folder: no copy of the name, no count on the
    // folder; only for deciding about an entry before it is stored (CRecordStore::Add).
    CFileDirInfo(const CFoundEntry& entry, const CFolderNode* folder);
    struct CBlockTag {};
    CFileDirInfo(CBlockTag, const CFileDirInfo& view, const char* name) noexcept;

    const CEntryKind& Kind() const noexcept { return kelvane::snapshot::EntryKindOf(m_nKind); }
    BOOL HasAttribute(DWORD bit) const noexcept {
        const DWORD attributes = GetAttributes();
        return (attributes != INVALID_FILE_ATTRIBUTES && (attributes & bit) != 0) ? TRUE : FALSE;
    }
    void SetName(std::string_view name);
    void SetFolder(const CFolderNode* folder) noexcept;  // takes the caller's reference
    void CopyFrom(const CFileDirInfo& other);
    void Free() noexcept;

    // The name of a record without one: nothing is allocated for it.
    static constexpr char kNoName[] = "";

    // What a record owns before it is given anything: no name, no folder.
    const char* m_pName = kNoName;
    const CFolderNode* m_pFolder = nullptr;
    std::uint64_t m_nSize = 0;
    std::uint64_t m_nWritten = 0;  // FILETIME ticks
    std::uint32_t m_nKind = 0;
    std::uint16_t m_nNameLength = 0;
    std::uint16_t m_nFlags = kOwned;
};
