// Snapshots: CFileDirInfoList, the scan that fills one, the routine that empties one, and the
// comparison that names one change between two of them.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "platform/object_list.h"
#include "snapshot/file_dir_info.h"

// The kinds of change CompareFileLists reports; every change handler receives the same values.
inline constexpr int DIR_CHANGE_NONE = 0;
inline constexpr int DIR_CHANGE_DELETED = 1;
inline constexpr int DIR_CHANGE_CREATED = 2;
inline constexpr int DIR_CHANGE_CHANGED = 3;

// A list of CFileDirInfo*, in scan order: depth first, each folder's record right before the
// records of its contents. The list never holds a null pointer. It owns its records but does not
// delete them when it goes away: ClearFileList does.
class CFileDirInfoList : public CObList {
public:
    CFileDirInfoList() : CObList(10) {}

    CFileDirInfo* GetNextInfo(POSITION& pos) const noexcept {
        return static_cast<CFileDirInfo*>(GetNext(pos));
    }
};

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
};

// As ScanDirectory, with what options asks for. When the top folder cannot be listed completely
// (or the scan gave up) the result is 0, list and the options' lists are untouched and the
// calling thread's last error says why.
int ScanDirectoryEx(const CString& folder, CFileDirInfoList* list, const CScanOptions& options);
inline int ScanDirectoryEx(const CString& folder, CFileDirInfoList* list, CListedFolders* folders,
                           const std::function<void(const CListedFolder&)>& onOpened = {}) {
    return ScanDirectoryEx(folder, list, CScanOptions{folders, onOpened});
}

// For each folder of *unread, copies the records below it from previous (an earlier snapshot of
// the same tree) into list, right after the folder's own record, so that what could not be read
// keeps its last known state instead of reading as emptied. Folders of previousUnread below one
// of them are still unread and are added to *unread. A folder previous did not hold keeps
// nothing. The order of list is kept; unread stays sorted by path.
void KeepUnreadFolders(const CFileDirInfoList& previous, const CUnreadFolders& previousUnread,
                       CFileDirInfoList* list, CUnreadFolders* unread);

// Deletes every record of list and empties it. FALSE when list is null or already empty.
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
