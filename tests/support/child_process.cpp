/*
 * Starts a program with posix_spawn and gathers its output from two pipes into m_out and m_err. No
 * thread reads in the background: bytes move only when ReadRecord, Stderr or WaitForExit calls
 * Pump, so a child that writes a lot blocks until then. ReadRecord takes what it returns out of
 * m_out, while m_err only grows. HasExited reaps the child once and keeps the result in m_status,
 * which tells the destructor whether there is still a process to kill.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace kelvane::test {

CChildProcess::CChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const CChildOptions& options) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 below
    // do not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (options.out) {
        case CChildStdout::Captured:
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            break;
        case CChildStdout::Unread:
            fcntl(out[1], F_SETPIPE_SZ, 4096);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            m_bReadStdout = false;
            break;
        case CChildStdout::Closed:
            posix_spawn_file_actions_addclose(&actions, 1);
            m_bReadStdout = false;
            break;
        case CChildStdout::File:
            posix_spawn_file_actions_addopen(&actions, 1, options.stdoutFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            m_bReadStdout = false;
            break;
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty()) {
        // File actions run in the order added, so a relative stdoutFile is opened from this
        // process's folder, before the change to cwd.
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // The child starts with default signal handling and nothing blocked, whatever this test
    // process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The mask is copied while the set is still empty; the same set is then filled for the signals
    // to reset.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed =
        posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the pipe would never report its end.
    close(out[1]);
    close(err[1]);
    m_stdout = out[0];
    m_stderr = err[0];
    if (failed != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

CChildProcess::~CChildProcess() {
    // Once reaped, the pid may belong to another process, so it is killed only while m_status is
    // empty. The wait after it leaves no zombie.
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_stdout >= 0) {
        close(m_stdout);
    }
    close(m_stderr);
}

void CChildProcess::Pump(int timeoutMs) {
    // A negative descriptor is left out by poll: an unread stdout stays full.
    struct pollfd fds[2] = {{m_bReadStdout ? m_stdout : -1, POLLIN, 0}, {m_stderr, POLLIN, 0}};
    // A timeout and an interrupted poll both end here; callers keep their own deadline and call
    // again.
    if (poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    char buffer[4096];
    // POLLHUP can come without POLLIN once the child's end is closed; read then gives 0 and
    // nothing is added.
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t got = read(m_stdout, buffer, sizeof buffer);
        if (got > 0) {
            m_out.append(buffer, std::size_t(got));
        }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t got = read(m_stderr, buffer, sizeof buffer);
        if (got > 0) {
            m_err.append(buffer, std::size_t(got));
        }
    }
}

std::optional<std::string> CChildProcess::ReadLine(std::chrono::milliseconds deadline) {
    return ReadRecord('\n', deadline);
}

std::optional<std::string> CChildProcess::ReadRecord(char terminator,
                                                     std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The buffer is searched before the clock is read, so a record already here is returned
        // even with a deadline of zero.
        const std::size_t newline = m_out.find(terminator);
        if (newline != std::string::npos) {
            std::string line = m_out.substr(0, newline);
            // From "ab\ncd" the call returns "ab" and leaves "cd" for the next one; an unfinished
            // record also stays after a timeout.
            m_out.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        Pump(int(left.count()));
    }
}

std::string CChildProcess::Stderr() {
    Pump(0);
    return m_err;
}

void CChildProcess::CloseStdout() {
    close(m_stdout);
    // The destructor skips a negative descriptor, so it cannot close a number that has since been
    // reused.
    m_stdout = -1;
    m_bReadStdout = false;
}

void CChildProcess::Signal(int signal) {
    kill(m_pid, signal);
}

bool CChildProcess::HasExited() {
    if (!m_status) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Death by a signal also gives -1; TermSignal tells it from a timeout.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }
    return m_status.has_value();
}

int CChildProcess::WaitForExit(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!HasExited()) {
        if (std::chrono::steady_clock::now() >= end) {
            return -1;
        }
        // Reading while waiting lets a child that is blocked on a full pipe go on and exit.
        Pump(10);
    }
    // Collect what is left in the pipes.
    for (int i = 0; i < 50; ++i) {
        // Stops at the first round that brings nothing, and after 50 rounds at the latest, as a
        // grandchild may hold the pipe open and keep writing.
        const std::size_t before = m_out.size() + m_err.size();
        Pump(10);
        if (m_out.size() + m_err.size() == before) {
            break;
        }
    }
    return *m_status;
}

}  // namespace kelvane::test
