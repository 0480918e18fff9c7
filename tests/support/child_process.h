// A child process with its stdout and stderr captured, for end-to-end tests of a program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

class CChildProcess {
public:
    // Starts program with arguments (not including the program itself) in folder cwd (empty:
    // this process's folder).
    CChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& cwd = "");
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The next whole line of stdout, without its newline, if one comes within the time.
    std::optional<std::string> ReadLine(std::chrono::milliseconds deadline);
    // Everything the child wrote to stderr so far.
    std::string Stderr();
    void Signal(int signal);
    // The exit status, or -1 if the child has not exited within the time (or died by a signal).
    int WaitForExit(std::chrono::milliseconds deadline);

private:
    void Pump(int timeoutMs);

    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_out;
    std::string m_err;
    std::optional<int> m_status;
};

}  // namespace kelvane::test
