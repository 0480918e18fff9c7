#include "platform/thread_setup.h"

#include <pthread.h>
#include <signal.h>

void OnForkInChild(void (*onChild)()) {
    pthread_atfork(nullptr, nullptr, onChild);
}

void StartThreadsWithoutSignals(const std::function<void()>& start) {
    // New threads inherit the mask of the thread that makes them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
