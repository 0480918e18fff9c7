// The inotify watches a scan feeds: one per folder the scan listed, keyed by what the folder is
// (device and inode), not by its name, so a renamed folder keeps its watch and a folder covered
// by a mount, or gone, loses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/folder_identity.h"
#include "platform/linux/inotify_queue.h"

namespace kelvane::linux_notify {

class CInotifyWatchSet {
public:
    // The root's watch, rootWd, is kept whatever a scan lists; it is listed at the top of every
    // scan that could list it.
    CInotifyWatchSet(const CInotifyQueue& queue, std::uint32_t mask, CFolderIdentity root,
                     int rootWd);

    // Watches a folder the scan has just opened unless it is watched already. May be called
    // from several threads at once. The watch is added by path: should the path name another
    // folder by now, it was renamed meanwhile, which its parent's watch tells of, and the next
    // scan sets things right.
    void Feed(const CListedFolder& folder);

    // Makes the watches those of the folders one scan listed: any listed folder not watched yet
    // gets a watch, and the watches of folders no longer listed go (their numbers into
    // *removed). The error of the first watch limit hit since the last call, or 0.
    int Reconcile(const CListedFolders& listed, std::unordered_set<int>* removed);

    // After a look that listed only part of the tree: the folders it listed for the first time
    // get a watch unless they have one, and those gone lose theirs (their numbers into
    // *removed), unless listed again under another name (a folder moved within the tree keeps
    // its watch). The error of the first watch limit hit since the last call, or 0.
    int Update(const CListedFolders& added, const std::vector<CFolderIdentity>& gone,
               std::unordered_set<int>* removed);

    // After a mount or an unmount, what was known of the other file systems in the tree may be
    // stale: drops their watches (into *removed) and the kinds known by device.
    void ForgetOtherDevices(std::unordered_set<int>* removed);

    // A watch the system dropped (its folder deleted or unmounted).
    void Forget(int wd);

    // The folder watch wd is on; false when it is not one of ours (any more).
    bool IdentityOf(int wd, CFolderIdentity* identity) const;
    // Whether some watched folder is on a file system that does not tell of changes made
    // elsewhere.
    bool AnyUnsignalled() const;
    int Count() const;

private:
    struct CWatch {
        int wd;
        unsigned seen;     // the last epoch (the scans between two reconciles) that listed it
        bool unsignalled;  // on a file system that does not tell of changes made elsewhere
    };
    using CWatches = std::unordered_map<CFolderIdentity, CWatch>;

    void MarkSeen(CWatch& watch);
    void Erase(CWatches::iterator watch);

    const CInotifyQueue& m_queue;
    const std::uint32_t m_mask;
    const CFolderIdentity m_root;
    const int m_rootWd;

    mutable std::mutex m_lock;  // the scan feeds from several threads at once
    CWatches m_watches;         // guarded by m_lock
    std::unordered_map<int, CFolderIdentity> m_folderOf;  // guarded by m_lock: by watch number
    int m_feedError = 0;              // guarded by m_lock: the first watch limit a fed folder hit
    unsigned m_epoch = 1;             // guarded by m_lock
    std::size_t m_seenThisEpoch = 0;  // guarded by m_lock: watches marked seen in this epoch
    // The kind of each other device met in the tree, so that a mount with many folders is asked
    // once; forgotten on every mount change, since an unmount frees the number for the next.
    std::unordered_map<std::uint64_t, bool> m_unsignalledDevices;  // guarded by m_lock
    std::size_t m_unsignalledWatches = 0;                          // guarded by m_lock
};

}  // namespace kelvane::linux_notify
