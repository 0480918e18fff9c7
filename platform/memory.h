// Handing memory the program no longer uses back to the system.
#pragma once

#include <cstddef>

// Returns freed heap pages to the system where the allocator keeps them (after a large list of
// records is deleted, say); cheap when there is little to return.
void ReleaseFreeMemory() noexcept;

// Memory straight from the system, size bytes (a multiple of alignment) starting at a multiple of
// alignment (a power of two up to 64 KiB): whole pages that cost nothing until written, with no
// allocator's header beside them. Null when the system has none to give.
void* AllocateAlignedPages(std::size_t size, std::size_t alignment) noexcept;
void FreeAlignedPages(void* memory, std::size_t size) noexcept;
