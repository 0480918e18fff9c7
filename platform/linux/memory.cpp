#include "platform/memory.h"

#include <malloc.h>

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
