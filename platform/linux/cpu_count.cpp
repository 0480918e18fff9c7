#include "platform/cpu_count.h"

#include <sched.h>
#include <unistd.h>

#include <cstddef>

int GetUsableCpuCount() noexcept {
    // The mask is sized for the CPUs the system could have, which may exceed CPU_SETSIZE.
    long possible = sysconf(_SC_NPROCESSORS_CONF);
    if (possible < CPU_SETSIZE) {
        possible = CPU_SETSIZE;
    }
    cpu_set_t* set = CPU_ALLOC(possible);
    if (set != nullptr) {
        const std::size_t size = CPU_ALLOC_SIZE(possible);
        CPU_ZERO_S(size, set);
        const int count = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (count > 0) {
            return count;
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}
