#include "snapshot/entry_kinds.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

namespace kelvane::snapshot {

namespace {

std::uint64_t HashOf(const CEntryKind& kind) noexcept {
    std::uint64_t h = (std::uint64_t(kind.attributes) << 32) ^ kind.reparseTag;
    for (const DWORD part : {kind.posix.dwMode, kind.posix.dwOwner, kind.posix.dwGroup}) {
        h = (h ^ part) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    return h;
}

struct CKindHash {
    std::size_t operator()(const CEntryKind& kind) const noexcept {
        return std::size_t(HashOf(kind));
    }
};

// Kinds in chunks that never move once published, so a reader needs no lock.
constexpr std::uint32_t kChunkBits = 12;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kChunks = 1u << 16;

class CKindTable {
public:
    CKindTable() { Insert(CEntryKind{}); }  // number 0: all zero, what a zeroed record has

    const CEntryKind& At(std::uint32_t id) const noexcept {
        return m_chunks[id >> kChunkBits].load(std::memory_order_acquire)[id & (kChunkSize - 1)];
    }

    std::uint32_t Intern(const CEntryKind& kind) {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_numbers.find(kind);
        return found != m_numbers.end() ? found->second : Insert(kind);
    }

private:
    std::uint32_t Insert(const CEntryKind& kind) {
        const std::uint32_t id = m_nCount;
        if (id == kChunks * kChunkSize) {
            throw std::bad_alloc();  // hundreds of millions of owners and modes: not a tree
        }
        CEntryKind* chunk = m_chunks[id >> kChunkBits].load(std::memory_order_relaxed);
        if (chunk == nullptr) {
            chunk = new CEntryKind[kChunkSize];
        }
        chunk[id & (kChunkSize - 1)] = kind;
        m_chunks[id >> kChunkBits].store(chunk, std::memory_order_release);
        m_numbers.emplace(kind, id);
        ++m_nCount;
        return id;
    }

    std::mutex m_lock;
    std::unordered_map<CEntryKind, std::uint32_t, CKindHash> m_numbers;
    std::uint32_t m_nCount = 0;
    std::array<std::atomic<CEntryKind*>, kChunks> m_chunks{};
};

CKindTable& Table() {
    static CKindTable* table = new CKindTable();  // never destroyed: records may outlive main
    return *table;
}

}  // namespace

std::uint32_t InternEntryKind(const CEntryKind& kind) {
    // Each thread remembers the last few kinds it met: a folder's entries mostly share one.
    struct CCached {
        CEntryKind kind;
        std::uint32_t id;
        bool valid;
    };
    thread_local std::array<CCached, 16> cache{};
    CCached& slot = cache[HashOf(kind) & 15];
    if (slot.valid && slot.kind == kind) {
        return slot.id;
    }
    const std::uint32_t id = Table().Intern(kind);
    slot = CCached{kind, id, true};
    return id;
}

const CEntryKind& EntryKindOf(std::uint32_t id) noexcept {
    return Table().At(id);
}

}  // namespace kelvane::snapshot
