// The comparison as plainly stated, for checking the fast one against. Equal counts: positions,
// until the first pair that differs; when the two have one path, that is the change; otherwise
// the first position at which a record is gone (its path missing after), new (missing before) or
// changed (its path before, but no IsSame record), in that order at one position. Unequal counts:
// a search of the other list, first by path and then by IsSame, for each record of the longer
// one. Quadratic; the benchmarks race it too.
#pragma once

#include <vector>

#include "snapshot/file_dir_info_list.h"

namespace kelvane::test {

inline int PlainCompareFileLists(CFileDirInfoList* before, CFileDirInfoList* after,
                                 CFileDirInfo* result) {
    const int countBefore = before->GetCount();
    const int countAfter = after->GetCount();
    if (countBefore == countAfter) {
        std::vector<CFileDirInfo*> mine, theirs;
        for (POSITION pos = before->GetHeadPosition(); pos != 0;) {
            mine.push_back(before->GetNextInfo(pos));
        }
        for (POSITION pos = after->GetHeadPosition(); pos != 0;) {
            theirs.push_back(after->GetNextInfo(pos));
        }
        std::size_t first = 0;
        while (first < mine.size() && !mine[first]->IsDifferent(*theirs[first])) {
            ++first;
        }
        if (first == mine.size()) {
            return DIR_CHANGE_NONE;
        }
        if (mine[first]->IsSamePath(*theirs[first])) {
            result->Assign(theirs[first]);
            return DIR_CHANGE_CHANGED;
        }
        auto has = [](const std::vector<CFileDirInfo*>& list, const CFileDirInfo& info,
                      bool wholeRecord) {
            for (CFileDirInfo* other : list) {
                if (wholeRecord ? other->IsSame(info) : other->IsSamePath(info)) {
                    return true;
                }
            }
            return false;
        };
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (!has(theirs, *mine[i], false)) {
                result->Assign(mine[i]);
                return DIR_CHANGE_DELETED;
            }
            if (!has(mine, *theirs[i], false)) {
                result->Assign(theirs[i]);
                return DIR_CHANGE_CREATED;
            }
            if (!has(mine, *theirs[i], true)) {
                result->Assign(theirs[i]);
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
