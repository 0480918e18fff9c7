#include "snapshot/diff_file_lists.h"

#include <cstring>

#include "snapshot/path_key_index.h"

namespace {

using kelvane::snapshot::CPathKeyBuilder;
using kelvane::snapshot::CPathKeyIndex;

// IsSame without copying either record; most pairs are told apart or matched by their bytes.
bool IsSameEntry(const CFileDirInfo& a, const CFileDirInfo& b) {
    if (!a.IsSameAttributes(b) || !a.IsSameSize(b) || !a.IsSameTime(b)) {
        return false;
    }
    if (a.PeekRoot() == b.PeekRoot() &&
        std::strncmp(a.PeekFindData().cFileName, b.PeekFindData().cFileName, MAX_PATH) == 0) {
        return true;
    }
    return a.IsSamePath(b) != FALSE;
}

std::vector<const CFileDirInfo*> RecordsOf(const CFileDirInfoList& list) {
    std::vector<const CFileDirInfo*> records;
    records.reserve(std::size_t(list.GetCount()));
    for (CObject* element : list) {
        records.push_back(static_cast<const CFileDirInfo*>(element));
    }
    return records;
}

// A list that lends records [from, to) of records for indexing; it never deletes them.
class CBorrowedList {
public:
    CBorrowedList(const std::vector<const CFileDirInfo*>& records, std::size_t from,
                  std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            m_list.AddTail(const_cast<CFileDirInfo*>(records[i]));
        }
    }
    ~CBorrowedList() { m_list.RemoveAll(); }
    CBorrowedList(const CBorrowedList&) = delete;
    CBorrowedList& operator=(const CBorrowedList&) = delete;

    const CFileDirInfoList& List() const { return m_list; }

private:
    CFileDirInfoList m_list;
};

}  // namespace

void DiffFileLists(const CFileDirInfoList& before, const CFileDirInfoList& after,
                   std::vector<CFileDirChange>* out) {
    const std::vector<const CFileDirInfo*> old = RecordsOf(before);
    const std::vector<const CFileDirInfo*> now = RecordsOf(after);
    // Records equal at the same place from either end are unchanged: paths are unique in a
    // snapshot, so none of them can pair with a record of the other part. Usually only a short
    // stretch in the middle is left to index.
    const std::size_t shorter = std::min(old.size(), now.size());
    std::size_t head = 0;
    while (head < shorter && IsSameEntry(*old[head], *now[head])) {
        ++head;
    }
    std::size_t tail = 0;
    while (tail < shorter - head &&
           IsSameEntry(*old[old.size() - 1 - tail], *now[now.size() - 1 - tail])) {
        ++tail;
    }
    if (head + tail == old.size() && head + tail == now.size()) {
        return;
    }
    const std::size_t oldEnd = old.size() - tail;
    const std::size_t nowEnd = now.size() - tail;
    const CBorrowedList oldPart(old, head, oldEnd);
    const CBorrowedList nowPart(now, head, nowEnd);
    const CPathKeyIndex inAfter(nowPart.List());
    CPathKeyIndex inBefore(oldPart.List());
    CPathKeyBuilder builder;

    for (std::size_t i = head; i < oldEnd; ++i) {
        if (!inAfter.HasPath(builder.KeyOf(*old[i]))) {
            out->push_back(CFileDirChange{DIR_CHANGE_DELETED, *old[i]});
        }
    }
    for (std::size_t i = head; i < nowEnd; ++i) {
        if (!inBefore.HasPath(builder.KeyOf(*now[i]))) {
            out->push_back(CFileDirChange{DIR_CHANGE_CREATED, *now[i]});
        }
    }
    for (std::size_t i = head; i < nowEnd; ++i) {
        const std::string_view key = builder.KeyOf(*now[i]);
        if (inBefore.HasPath(key) && !inBefore.HasSame(key, *now[i])) {
            out->push_back(CFileDirChange{DIR_CHANGE_CHANGED, *now[i]});
        }
    }
}
