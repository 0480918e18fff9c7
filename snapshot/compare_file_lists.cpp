// The comparison. Two snapshots of one tree line up record by record except around what changed,
// so the lists are first matched position by position from the front and, when the counts differ,
// from the back; only the records of the longer list between those two runs (a handful, as a
// rule) need looking up in the other list, and that lookup is one pass over the other list's path
// hashes. The passes run in slices on the shared thread pool.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "snapshot/file_dir_info_list.h"
#include "snapshot/list_comparison.h"

namespace {

using kelvane::snapshot::CPathHasher;
using kelvane::snapshot::CRecords;
using kelvane::snapshot::FindFirst;
using kelvane::snapshot::ForSlices;
using kelvane::snapshot::HasSameFields;
using kelvane::snapshot::HasSamePath;
using kelvane::snapshot::IsSameEntry;

// The number of trailing i in [0, count) for which differ(i) does not hold.
template <class Differ>
std::size_t CountTrailingSame(std::size_t count, const Differ& differ) {
    std::atomic<std::size_t> afterLast{0};  // one past the last i that differs
    ForSlices(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = end; i > begin; --i) {
            if ((i & 255) == 0 && i <= afterLast.load(std::memory_order_relaxed)) {
                return;  // a later slice has found one
            }
            if (differ(i - 1)) {
                std::size_t seen = afterLast.load(std::memory_order_relaxed);
                while (i > seen && !afterLast.compare_exchange_weak(seen, i)) {
                }
                return;
            }
        }
    });
    return count - afterLast.load();
}

// What a lookup of some records in another list found: the first (by position, counted from the
// start of those records) whose path the other list lacks, and the first whose path it has but
// with no IsSame record; kNone where there is none.
constexpr std::size_t kNone = std::size_t(-1);
struct CUnmatched {
    std::size_t missing = kNone;
    std::size_t differing = kNone;
};

// The records of longer in [begin, end), looked up in all of shorter.
CUnmatched FindUnmatched(const CRecords& longer, std::size_t begin, std::size_t end,
                         const CRecords& shorter) {
    const std::size_t count = end - begin;
    if (count == 0) {
        return {};
    }
    std::vector<std::uint64_t> hashes(count);
    CPathHasher hasher;
    for (std::size_t j = 0; j < count; ++j) {
        hashes[j] = hasher.HashOf(longer[begin + j]);
    }
    const std::size_t mask = std::bit_ceil(std::max<std::size_t>(16, count * 2)) - 1;
    std::vector<std::uint32_t> table(mask + 1, 0);  // index + 1 into hashes; 0 = free
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t slot = hashes[j] & mask;
        while (table[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        table[slot] = std::uint32_t(j + 1);
    }

    // 1: some record of shorter has its path; 2: one is IsSame as well.
    std::unique_ptr<std::atomic<std::uint8_t>[]> matched(new std::atomic<std::uint8_t>[count]);
    for (std::size_t j = 0; j < count; ++j) {
        matched[j].store(0, std::memory_order_relaxed);
    }
    ForSlices(shorter.size(), [&](std::size_t from, std::size_t to) {
        CPathHasher sliceHasher;
        for (std::size_t i = from; i < to; ++i) {
            const CFileDirInfo& other = shorter[i];
            const std::uint64_t hash = sliceHasher.HashOf(other);
            for (std::size_t slot = hash & mask; table[slot] != 0; slot = (slot + 1) & mask) {
                const std::size_t j = table[slot] - 1;
                if (hashes[j] != hash || !longer[begin + j].IsSamePath(other)) {
                    continue;
                }
                const std::uint8_t level = HasSameFields(longer[begin + j], other) ? 2 : 1;
                std::uint8_t seen = matched[j].load(std::memory_order_relaxed);
                while (seen < level &&
                       !matched[j].compare_exchange_weak(seen, level, std::memory_order_relaxed)) {
                }
            }
        }
    });

    CUnmatched found;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint8_t level = matched[j].load(std::memory_order_relaxed);
        if (level == 0 && found.missing == kNone) {
            found.missing = j;
        } else if (level == 1 && found.differing == kNone) {
            found.differing = j;
        }
    }
    return found;
}

// Equal counts whose first difference is between two paths: an entry deleted and another created
// (a folder whose own record did not change, as tar and rsync leave it), or the listing's order
// moved. The first real difference in tree order is reported: a path gone, a path new, or an entry
// whose record changed; at one position in that order.
int CompareShiftedLists(const CRecords& mine, const CRecords& theirs, std::size_t front,
                        CFileDirInfo* result) {
    const std::size_t trailing = CountTrailingSame(
        mine.size(), [&](std::size_t i) { return !IsSameEntry(mine[i], theirs[i]); });
    const std::size_t back = std::max(front, mine.size() - trailing);
    const CUnmatched gone = FindUnmatched(mine, front, back, theirs);
    const CUnmatched now = FindUnmatched(theirs, front, back, mine);
    struct CCandidate {
        std::size_t at;
        int kind;
        const CFileDirInfo* info;
    };
    const CCandidate candidates[] = {
        {gone.missing, DIR_CHANGE_DELETED,
         gone.missing == kNone ? nullptr : &mine[front + gone.missing]},
        {now.missing, DIR_CHANGE_CREATED,
         now.missing == kNone ? nullptr : &theirs[front + now.missing]},
        {now.differing, DIR_CHANGE_CHANGED,
         now.differing == kNone ? nullptr : &theirs[front + now.differing]},
    };
    const CCandidate* first = nullptr;
    for (const CCandidate& candidate : candidates) {
        if (candidate.info != nullptr && (first == nullptr || candidate.at < first->at)) {
            first = &candidate;
        }
    }
    if (first == nullptr) {
        return DIR_CHANGE_NONE;  // the same entries, listed in another order
    }
    result->Assign(first->info);
    return first->kind;
}

}  // namespace

int CompareFileLists(CFileDirInfoList* before, CFileDirInfoList* after, CFileDirInfo* result) {
    const CRecords mine(*before);
    const CRecords theirs(*after);
    if (mine.size() == theirs.size()) {
        const std::size_t at =
            FindFirst(mine.size(), [&](std::size_t i) { return !IsSameEntry(mine[i], theirs[i]); });
        if (at == mine.size()) {
            return DIR_CHANGE_NONE;
        }
        if (!HasSamePath(mine[at], theirs[at])) {
            return CompareShiftedLists(mine, theirs, at, result);
        }
        result->Assign(&theirs[at]);
        return DIR_CHANGE_CHANGED;
    }
    const bool grew = mine.size() < theirs.size();
    const CRecords& longer = grew ? theirs : mine;
    const CRecords& shorter = grew ? mine : theirs;
    // Records outside [front, back) have an IsSame partner at the same place counted from the
    // front or from the back, so only those between can be what changed.
    const std::size_t front = FindFirst(
        shorter.size(), [&](std::size_t i) { return !IsSameEntry(longer[i], shorter[i]); });
    const std::size_t shift = longer.size() - shorter.size();
    const std::size_t trailing = CountTrailingSame(
        shorter.size(), [&](std::size_t i) { return !IsSameEntry(longer[i + shift], shorter[i]); });
    const std::size_t back = std::max(front, longer.size() - trailing);
    const CUnmatched found = FindUnmatched(longer, front, back, shorter);
    const std::size_t at = found.missing != kNone ? found.missing : found.differing;
    if (at == kNone) {
        return DIR_CHANGE_NONE;
    }
    result->Assign(&longer[front + at]);
    return grew ? DIR_CHANGE_CREATED : DIR_CHANGE_DELETED;
}
