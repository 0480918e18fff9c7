// Every difference between two snapshots, for a watch that reports them all rather than the first.
#pragma once

#include <vector>

#include "snapshot/file_dir_info.h"
#include "snapshot/file_dir_info_list.h"

// One difference: DIR_CHANGE_DELETED with the before-record, DIR_CHANGE_CREATED or
// DIR_CHANGE_CHANGED with the after-record.
struct CFileDirChange {
    int kind;
    CFileDirInfo info;
};

// Appends to *out every difference from before to after, in tree order within each kind: first
// the entries deleted (paths only before has, in before's order), then those created (paths only
// after has, in after's order), then those changed (paths both have whose records are not
// IsSame, in after's order). A folder deleted or created with its contents gives one change for
// it and one for each entry in it. Applied to before, path by path, they give after. Runs in
// expected linear time; the lists are not changed.
void DiffFileLists(const CFileDirInfoList& before, const CFileDirInfoList& after,
                   std::vector<CFileDirChange>* out);
