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
        return *static_cast<const CFileDirInfo*>(m_begin[std::ptrdiff_t(i)]);
    }

private:
    CObList::iterator m_begin;
    std::size_t m_size;
};

// Runs fn(begin, end) over [0, items) in slices, on the pool when there are several. Lists
// shorter than a slice are walked on the calling thread: handing out slices costs more.
void ForSlices(std::size_t items, const std::function<void(std::size_t, std::size_t)>& fn);

inline std::string_view NameOf(const CFileDirInfo& info) {
    const WIN32_FIND_DATAA& data = info.PeekFindData();
    return std::string_view(data.cFileName, strnlen(data.cFileName, MAX_PATH));
}

inline bool HasSameFields(const CFileDirInfo& a, const CFileDirInfo& b) {
    return a.IsSameAttributes(b) && a.IsSameSize(b) && a.IsSameTime(b);
}

// IsSamePath, without building either path when the texts are equal byte for byte.
inline bool HasSamePath(const CFileDirInfo& a, const CFileDirInfo& b) {
    if (a.PeekRoot() == b.PeekRoot() && NameOf(a) == NameOf(b)) {
        return true;
    }
    return a.IsSamePath(b) != FALSE;
}

// IsSame without copying either record.
inline bool IsSameEntry(const CFileDirInfo& a, const CFileDirInfo& b) {
    return HasSameFields(a, b) && HasSamePath(a, b);
}

// Hashes full paths as IsSamePath matches them; records of one folder share its text, so the
// folder is hashed once per run of its records.
class CPathHasher {
public:
    std::uint64_t HashOf(const CFileDirInfo& info) {
        const CString& root = info.PeekRoot();
        if (!m_bHasRoot || !root.SharesBufferWith(m_strRoot) ||
            root.IsEmpty() != m_strRoot.IsEmpty()) {
            m_strRoot = root;
            m_bHasRoot = true;
            m_rootHash = CPathTextHash();
            m_rootHash.Add(root.View());
            // The separator JoinPath puts between folder and name.
            if (!root.IsEmpty() && root.GetAt(root.GetLength() - 1) != kPathSeparator) {
                m_rootHash.Add(std::string_view(&kPathSeparator, 1));
            }
        }
        CPathTextHash hash = m_rootHash;
        hash.Add(NameOf(info));
        return hash.Value();
    }

private:
    CString m_strRoot;
    bool m_bHasRoot = false;
    CPathTextHash m_rootHash;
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
