// Calls that a signal can interrupt before they did anything, repeated until they were not.
#pragma once

#include <cerrno>

namespace kelvane::posix {

// Calls call() again for as long as it fails with EINTR; returns its first other result, errno
// as it left it.
template <class Call>
auto RetryOnSignal(Call&& call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) {
            return result;
        }
    }
}

}  // namespace kelvane::posix
