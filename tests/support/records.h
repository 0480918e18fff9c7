// Building records by hand, for tests that need exact field values.
#pragma once

#include <cstring>

#include "snapshot/file_dir_info.h"
#include "tests/support/system_facts.h"

namespace kelvane::test {

inline WIN32_FIND_DATAA FindData(const char* name, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                                 DWORD sizeLow = 0, DWORD writeLow = 0) {
    WIN32_FIND_DATAA data{};
    data.dwFileAttributes = attributes;
    data.nFileSizeLow = sizeLow;
    data.ftLastWriteTime.dwLowDateTime = writeLow;
    std::strncpy(data.cFileName, name, MAX_PATH - 1);
    return data;
}

// root is written with '/', and becomes a folder as this system writes it.
inline CFileDirInfo Record(const char* root, const char* name,
                           DWORD attributes = FILE_ATTRIBUTE_NORMAL, DWORD sizeLow = 0,
                           DWORD writeLow = 0) {
    return CFileDirInfo(FindData(name, attributes, sizeLow, writeLow), NativePath(root).c_str());
}

}  // namespace kelvane::test
