// Deadline loops: wait for a condition to hold, never for a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace kelvane::test {

using std::chrono::milliseconds;

// Polls condition until it holds or the deadline passes; returns its last value.
template <class Condition>
bool WaitUntil(Condition condition, milliseconds deadline = milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

}  // namespace kelvane::test
