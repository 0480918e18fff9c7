#include "platform/memory.h"

#include <malloc.h>

void ReleaseFreeMemory() noexcept {
    _heapmin();  // the C run-time's heap hands its free blocks back
}

void LimitRetainedFreeMemory() noexcept {
    // One process heap serves every thread, and _heapmin reaches all of it.
}
