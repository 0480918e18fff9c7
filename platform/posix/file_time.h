// Conversion from POSIX times to FILETIME ticks.
#pragma once

#include <ctime>

#include "platform/win_types.h"

namespace kelvane::posix {

// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr long long kEpochDifferenceSeconds = 11644473600LL;

// 100-nanosecond ticks since 1601-01-01 UTC; times before 1601 become 0.
inline FILETIME ToFileTime(const struct timespec& time) noexcept {
    long long ticks = (static_cast<long long>(time.tv_sec) + kEpochDifferenceSeconds) * 10000000LL +
                      time.tv_nsec / 100;
    if (ticks < 0) {
        ticks = 0;
    }
    const auto value = static_cast<unsigned long long>(ticks);
    return FILETIME{DWORD(value), DWORD(value >> 32)};
}

}  // namespace kelvane::posix
