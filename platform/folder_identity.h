// What a folder is, as opposed to what it is called: the device and file number of the folder a
// scan actually listed. A watcher keys its watches by it, so a renamed, re-mounted or re-pointed
// path is told apart from the folder it used to name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cstring.h"
#include "platform/win_types.h"

struct CFolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const CFolderIdentity&, const CFolderIdentity&) = default;
};

template <>
struct std::hash<CFolderIdentity> {
    std::size_t operator()(const CFolderIdentity& id) const noexcept {
        // Inodes of one device are dense; mixing the device in keeps twin numbers apart.
        std::uint64_t h = id.inode ^ (id.device * 0x9E3779B97F4A7C15ULL);
        h ^= h >> 31;
        return std::size_t(h * 0xBF58476D1CE4E5B9ULL);
    }
};

// One folder a scan listed: its path as the scan's records carry it, and what it was.
struct CListedFolder {
    CString path;
    CFolderIdentity identity;
    // Only while the scan hands a folder it has just opened to a watcher: the open folder's
    // descriptor where the system has them (-1 otherwise, and in every list), so that what is
    // watched is the very folder that will be read, found without walking its path again.
    int descriptor = -1;
};
using CListedFolders = std::vector<CListedFolder>;

// What folder (a path, links followed) is now: FALSE, with the last error set, when it cannot be
// reached or is not a folder. An empty path is the current folder.
BOOL ReadFolderIdentity(const CString& folder, CFolderIdentity* identity);
