// The comparison as plainly stated, for checking the fast one against: positions for equal
// counts; otherwise a search of the other list, first by path and then by IsSame, for each
// record of the longer one. Quadratic; the benchmarks race it too.
#pragma once

#include "snapshot/file_dir_info_list.h"

namespace kelvane::test {

inline int PlainCompareFileLists(CFileDirInfoList* before, CFileDirInfoList* after,
                                 CFileDirInfo* result) {
    const int countBefore = before->GetCount();
    const int countAfter = after->GetCount();
    if (countBefore == countAfter) {
        POSITION mine = before->GetHeadPosition();
        POSITION theirs = after->GetHeadPosition();
        while (mine != 0 && theirs != 0) {
            CFileDirInfo* old = before->GetNextInfo(mine);
            CFileDirInfo* now = after->GetNextInfo(theirs);
            if (old->IsDifferent(*now)) {
                result->Assign(now);
                return DIR_CHANGE_CHANGED;
            }
        }
        return DIR_CHANGE_NONE;
    }
    CFileDirInfoList* longer = countBefore > countAfter ? before : after;
    CFileDirInfoList* shorter = longer == before ? after : before;
    const int kind = longer == before ? DIR_CHANGE_DELETED : DIR_CHANGE_CREATED;
    for (bool byPath : {true, false}) {
        POSITION pos = longer->GetHeadPosition();
        while (pos != 0) {
            CFileDirInfo* candidate = longer->GetNextInfo(pos);
            bool matched = false;
            POSITION other = shorter->GetHeadPosition();
            while (other != 0 && !matched) {
                CFileDirInfo* partner = shorter->GetNextInfo(other);
                matched = byPath ? candidate->IsSamePath(*partner) : candidate->IsSame(*partner);
            }
            if (!matched) {
                result->Assign(candidate);
                return kind;
            }
        }
    }
    return DIR_CHANGE_NONE;
}

}  // namespace kelvane::test
