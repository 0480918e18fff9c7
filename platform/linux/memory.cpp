#include "platform/memory.h"

#include <malloc.h>

void ReleaseFreeMemory() noexcept {
    malloc_trim(0);
}
