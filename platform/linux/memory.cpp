#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

void ReleaseFreeMemory() noexcept {
    malloc_trim(0);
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
