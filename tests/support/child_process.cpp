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
                             const std::string& cwd) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int failed =
        posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    close(m_stdout);
    close(m_stderr);
}

void CChildProcess::Pump(int timeoutMs) {
    struct pollfd fds[2] = {{m_stdout, POLLIN, 0}, {m_stderr, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    char buffer[4096];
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
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const std::size_t newline = m_out.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_out.substr(0, newline);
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

void CChildProcess::Signal(int signal) {
    kill(m_pid, signal);
}

int CChildProcess::WaitForExit(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!m_status) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return -1;
        }
        Pump(10);
    }
    // Collect what is left in the pipes.
    for (int i = 0; i < 50; ++i) {
        const std::size_t before = m_out.size() + m_err.size();
        Pump(10);
        if (m_out.size() + m_err.size() == before) {
            break;
        }
    }
    return *m_status;
}

}  // namespace kelvane::test
