// Snapshots: CFileDirInfoList, the scan that fills one, the routine that empties one, and the
// comparison that names one change between two of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "platform/object_list.h"  // POSITION
#include "snapshot/file_dir_info.h"

// The kinds of change CompareFileLists reports; every change handler receives the same values.
inline constexpr int DIR_CHANGE_NONE = 0;
inline constexpr int DIR_CHANGE_DELETED = 1;
inline constexpr int DIR_CHANGE_CREATED = 2;
inline constexpr int DIR_CHANGE_CHANGED = 3;

class CRecordStore;

// A list of CFileDirInfo*, in scan order: depth first, each folder's record right before the
// records of its contents. The list never holds a null pointer. It may hold records of both
// kinds: those a scan stored in blocks, whose storage (blocks, names, folders) the list holds a
// reference to, and records made on their own with new. It owns its records but does not delete
// those made with new when it goes away: ClearFileList does; the blocks go with the last list
// that holds them. A block record taken out of a list stays valid as long as that list (or
// another that holds its storage) has not been cleared or destroyed.
class CFileDirInfoList {
public:
    using iterator = std::vector<CFileDirInfo*>::const_iterator;

    CFileDirInfoList() { m_records.reserve(10); }
    CFileDirInfoList(const CFileDirInfoList&) = delete;
    CFileDirInfoList& operator=(const CFileDirInfoList&) = delete;
    ~CFileDirInfoList() { ReleaseStorage(); }

    // A block record of another list brings a reference to its storage with it.
    POSITION AddTail(CFileDirInfo* info);
    int GetCount() const noexcept { return int(m_records.size()); }
    BOOL IsEmpty() const noexcept { return m_records.empty() ? TRUE : FALSE; }
    // Forgets the records, deleting none; their storage stays until the list is cleared or
    // goes, so block records taken out of it stay valid meanwhile.
    void RemoveAll() noexcept { m_records.clear(); }
    void Swap(CFileDirInfoList& other) noexcept {
        m_records.swap(other.m_records);
        m_stores.swap(other.m_stores);
        std::swap(m_pLastStore, other.m_pLastStore);
    }
    void Reserve(std::size_t count) { m_records.reserve(count); }

    POSITION GetHeadPosition() const noexcept { return m_records.empty() ? 0 : 1; }
    // Returns the record at pos and moves pos to the next one (0 after the last).
    CFileDirInfo* GetNext(POSITION& pos) const noexcept {
        CFileDirInfo* info = m_records[pos - 1];
        pos = pos < m_records.size() ? pos + 1 : 0;
        return info;
    }
    CFileDirInfo* GetNextInfo(POSITION& pos) const noexcept { return GetNext(pos); }

    iterator begin() const noexcept { return m_records.begin(); }
    iterator end() const noexcept { return m_records.end(); }

    // Puts the records of *with in place of those at [first, last) (indexes from 0), in their
    // order, and takes a share of with's storage; with is left empty. The records taken out are
    // handed to DeleteFileDirInfo.
    void ReplaceRange(std::size_t first, std::size_t last, CFileDirInfoList* with);

    // Replaces ranges of positions by other records, in one pass: the list owns the records put
    // in, and the caller those taken out. Edits are sorted by first and do not overlap.
    struct CRangeEdit {
        std::size_t first;  // 0-based
        std::size_t count;
        std::vector<CFileDirInfo*> records;
    };
    void ReplaceRanges(const std::vector<CRangeEdit>& edits);

    // Takes a share of store, whose records this list holds or is about to (the scan).
    void HoldStore(CRecordStore* store);
    // Lets go of every store; block records still in the list are then invalid.
    void ReleaseStorage() noexcept;

private:
    std::vector<CFileDirInfo*> m_records;
    std::vector<CRecordStore*> m_stores;
    CRecordStore* m_pLastStore = nullptr;  // the store last added to or found: records come in runs
};

// Frees one record that was in a list and has been taken out of it: a record made with new is
// deleted; a block record's memory goes when its blocks go (with the list it came from).
void DeleteFileDirInfo(CFileDirInfo* info) noexcept;

// A folder below the top one that a scan found and could not list completely: its contents are
// unknown, not gone. Its own record is in the snapshot, from its parent's listing.
struct CUnreadFolder {
    CString path;
    DWORD error;  // the system's code for what stopped it
};
using CUnreadFolders = std::vector<CUnreadFolder>;

// Appends the records of the tree under folder to list and returns the list's count afterwards
// (records it held before included). Folders are always kept and entered, "." and ".." never,
// files only when IsTrackedFile holds. A folder that cannot be enumerated contributes nothing;
// when it is the top folder the result is 0 and the list is untouched.
int ScanDirectory(CString folder, CFileDirInfoList* list);

// Asked by a scan of each entry it would keep, with the entry's full path; false leaves the entry
// out, and a folder it turns down is neither kept nor entered, so nothing below it is listed or
// watched. It may be called from several threads at once.
using CScanFilter = std::function<bool(const CFileDirInfo& info, const CString& path)>;

// What a caller can ask of a scan beyond the records.
struct CScanOptions {
    // Every folder listed is appended here, the top folder first and then in scan order, each
    // with the identity of what was actually listed.
    CListedFolders* folders = nullptr;
    // Called with each folder right after it was opened and before any of its entries were
    // read, so a caller can watch it without a blind window; it may be called from several
    // threads at once.
    std::function<void(const CListedFolder&)> onOpened;
    // A folder below the top one that cannot be opened or read completely contributes none of
    // its contents and is appended here (sorted by path); one that was gone by the time it was
    // opened is left out of both.
    CUnreadFolders* unread = nullptr;
    // When given, the scan gives up as soon as it finds it false, within one folder's listing
    // on each thread: the result is 0, as for a top folder that cannot be read.
    const std::atomic<bool>* running = nullptr;
    // When set, asked before a record is kept and before a folder is entered.
    CScanFilter filter;
    // Keep temporary, hidden and system files too, not only those IsTrackedFile holds.
    bool allFiles = false;
    // List the top folder's own entries only: its sub-folders are kept as records and not
    // entered.
    bool oneLevel = false;
};

// As ScanDirectory, with what options asks for. When the top folder cannot be listed completely
// (or the scan gave up) the result is 0, list and the options' lists are untouched and the
// calling thread's last error says why.
int ScanDirectoryEx(const CString& folder, CFileDirInfoList* list, const CScanOptions& options);
inline int ScanDirectoryEx(const CString& folder, CFileDirInfoList* list, CListedFolders* folders,
                           const std::function<void(const CListedFolder&)>& onOpened = {}) {
    CScanOptions options;
    options.folders = folders;
    options.onOpened = onOpened;
    return ScanDirectoryEx(folder, list, options);
}

// For each folder of *unread, copies the records below it from previous (an earlier snapshot of
// the same tree) into list, right after the folder's own record, so that what could not be read
// keeps its last known state instead of reading as emptied. Folders of previousUnread below one
// of them are still unread and are added to *unread. A folder previous did not hold keeps
// nothing. The order of list is kept; unread stays sorted by path.
void KeepUnreadFolders(const CFileDirInfoList& previous, const CUnreadFolders& previousUnread,
                       CFileDirInfoList* list, CUnreadFolders* unread);

// Deletes every record of list and empties it, its blocks included. FALSE when list is null or
// already empty.
// Throws std::logic_error("pFDI == NULL") if the list holds a null pointer (a broken invariant),
// after deleting the other records and emptying the list.
BOOL ClearFileList(CFileDirInfoList* list);

// Names the first change from before to after and copies its record into *result (left as it was
// for DIR_CHANGE_NONE). Equal counts compare position by position and report DIR_CHANGE_CHANGED
// with the after-record. Otherwise the longer list's first record whose full path (as IsSamePath
// matches paths) is missing from the other list is reported, DIR_CHANGE_CREATED from after or
// DIR_CHANGE_DELETED from before; when every path is matched, its first record with no IsSame
// partner. Runs in expected linear time. The lists are not changed.
int CompareFileLists(CFileDirInfoList* before, CFileDirInfoList* after, CFileDirInfo* result);
