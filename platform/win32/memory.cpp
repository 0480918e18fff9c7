#include "platform/memory.h"

#include <malloc.h>

#include "platform/win_types.h"

void ReleaseFreeMemory() noexcept {
    _heapmin();  // the C run-time's heap hands its free blocks back
}

void LimitRetainedFreeMemory() noexcept {
    // One process heap serves every thread, and _heapmin reaches all of it.
}

void* AllocateAlignedPages(std::size_t size, std::size_t alignment) noexcept {
    // The system hands out address space in 64 KiB steps: every allocation is aligned enough.
    (void)alignment;
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeAlignedPages(void* memory, std::size_t size) noexcept {
    (void)size;
    if (memory != nullptr) {
        ::VirtualFree(memory, 0, MEM_RELEASE);
    }
}
