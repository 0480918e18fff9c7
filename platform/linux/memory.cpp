#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include <mutex>

void ReleaseFreeMemory() noexcept {
    malloc_trim(0);
}

void LimitRetainedFreeMemory() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        // glibc raises its trim threshold to twice any large block freed (up to 64 MiB), and
        // malloc_trim trims only the main heap's top: a thread's heap then keeps what its last
        // scan freed. A fixed threshold also fixes the size from which blocks are mapped on
        // their own (128 KiB); a scan of a million entries took the same time either way,
        // within its run-to-run spread.
        mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    });
}

void* AllocateAlignedPages(std::size_t size, std::size_t alignment) noexcept {
    // Mapped with room to align in, then the slack before and after is given back.
    const std::size_t mapped = size + alignment;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = (start + alignment - 1) & ~std::uintptr_t(alignment - 1);
    if (aligned > start) {
        ::munmap(memory, aligned - start);
    }
    const std::uintptr_t end = aligned + size;
    if (start + mapped > end) {
        ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
    }
    return reinterpret_cast<void*>(aligned);
}

void FreeAlignedPages(void* memory, std::size_t size) noexcept {
    if (memory != nullptr) {
        ::munmap(memory, size);
    }
}
