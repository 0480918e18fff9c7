#include <cstring>

#include "snapshot/file_dir_info_list.h"
#include "snapshot/path_key_index.h"

namespace {

using kelvane::snapshot::CPathKeyBuilder;
using kelvane::snapshot::CPathKeyIndex;

// IsSame without copying either record; most pairs are told apart or matched by their bytes.
bool IsSameEntry(const CFileDirInfo& a, const CFileDirInfo& b) {
    if (!a.IsSameAttributes(b) || !a.IsSameSize(b) || !a.IsSameTime(b)) {
        return false;
    }
    if (a.PeekRoot() == b.PeekRoot() &&
        std::strncmp(a.PeekFindData().cFileName, b.PeekFindData().cFileName, MAX_PATH) == 0) {
        return true;
    }
    return a.IsSamePath(b) != FALSE;
}

// The first record of longer whose path no record of shorter has; failing that, the first with no
// IsSame partner there; failing that, null.
const CFileDirInfo* FindUnmatched(const CFileDirInfoList& longer, const CFileDirInfoList& shorter) {
    CPathKeyIndex index(shorter);
    CPathKeyBuilder builder;
    for (CObject* element : longer) {
        const auto* info = static_cast<const CFileDirInfo*>(element);
        if (!index.HasPath(builder.KeyOf(*info))) {
            return info;
        }
    }
    for (CObject* element : longer) {
        const auto* info = static_cast<const CFileDirInfo*>(element);
        if (!index.HasSame(builder.KeyOf(*info), *info)) {
            return info;
        }
    }
    return nullptr;
}

}  // namespace

int CompareFileLists(CFileDirInfoList* before, CFileDirInfoList* after, CFileDirInfo* result) {
    const int countBefore = before->GetCount();
    const int countAfter = after->GetCount();
    if (countBefore == countAfter) {
        auto mine = before->begin();
        for (auto theirs = after->begin(); theirs != after->end(); ++theirs, ++mine) {
            const auto* changed = static_cast<const CFileDirInfo*>(*theirs);
            if (!IsSameEntry(*static_cast<const CFileDirInfo*>(*mine), *changed)) {
                result->Assign(changed);
                return DIR_CHANGE_CHANGED;
            }
        }
        return DIR_CHANGE_NONE;
    }
    const bool grew = countBefore < countAfter;
    const CFileDirInfo* found =
        grew ? FindUnmatched(*after, *before) : FindUnmatched(*before, *after);
    if (found == nullptr) {
        return DIR_CHANGE_NONE;
    }
    result->Assign(found);
    return grew ? DIR_CHANGE_CREATED : DIR_CHANGE_DELETED;
}
