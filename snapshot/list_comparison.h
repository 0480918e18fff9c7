// What the two comparisons of snapshots share: a list's records by position, the slices they are
// walked in on the pool, equality of two records, path hashes and the search for the first
// difference. Internal to snapshot/.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/path.h"
#include "platform/path_identity.h"
#include "snapshot/file_dir_info_list.h"

namespace kelvane::snapshot {

// A list's records by position, without copying the list.
class CRecords {
public:
    explicit CRecords(const CFileDirInfoList& list)
        : m_begin(list.begin()), m_size(std::size_t(list.GetCount())) {}
    std::size_t size() const noexcept { return m_size; }
    const CFileDirInfo& operator[](std::size_t i) const noexcept {
        return *m_begin[std::ptrdiff_t(i)];
    }

private:
    CFileDirInfoList::iterator m_begin;
    std::size_t m_size;
};

// Runs fn(begin, end) over [0, items) in slices, on the pool when there are several. Lists
// shorter than a slice are walked on the calling thread: handing out slices costs more.
void ForSlices(std::size_t items, const std::function<void(std::size_t, std::size_t)>& fn);

inline bool HasSameFields(const CFileDirInfo& a, const CFileDirInfo& b) {
    return a.IsSameAttributes(b) && a.IsSameSize(b) && a.IsSameTime(b);
}

// IsSamePath: the folders as nodes, then the names; no path is written out.
inline bool HasSamePath(const CFileDirInfo& a, const CFileDirInfo& b) {
    return a.IsSamePath(b) != FALSE;
}

// IsSame without copying either record.
inline bool IsSameEntry(const CFileDirInfo& a, const CFileDirInfo& b) {
    return HasSameFields(a, b) && HasSamePath(a, b);
}

// Hashes full paths as IsSamePath matches them: each folder node carries its path's hash, so a
// record costs the hash of its name.
class CPathHasher {
public:
    std::uint64_t HashOf(const CFileDirInfo& info) const noexcept { return info.GetPathHash(); }
};

// The first i in [0, count) for which differ(i) holds, or count; in slices on the pool.
template <class Differ>
std::size_t FindFirst(std::size_t count, const Differ& differ) {
    std::atomic<std::size_t> first{count};
    ForSlices(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if ((i & 255) == 0 && i >= first.load(std::memory_order_relaxed)) {
                return;  // an earlier slice has found one
            }
            if (differ(i)) {
                std::size_t seen = first.load(std::memory_order_relaxed);
                while (i < seen && !first.compare_exchange_weak(seen, i)) {
                }
                return;
            }
        }
    });
    return first.load();
}

}  // namespace kelvane::snapshot
