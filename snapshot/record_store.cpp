#include "snapshot/record_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

CRecordStore::~CRecordStore() {
    // A block record that was given a value of its own (Assign) owns that value.
    for (std::size_t i = 0; i < m_nCount; ++i) {
        CFileDirInfo* record = At(i);
        if ((record->m_nFlags & CFileDirInfo::kOwned) != 0) {
            record->Free();
        }
    }
    for (CBlock* block : m_blocks) {
        ::operator delete(block, std::align_val_t(kBlockSize));
    }
    for (char* arena : m_arenas) {
        delete[] arena;
    }
    for (const CFolderNode* folder : m_folders) {
        folder->Release();
    }
}

void CRecordStore::KeepFolder(const CFolderNode* folder) {
    try {
        m_folders.push_back(folder);
    } catch (...) {
        folder->Release();
        throw;
    }
}

const char* CRecordStore::StoreName(std::string_view name) {
    if (name.size() > m_nArenaLeft) {
        const std::size_t size = std::max(kArenaSize, name.size());
        std::unique_ptr<char[]> arena(new char[size]);
        m_arenas.push_back(arena.get());
        m_pArenaFree = arena.release();
        m_nArenaLeft = size;
    }
    char* stored = m_pArenaFree;
    std::memcpy(stored, name.data(), name.size());
    m_pArenaFree += name.size();
    m_nArenaLeft -= name.size();
    return stored;
}

CFileDirInfo* CRecordStore::Add(const CFileDirInfo& view) {
    if (m_nCount == m_blocks.size() * kPerBlock) {
        m_blocks.reserve(m_blocks.size() + 1);
        void* memory = ::operator new(kBlockSize, std::align_val_t(kBlockSize));
        auto* block = new (memory) CBlock{this};
        m_blocks.push_back(block);
    }
    const char* name = view.GetName().empty() ? view.GetName().data() : StoreName(view.GetName());
    CFileDirInfo* record = At(m_nCount);
    ::new (record) CFileDirInfo(CFileDirInfo::CBlockTag{}, view, name);
    ++m_nCount;
    return record;
}
