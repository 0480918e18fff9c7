// The snapshot holder with what tests ask of a snapshot: adding a record, its paths, a lookup.
#pragma once

#include <string>
#include <vector>

#include "snapshot/snapshot.h"

namespace kelvane::test {

struct CSnapshot : ::CSnapshot {
    void Add(const CFileDirInfo& record) { list.AddTail(new CFileDirInfo(record)); }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (CFileDirInfo* element : list) {
            paths.emplace_back(static_cast<CFileDirInfo*>(element)->GetFilePath());
        }
        return paths;
    }

    const CFileDirInfo* Find(const std::string& path) const {
        for (CFileDirInfo* element : list) {
            auto* info = static_cast<CFileDirInfo*>(element);
            if (info->GetFilePath() == path.c_str()) {
                return info;
            }
        }
        return nullptr;
    }
};

}  // namespace kelvane::test
