// Windows neither forks nor sends signals to threads: console events come on a thread of their
// own.
#include "platform/thread_setup.h"

void OnForkInChild(void (*)()) {}

void StartThreadsWithoutSignals(const std::function<void()>& start) {
    start();
}
