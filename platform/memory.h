// Handing memory the program no longer uses back to the system.
#pragma once

#include <cstddef>

// Returns freed heap pages to the system where the allocator keeps them (after a large list of
// records is deleted, say); cheap when there is little to return.
void ReleaseFreeMemory() noexcept;

// Asks the allocator to hand back the free memory at the top of every heap it keeps as soon as
// it passes a small bound, instead of a bound that grows with the largest block ever freed.
// Called before helper threads start: each of them gets a heap of its own, and the allocator's
// own trim (ReleaseFreeMemory) does not reach the tops of those heaps, so without this a pool
// would keep megabytes per thread after a big snapshot is gone. Once per process; later calls
// do nothing.
void LimitRetainedFreeMemory() noexcept;

// Memory straight from the system, size bytes (a multiple of alignment) starting at a multiple of
// alignment (a power of two up to 64 KiB): whole pages that cost nothing until written, with no
// allocator's header beside them. Null when the system has none to give.
void* AllocateAlignedPages(std::size_t size, std::size_t alignment) noexcept;
void FreeAlignedPages(void* memory, std::size_t size) noexcept;
