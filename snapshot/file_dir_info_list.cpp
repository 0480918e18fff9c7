/*
 * Keeps a list of record pointers together with one reference to each record store whose block
 * records were added. A block record's memory belongs to its store, so adding or splicing in
 * records takes the store's reference before the pointer enters the list. Removing records drops
 * no store; references go back only in ReleaseStorage.
 */
#include "snapshot/file_dir_info_list.h"

#include <algorithm>

#include "platform/range_edits.h"
#include "snapshot/record_store.h"

POSITION CFileDirInfoList::AddTail(CFileDirInfo* info) {
    if (info != nullptr && info->IsInBlock()) {
        HoldStore(CRecordStore::StoreOf(info));
    }
    m_records.push_back(info);
    // The position is the index plus one: the first record added gives 1, so 0 is never returned.
    return m_records.size();
}

void CFileDirInfoList::HoldStore(CRecordStore* store) {
    // A list holds a store per part of a scan, some hundreds, and is mostly added to in runs of
    // one store's records.
    if (store == m_pLastStore ||
        std::find(m_stores.rbegin(), m_stores.rend(), store) != m_stores.rend()) {
        m_pLastStore = store;
        return;
    }
    // Pushed before AddRef, so a failed allocation leaves no reference that nobody would release.
    m_stores.push_back(store);
    store->AddRef();
    m_pLastStore = store;
}

void CFileDirInfoList::ReleaseStorage() noexcept {
    for (CRecordStore* store : m_stores) {
        store->Release();
    }
    m_stores.clear();
    // Otherwise HoldStore would take the released store for one still held and add no reference.
    m_pLastStore = nullptr;
}

void CFileDirInfoList::ReplaceRange(std::size_t first, std::size_t last, CFileDirInfoList* with) {
    m_stores.reserve(m_stores.size() + with->m_stores.size());
    for (CRecordStore* store : with->m_stores) {
        HoldStore(store);  // cannot fail: room was made
    }
    std::vector<CFileDirInfo*> removed(m_records.begin() + std::ptrdiff_t(first),
                                       m_records.begin() + std::ptrdiff_t(last));
    // With first 2, last 5 and four new records, the fourth is inserted at 5, then the other three
    // overwrite 2 to 4. Inserting first means a failed allocation comes before any old pointer is
    // overwritten.
    if (with->m_records.size() >= removed.size()) {
        m_records.insert(m_records.begin() + std::ptrdiff_t(last),
                         with->m_records.begin() + std::ptrdiff_t(removed.size()),
                         with->m_records.end());
        std::copy_n(with->m_records.begin(), removed.size(),
                    m_records.begin() + std::ptrdiff_t(first));
    } else {
        std::copy(with->m_records.begin(), with->m_records.end(),
                  m_records.begin() + std::ptrdiff_t(first));
        m_records.erase(m_records.begin() + std::ptrdiff_t(first + with->m_records.size()),
                        m_records.begin() + std::ptrdiff_t(last));
    }
    // The records now belong to this list; only the pointers are dropped.
    with->m_records.clear();
    for (CFileDirInfo* info : removed) {
        DeleteFileDirInfo(info);
    }
}

void CFileDirInfoList::ReplaceRanges(const std::vector<CRangeEdit>& edits) {
    std::vector<::CRangeEdit<CFileDirInfo>> ranges;
    ranges.reserve(edits.size());
    for (const CRangeEdit& edit : edits) {
        for (CFileDirInfo* info : edit.records) {
            if (info->IsInBlock()) {
                HoldStore(CRecordStore::StoreOf(info));  // as AddTail does
            }
        }
        // Borrows the edit's array, so edits must stay unchanged until the splice is done.
        ranges.push_back({edit.first, edit.count, edit.records.data(), edit.records.size()});
    }
    ::ReplaceRanges(&m_records, ranges.data(), ranges.size());
}

void DeleteFileDirInfo(CFileDirInfo* info) noexcept {
    delete info;  // a block record is left to its block (CFileDirInfo's operator delete)
}
