// CRecordStore: where the records of a scan live. Records go into 64 KiB blocks, aligned to their
// size so that a record's block (and the store it belongs to) is found from its address alone;
// names go back to back into arenas; the store holds one reference to each folder its records
// are in. A list holds the stores of the records in it (CFileDirInfoList), and freeing a
// snapshot frees blocks, arenas and folders, not records one by one. Internal to snapshot/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "snapshot/file_dir_info.h"

class CRecordStore {
public:
    // A store with one reference, the caller's.
    static CRecordStore* Make() { return new CRecordStore(); }
    CRecordStore(const CRecordStore&) = delete;
    CRecordStore& operator=(const CRecordStore&) = delete;

    void AddRef() noexcept { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept {
        if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    // Stores a copy of view (a record of what the enumerator found): its name is copied into an
    // arena, its folder must be one the store holds (KeepFolder).
    CFileDirInfo* Add(const CFileDirInfo& view);
    // The same with the name already stored where it lives as long as the store (the name of a
    // folder node the store holds).
    CFileDirInfo* Add(const CFileDirInfo& view, const char* storedName);
    // Takes over the caller's reference to folder, for as long as the store lives.
    void KeepFolder(const CFolderNode* folder);

    std::size_t GetCount() const noexcept { return m_nCount; }
    CFileDirInfo* At(std::size_t index) const noexcept {
        return RecordsOf(m_blocks[index / kPerBlock]) + index % kPerBlock;
    }

    // The store a block record lives in.
    static CRecordStore* StoreOf(const CFileDirInfo* record) noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(record);
        return reinterpret_cast<const CBlock*>(address & ~std::uintptr_t(kBlockSize - 1))->store;
    }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    // Blocks are cut from slabs of pages straight from the system (no allocator's header to
    // touch a page of its own), one block's worth at first, as most parts of a scan are small,
    // then 16 at a time.
    static constexpr std::size_t kBigSlabBlocks = 16;
    static std::size_t SlabBlocks(std::size_t slab) noexcept { return slab == 0 ? 1 : kBigSlabBlocks; }
    // Arenas grow from 1 KiB to 64 KiB, for the same reason.
    static constexpr std::size_t kFirstArena = 1024;
    static constexpr std::size_t kBigArena = 64 * 1024 - 64;  // with the allocator's header
    // A block: this header, then the records, constructed one by one as they are added.
    struct CBlock {
        CRecordStore* store;
    };
    static constexpr std::size_t kRecordsOffset = 16;
    static_assert(sizeof(CBlock) <= kRecordsOffset && kRecordsOffset % alignof(CFileDirInfo) == 0);
    static constexpr std::size_t kPerBlock = (kBlockSize - kRecordsOffset) / sizeof(CFileDirInfo);
    static CFileDirInfo* RecordsOf(CBlock* block) noexcept {
        return reinterpret_cast<CFileDirInfo*>(reinterpret_cast<char*>(block) + kRecordsOffset);
    }

    CRecordStore() = default;
    ~CRecordStore();
    const char* StoreName(std::string_view name);

    std::atomic<std::uint32_t> m_nRefs{1};
    void AddBlock();

    std::vector<CBlock*> m_blocks;
    std::vector<void*> m_slabs;
    std::size_t m_nSlabBlocksLeft = 0;
    CBlock* m_pNextBlock = nullptr;
    std::vector<char*> m_arenas;
    char* m_pArenaFree = nullptr;
    std::size_t m_nArenaLeft = 0;
    std::size_t m_nArenaSize = 0;
    std::vector<const CFolderNode*> m_folders;
    std::size_t m_nCount = 0;
};
