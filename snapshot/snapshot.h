// CSnapshot: the owner of one snapshot's records. Whatever way its owner leaves a scope, the
// records go with it.
#pragma once

#include <stdexcept>

#include "snapshot/file_dir_info_list.h"

class CSnapshot {
public:
    CSnapshot() = default;
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;
    ~CSnapshot() { Clear(); }

    // Deletes every record now; the list is empty afterwards.
    void Clear() noexcept {
        unread.clear();
        try {
            ClearFileList(&list);
        } catch (const std::logic_error&) {
            // A null element broke the list's invariant; the records are freed all the same.
        }
    }

    CFileDirInfoList list;
    // The folders whose contents in list are their last known ones (KeepUnreadFolders).
    CUnreadFolders unread;
};
