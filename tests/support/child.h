// Running a piece of a test in a child process, for what must not touch the test process itself
// (a different user, a user namespace).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace kelvane::test {

// The exit status of a forked child that runs prepare() and, when it returns true, fn(); 77 when
// prepare() fails (the machine does not allow what the test needs); -1 when the child dies.
template <class Prepare, class Fn>
int RunInChild(Prepare prepare, Fn fn) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(prepare() ? fn() : 77);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelvane::test
