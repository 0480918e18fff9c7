// Looks that re-list only the folders the system named. The folders of a snapshot are indexed by
// path and by identity, with where each one's record and contents lie in the list; re-listing
// some of them patches the list in place, and what a patch took out and put in is all that the
// comparison of the list before and after it needs to look at.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info.h"
#include "snapshot/file_dir_info_list.h"

// What a re-list asks of the scans it makes, as a full look would.
struct CRelistScan {
    const std::atomic<bool>* running = nullptr;
    CScanFilter filter;
    bool allFiles = false;
    // Each folder a re-list lists in full for the first time, right after it was opened.
    std::function<void(const CListedFolder&)> onOpened;
};

// What one re-list replaced: ranges of the list, each with the records taken out (freed with the
// patch) and those put in (the list's), in tree order; the folders it listed in full for the
// first time and those that are no longer in the snapshot.
class CSnapshotPatch {
public:
    CSnapshotPatch() = default;
    CSnapshotPatch(const CSnapshotPatch&) = delete;
    CSnapshotPatch& operator=(const CSnapshotPatch&) = delete;
    ~CSnapshotPatch() { Clear(); }
    void Clear() noexcept;

    struct CRange {
        std::size_t before = 0;  // where it began in the list as it was
        std::size_t after = 0;   // and where it begins in the list as it is now
        std::vector<CFileDirInfo*> removed;
        std::vector<CFileDirInfo*> added;
    };
    std::vector<CRange> ranges;
    std::size_t beforeCount = 0;
    std::size_t afterCount = 0;
    CListedFolders listed;
    std::vector<CFolderIdentity> gone;
};

// What DiffFileLists gives for the list before and after the patch, in the same order.
void DiffPatch(const CSnapshotPatch& patch, std::vector<CFileDirChange>* out);
// What CompareFileLists gives for the list before and after the patch: the kind, and the record
// copied into *result.
int ComparePatch(const CSnapshotPatch& patch, CFileDirInfo* result);

enum class CRelisted {
    kPatched,   // the list is patched (perhaps with nothing)
    kFullLook,  // it could not be done exactly (an unreadable folder, an order the listing
                // changed, ...): the list is as it was, and only a full look can tell
    kStopped,   // the caller's running flag went off; the list is as it was
};

class CSnapshotFolders {
public:
    // Indexes list, a full look's snapshot of the tree under root, whose scan listed folders
    // (the top one first). Afterwards Relist can patch that list.
    void Build(const CString& root, const CFileDirInfoList& list, const CListedFolders& folders);
    void Clear() noexcept;
    bool IsBuilt() const noexcept { return m_bBuilt; }
    std::size_t GetFolderCount() const noexcept { return m_byPath.size(); }

    // Re-lists the folders named (their own entries, one level; a new sub-folder in full) and
    // patches *list, the list this index was built for and patched along with since, to what a
    // full look would have listed, given that nothing changed in the folders not named.
    // Identities that are no folder of the snapshot are passed over.
    CRelisted Relist(const std::vector<CFolderIdentity>& named, CFileDirInfoList* list,
                     const CRelistScan& scan, CSnapshotPatch* patch);

    // The path of a folder of the snapshot; false when it is none.
    bool PathOf(const CFolderIdentity& identity, CString* path) const;

private:
    static constexpr std::size_t kNoRecord = std::size_t(-1);  // the top folder has no record
    struct CSlot {
        CString path;
        CFolderIdentity identity;  // zero when the scan did not list it (gone or unread)
        std::size_t record = kNoRecord;
        std::size_t end = 0;  // one past the last record of its contents
        unsigned depth = 0;
        bool live = true;
    };
    struct CPathHash {
        std::size_t operator()(const CString& path) const noexcept;
    };
    struct CPathEqual {
        bool operator()(const CString& a, const CString& b) const noexcept;
    };
    struct CPending;
    struct CEdit;
    struct CNewFolder;

    std::size_t AddSlot(CSlot slot);
    void KillSubtree(const CFileDirInfoList& list, std::size_t slot);
    // Indexes records [0, count) of a scan of the tree under topSlot's folder, found at base
    // onwards in the list; false when they do not line up with what the scan listed.
    bool IndexTree(CFileDirInfo* const* records, std::size_t count, std::size_t base,
                   std::size_t topSlot, const CListedFolders& folders);
    CRelisted RelistOne(std::size_t slot, const CFileDirInfoList& list, const CRelistScan& scan,
                        CPending* pending);

    std::vector<CSlot> m_slots;
    std::vector<std::size_t> m_free;
    std::vector<std::size_t> m_killed;  // slots a re-list under way has taken out
    std::unordered_map<CString, std::size_t, CPathHash, CPathEqual> m_byPath;
    std::unordered_map<CFolderIdentity, std::size_t> m_byIdentity;
    bool m_bBuilt = false;
    bool m_bAmbiguous = false;  // one folder at two places (a bind mount): full looks only
};
