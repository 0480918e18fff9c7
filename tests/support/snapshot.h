// A snapshot list that deletes its records when the test is done with it.
#pragma once

#include <string>
#include <vector>

#include "snapshot/file_dir_info_list.h"

namespace kelvane::test {

struct CSnapshot {
    CFileDirInfoList list;

    CSnapshot() = default;
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;
    ~CSnapshot() { ClearFileList(&list); }

    void Add(const CFileDirInfo& record) { list.AddTail(new CFileDirInfo(record)); }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (CObject* element : list) {
            paths.emplace_back(static_cast<CFileDirInfo*>(element)->GetFilePath());
        }
        return paths;
    }

    const CFileDirInfo* Find(const std::string& path) const {
        for (CObject* element : list) {
            auto* info = static_cast<CFileDirInfo*>(element);
            if (info->GetFilePath() == path.c_str()) {
                return info;
            }
        }
        return nullptr;
    }
};

}  // namespace kelvane::test
