/*
 * Writes each record's full path into one shared string and finds records again through two
 * open-addressing tables, one by path and one by path, size, time and attributes. The constructor
 * fills the first; the first HasSame call builds the second, so that call changes the index.
 * Entries point at the list's records, which must outlive the index.
 */
#include "snapshot/path_key_index.h"

#include <bit>
#include <cstring>

#include "platform/path_identity.h"

namespace kelvane::snapshot {

namespace {

// Keys that IsSamePathText matches must hash alike, or a lookup would probe from another slot and
// miss them.
std::uint64_t HashOf(std::string_view key) {
    CPathTextHash hash;
    hash.Add(key);
    return hash.Value();
}

// Folds the high bits into the low ones, the only ones m_mask keeps when a slot is chosen.
std::uint64_t Mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

bool HasSameFields(const CFileDirInfo& a, const CFileDirInfo& b) {
    return a.IsSameAttributes(b) && a.IsSameSize(b) && a.IsSameTime(b);
}

}  // namespace

std::string_view CPathKeyBuilder::KeyOf(const CFileDirInfo& info) {
    const CString& root = info.PeekRoot();
    m_key.assign(root.View());
    // A root that already ends in a separator gets no second one; with an empty root the key is
    // the bare name.
    if (!root.IsEmpty() && root.GetAt(root.GetLength() - 1) != kPathSeparator) {
        m_key.push_back(kPathSeparator);
    }
    const WIN32_FIND_DATAA& data = info.PeekFindData();
    m_key.append(data.cFileName, strnlen(data.cFileName, MAX_PATH));
    return m_key;
}

CPathKeyIndex::CPathKeyIndex(const CFileDirInfoList& list) {
    m_entries.reserve(std::size_t(list.GetCount()));
    CPathKeyBuilder builder;
    for (CObject* element : list) {
        const auto* info = static_cast<const CFileDirInfo*>(element);
        const std::string_view key = builder.KeyOf(*info);
        // Stores an offset, not a pointer, because m_keys may move as it grows.
        m_entries.push_back(Entry{info, m_keys.size(), std::uint32_t(key.size()), HashOf(key)});
        m_keys.append(key);
    }
    // At least twice as many slots as entries, so every probe meets a free slot and ends: 100
    // entries give 256 slots and a mask of 255.
    m_mask = std::bit_ceil(std::max<std::size_t>(16, m_entries.size() * 2)) - 1;
    m_pathTable = BuildTable(false);
}

std::uint64_t CPathKeyIndex::EntryHash(std::uint64_t pathHash, const CFileDirInfo& info) {
    const WIN32_FIND_DATAA& data = info.PeekFindData();
    std::uint64_t hash = pathHash;
    hash = Mix(hash ^ ((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow));
    hash = Mix(hash ^ ((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                       data.ftLastWriteTime.dwLowDateTime));
    return Mix(hash ^ data.dwFileAttributes);
}

std::vector<std::uint32_t> CPathKeyIndex::BuildTable(bool byEntry) const {
    std::vector<std::uint32_t> table(m_mask + 1, 0);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        std::size_t slot =
            (byEntry ? EntryHash(entry.pathHash, *entry.info) : Mix(entry.pathHash)) & m_mask;
        while (table[slot] != 0) {
            slot = (slot + 1) & m_mask;
        }
        // Shifted by one, as 0 marks a free slot. Records with equal paths each get a slot of
        // their own.
        table[slot] = std::uint32_t(i + 1);
    }
    return table;
}

bool CPathKeyIndex::HasPath(std::string_view key) const {
    const std::uint64_t hash = HashOf(key);
    for (std::size_t slot = Mix(hash) & m_mask; m_pathTable[slot] != 0;
         slot = (slot + 1) & m_mask) {
        const Entry& entry = m_entries[m_pathTable[slot] - 1];
        if (entry.pathHash == hash && IsSamePathText(KeyAt(entry), key)) {
            return true;
        }
    }
    return false;
}

bool CPathKeyIndex::HasSame(std::string_view key, const CFileDirInfo& info) {
    // Even an empty list gives 16 slots, so an empty table can only mean it has not been built.
    if (m_entryTable.empty()) {
        m_entryTable = BuildTable(true);
    }
    const std::uint64_t pathHash = HashOf(key);
    for (std::size_t slot = EntryHash(pathHash, info) & m_mask; m_entryTable[slot] != 0;
         slot = (slot + 1) & m_mask) {
        const Entry& entry = m_entries[m_entryTable[slot] - 1];
        if (entry.pathHash == pathHash && HasSameFields(*entry.info, info) &&
            IsSamePathText(KeyAt(entry), key)) {
            return true;
        }
    }
    return false;
}

}  // namespace kelvane::snapshot
