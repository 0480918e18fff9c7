// Every difference between two snapshots. Two snapshots of one tree line up record by record
// except around what changed, so the records equal at the same place from the front and from the
// back are passed over first (in slices on the shared pool when the lists are long); only the
// stretch left between is hashed by path and looked up, one side in the other.
#include "snapshot/diff_file_lists.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "snapshot/list_comparison.h"

namespace {

using kelvane::snapshot::CPathHasher;
using kelvane::snapshot::CRecords;
using kelvane::snapshot::FindFirst;
using kelvane::snapshot::ForSlices;
using kelvane::snapshot::HasSameFields;
using kelvane::snapshot::HasSamePath;
using kelvane::snapshot::IsSameEntry;

// The records [begin, end) of one list, hashed by path, for looking paths up in.
class CPathTable {
public:
    CPathTable(const CRecords& records, std::size_t begin, std::size_t end)
        : m_records(records), m_begin(begin), m_hashes(end - begin) {
        ForSlices(m_hashes.size(), [&](std::size_t from, std::size_t to) {
            CPathHasher hasher;
            for (std::size_t j = from; j < to; ++j) {
                m_hashes[j] = hasher.HashOf(records[begin + j]);
            }
        });
        m_mask = std::bit_ceil(std::max<std::size_t>(16, m_hashes.size() * 2)) - 1;
        m_table.assign(m_mask + 1, 0);
        for (std::size_t j = 0; j < m_hashes.size(); ++j) {
            std::size_t slot = m_hashes[j] & m_mask;
            while (m_table[slot] != 0) {
                slot = (slot + 1) & m_mask;
            }
            m_table[slot] = std::uint32_t(j + 1);
        }
    }

    std::uint64_t HashAt(std::size_t i) const { return m_hashes[i - m_begin]; }

    // The first record (in list order) whose path is info's, or null.
    const CFileDirInfo* Find(const CFileDirInfo& info, std::uint64_t hash) const {
        std::size_t first = m_hashes.size();
        for (std::size_t slot = hash & m_mask; m_table[slot] != 0; slot = (slot + 1) & m_mask) {
            const std::size_t j = m_table[slot] - 1;
            if (j < first && m_hashes[j] == hash && HasSamePath(m_records[m_begin + j], info)) {
                first = j;
            }
        }
        return first == m_hashes.size() ? nullptr : &m_records[m_begin + first];
    }

private:
    const CRecords& m_records;
    std::size_t m_begin;
    std::vector<std::uint64_t> m_hashes;
    std::vector<std::uint32_t> m_table;  // index + 1 into m_hashes; 0 = free
    std::size_t m_mask = 0;
};

// How many of the first count positions, from the front, are the same in both.
template <class Same>
std::size_t CountLeadingSame(std::size_t count, const Same& same) {
    return FindFirst(count, [&](std::size_t i) { return !same(i); });
}

}  // namespace

void DiffFileLists(const CFileDirInfoList& before, const CFileDirInfoList& after,
                   std::vector<CFileDirChange>* out) {
    const CRecords old(before);
    const CRecords now(after);
    // Paths are unique in a snapshot, so a record equal to the one at its place in the other list
    // pairs with no other record there.
    const std::size_t shorter = std::min(old.size(), now.size());
    const std::size_t head =
        CountLeadingSame(shorter, [&](std::size_t i) { return IsSameEntry(old[i], now[i]); });
    const std::size_t tail = CountLeadingSame(shorter - head, [&](std::size_t i) {
        return IsSameEntry(old[old.size() - 1 - i], now[now.size() - 1 - i]);
    });
    const std::size_t oldEnd = old.size() - tail;
    const std::size_t nowEnd = now.size() - tail;
    if (head == oldEnd && head == nowEnd) {
        return;
    }
    const CPathTable oldPaths(old, head, oldEnd);
    const CPathTable nowPaths(now, head, nowEnd);

    // Each record's fate first, on the pool; then the changes, in order, on this thread.
    std::vector<std::uint8_t> gone(oldEnd - head);
    std::vector<std::uint8_t> fate(nowEnd - head);  // 0 the same, 1 created, 2 changed
    ForSlices(gone.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            const CFileDirInfo& info = old[head + j];
            gone[j] = nowPaths.Find(info, oldPaths.HashAt(head + j)) == nullptr ? 1 : 0;
        }
    });
    ForSlices(fate.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            const CFileDirInfo& info = now[head + j];
            const CFileDirInfo* partner = oldPaths.Find(info, nowPaths.HashAt(head + j));
            fate[j] = partner == nullptr ? 1 : HasSameFields(*partner, info) ? 0 : 2;
        }
    });
    for (std::size_t j = 0; j < gone.size(); ++j) {
        if (gone[j] != 0) {
            out->push_back(CFileDirChange{DIR_CHANGE_DELETED, old[head + j]});
        }
    }
    for (const std::uint8_t kind : {std::uint8_t(1), std::uint8_t(2)}) {
        for (std::size_t j = 0; j < fate.size(); ++j) {
            if (fate[j] == kind) {
                out->push_back(CFileDirChange{kind == 1 ? DIR_CHANGE_CREATED : DIR_CHANGE_CHANGED,
                                              now[head + j]});
            }
        }
    }
}
