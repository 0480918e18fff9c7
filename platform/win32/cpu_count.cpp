#include "platform/cpu_count.h"

#include <bit>

#include "platform/win_types.h"

int GetUsableCpuCount() noexcept {
    // The process's affinity mask covers its processor group, as the scheduler runs it.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return std::popcount(static_cast<std::uintptr_t>(process));
    }
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}
