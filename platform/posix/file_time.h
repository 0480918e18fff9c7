// Conversion from POSIX times to FILETIME ticks.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/win_types.h"

namespace kelvane::posix {

// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr long long kEpochDifferenceSeconds = 11644473600LL;
inline constexpr long long kTicksPerSecond = 10000000LL;
// The latest time a FILETIME stands for: the system's own conversions take no larger value.
inline constexpr std::uint64_t kMaxFileTimeTicks = 0x7FFFFFFFFFFFFFFFULL;

// 100-nanosecond ticks since 1601-01-01 UTC. Times before 1601 become 0 and times past the
// latest FILETIME (about the year 30,828, which some file systems allow) become that; nothing
// wraps.
inline FILETIME ToFileTime(const struct timespec& time) noexcept {
    constexpr long long kMaxSeconds =
        (long long)(kMaxFileTimeTicks / kTicksPerSecond) - kEpochDifferenceSeconds;
    const long long seconds = static_cast<long long>(time.tv_sec);
    std::uint64_t ticks = 0;
    if (seconds >= kMaxSeconds) {
        ticks = kMaxFileTimeTicks;
    } else if (seconds >= -kEpochDifferenceSeconds) {
        ticks = std::uint64_t(seconds + kEpochDifferenceSeconds) * kTicksPerSecond +
                std::uint64_t(time.tv_nsec / 100);
    }
    return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

}  // namespace kelvane::posix
