// Hash lookups over the records of one snapshot, keyed by full path as the file system tells paths
// apart (platform/path_identity.h), for the comparison. Each record's key is computed once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "snapshot/file_dir_info.h"
#include "snapshot/file_dir_info_list.h"

namespace kelvane::snapshot {

// Builds the full path of records, which IsSamePath compares, without a heap string per record.
class CPathKeyBuilder {
public:
    // The key of info; valid until the next call.
    std::string_view KeyOf(const CFileDirInfo& info);

private:
    std::string m_key;
};

class CPathKeyIndex {
public:
    explicit CPathKeyIndex(const CFileDirInfoList& list);

    // Whether some record of the list has the full path key.
    bool HasPath(std::string_view key) const;
    // Whether some record of the list is IsSame as info, whose key is given.
    bool HasSame(std::string_view key, const CFileDirInfo& info);

private:
    struct Entry {
        const CFileDirInfo* info;
        std::uint64_t offset;
        std::uint32_t length;
        std::uint64_t pathHash;
    };

    std::string_view KeyAt(const Entry& entry) const {
        return std::string_view(m_keys).substr(entry.offset, entry.length);
    }
    static std::uint64_t EntryHash(std::uint64_t pathHash, const CFileDirInfo& info);
    std::vector<std::uint32_t> BuildTable(bool byEntry) const;

    std::string m_keys;  // every key, back to back
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_pathTable;   // open addressing: entry index + 1, 0 = free
    std::vector<std::uint32_t> m_entryTable;  // the same by path, size, time and attributes
    std::size_t m_mask = 0;
};

}  // namespace kelvane::snapshot
