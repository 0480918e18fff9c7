// A change notification on a folder tree: it becomes signalled when something matching its filter
// changes anywhere in the tree, can be waited on with a time-out, and is re-armed after each
// signal. It only says "something changed"; what changed is for the caller to find out.
#pragma once

#include <memory>

#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "platform/win_types.h"

#ifndef _WIN32
inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x01;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x02;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x04;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x08;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
#endif
static_assert(FILE_NOTIFY_CHANGE_FILE_NAME == 0x01 && FILE_NOTIFY_CHANGE_DIR_NAME == 0x02 &&
              FILE_NOTIFY_CHANGE_ATTRIBUTES == 0x04 && FILE_NOTIFY_CHANGE_SIZE == 0x08 &&
              FILE_NOTIFY_CHANGE_LAST_WRITE == 0x10);

class CChangeNotification {
public:
    CChangeNotification();
    CChangeNotification(CChangeNotification&&) noexcept;
    CChangeNotification& operator=(CChangeNotification&&) noexcept;
    CChangeNotification(const CChangeNotification&) = delete;
    CChangeNotification& operator=(const CChangeNotification&) = delete;
    ~CChangeNotification();

    // Starts watching folder (and every folder below it when watchSubtree is set). FALSE, with
    // the last error set, when the folder does not exist, is not a folder or cannot be watched,
    // including when a system limit on watches is reached: nothing is then watched at all.
    BOOL Open(const CString& folder, BOOL watchSubtree, DWORD filter);
    // Starts watching folder and the folders below it, but watches only folder itself until
    // the caller's scan of the tree feeds it the others (WatchListedFolder, Reconcile): the tree
    // is then walked once, by the scan, instead of twice. Fails as Open does.
    BOOL OpenForScan(const CString& folder, DWORD filter);
    BOOL IsOpen() const noexcept;

    // For a notification opened for a scan: watches a folder the scan has just opened, before
    // it reads its entries, unless that folder is watched already, so that nothing done in it
    // afterwards goes unseen. May be called from several threads at once. A watch limit that it
    // hits is reported by the next Reconcile.
    void WatchListedFolder(const CListedFolder& folder);

    // For a notification opened for a scan: given every folder one scan listed (keyed by device
    // and inode), watches those that are not watched yet (made readable, mounted, or missed) and
    // drops the watches of the others (gone, moved out of the tree, covered by a mount). FALSE,
    // with the last error set, when a watch limit was reached since the last call. TRUE at
    // once for a notification that follows the tree by itself (Open).
    BOOL Reconcile(const CListedFolders& folders);

    // What the watched folder is (zero when not open): a scan whose top folder is another one
    // did not list the watched folder.
    CFolderIdentity GetRootIdentity() const noexcept;

    // WAIT_OBJECT_0 when a change is waiting, WAIT_TIMEOUT when none came within the time,
    // WAIT_FAILED, with the last error set, when it could not be waited on. When
    // the subtree is watched, a mount or an unmount (which the system reports for no folder)
    // signals too, so the caller looks at the tree again.
    DWORD Wait(DWORD milliseconds);

    // Polling, for file systems that never signal changes made elsewhere (NFS, SMB/CIFS, FUSE, 9p
    // and the like, told by their type): with intervalMs above 0, Wait also signals once that
    // long has passed since the last re-arm, while the root is on such a file system, or a
    // folder mounted inside the tree that a scan fed in, or anywhere when always is set; the
    // caller's look at the tree then decides whether anything changed. 0 turns it off, which is
    // how a notification opens.
    void SetPolling(DWORD intervalMs, BOOL always);
    // Whether Wait signals on the polling interval now.
    BOOL IsPolling() const;

    // Whether the watched folder's path still names the folder being watched. A rename of a
    // folder above it, a link re-pointed or a mount over it make the path name another folder
    // without any change being signalled. FALSE, with the last error set (ENOENT when the path
    // names another folder), when not. One stat: cheap enough for every wait slice.
    BOOL CheckRoot();

    // Forgets the changes seen so far and watches for the next one; when opened with Open, takes
    // in folders that appeared in the tree meanwhile. FALSE, with the last error set, when the
    // watched folder itself is gone or a new folder cannot be watched.
    BOOL Rearm();

    // Stops watching. TRUE when there was something to close.
    BOOL Close() noexcept;

    // How many folders are watched (for tests and measurements).
    int GetWatchedFolderCount() const noexcept;
    // How many times the queue of changes was found overflowed, some changes then going
    // untold (for tests and measurements; 0 where the system keeps no such queue).
    unsigned GetOverflowCount() const noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};
