/*
 * Places records one after another in blocks cut from page slabs, and their names in arenas.
 * Record number i is found by arithmetic alone, so records are only appended, never moved or
 * removed singly. The destructor gives everything back together.
 */
#include "snapshot/record_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/memory.h"

CRecordStore::~CRecordStore() {
    // A block record that was given a value of its own (Assign) owns that value.
    for (std::size_t i = 0; i < m_nCount; ++i) {
        CFileDirInfo* record = At(i);
        if ((record->m_nFlags & CFileDirInfo::kOwned) != 0) {
            record->Free();
        }
    }
    // The slabs go only now, as the loop above still reads records inside them. Sizes must match
    // those AddBlock asked for: 64 KiB for the first, 1 MiB for later ones.
    for (std::size_t i = 0; i < m_slabs.size(); ++i) {
        FreeAlignedPages(m_slabs[i], SlabBlocks(i) * kBlockSize);
    }
    for (char* arena : m_arenas) {
        delete[] arena;
    }
    for (const CFolderNode* folder : m_folders) {
        folder->Release();
    }
}

void CRecordStore::KeepFolder(const CFolderNode* folder) {
    // The reference is taken over even on failure, so the caller must not release it again.
    try {
        m_folders.push_back(folder);
    } catch (...) {
        folder->Release();
        throw;
    }
}

const char* CRecordStore::StoreName(std::string_view name) {
    if (name.size() > m_nArenaLeft) {
        // Sizes double from 1024 up to kBigArena; a longer name gets an arena of exactly its own
        // length.
        const std::size_t next = m_arenas.empty() ? kFirstArena : std::min(kBigArena, m_nArenaSize * 2);
        const std::size_t size = std::max(next, name.size());
        m_arenas.reserve(m_arenas.size() + 1);
        std::unique_ptr<char[]> arena(new char[size]);
        m_arenas.push_back(arena.get());
        m_pArenaFree = arena.release();
        m_nArenaLeft = size;
        m_nArenaSize = next;
    }
    char* stored = m_pArenaFree;
    std::memcpy(stored, name.data(), name.size());
    m_pArenaFree += name.size();
    m_nArenaLeft -= name.size();
    return stored;
}

void CRecordStore::AddBlock() {
    // Room in the vectors is made before the pages are allocated, so no later push_back can throw
    // and lose them.
    m_blocks.reserve(m_blocks.size() + 1);
    if (m_nSlabBlocksLeft == 0) {
        const std::size_t blocks = SlabBlocks(m_slabs.size());
        m_slabs.reserve(m_slabs.size() + 1);
        void* slab = AllocateAlignedPages(blocks * kBlockSize, kBlockSize);
        if (slab == nullptr) {
            throw std::bad_alloc();
        }
        m_slabs.push_back(slab);
        m_pNextBlock = static_cast<CBlock*>(slab);
        m_nSlabBlocksLeft = blocks;
    }
    CBlock* block = new (m_pNextBlock) CBlock{this};
    m_pNextBlock = reinterpret_cast<CBlock*>(reinterpret_cast<char*>(m_pNextBlock) + kBlockSize);
    --m_nSlabBlocksLeft;
    m_blocks.push_back(block);
}

CFileDirInfo* CRecordStore::Add(const CFileDirInfo& view) {
    if (m_nCount == m_blocks.size() * kPerBlock) {
        AddBlock();  // first: a name stored for a record that found no room would be lost
    }
    return Add(view, view.GetName().empty() ? "" : StoreName(view.GetName()));
}

CFileDirInfo* CRecordStore::Add(const CFileDirInfo& view, const char* name) {
    if (m_nCount == m_blocks.size() * kPerBlock) {
        AddBlock();
    }
    CFileDirInfo* record = At(m_nCount);
    ::new (record) CFileDirInfo(CFileDirInfo::CBlockTag{}, view, name);
    // Counted only once constructed, so the destructor never visits a record whose construction
    // threw.
    ++m_nCount;
    return record;
}
