// A child process with its stdout and stderr captured, for end-to-end tests of a program.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

// Where the child's stdout goes.
enum class CChildStdout {
    Captured,  // a pipe read by ReadLine
    Unread,    // a one-page pipe that nobody reads: the child's writes soon block
    Closed,
    File,  // CChildOptions::stdoutFile, opened for writing (/dev/full, say)
};

struct CChildOptions {
    std::string cwd;  // empty: this process's folder
    CChildStdout out = CChildStdout::Captured;
    std::string stdoutFile;
};

class CChildProcess {
public:
    // Starts program with arguments (not including the program itself).
    CChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const CChildOptions& options = {});
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The next whole line of stdout, without its newline, if one comes within the time.
    std::optional<std::string> ReadLine(std::chrono::milliseconds deadline);
    // The same for records that end in terminator ('\0' for a program's -0 output).
    std::optional<std::string> ReadRecord(char terminator, std::chrono::milliseconds deadline);
    // Whether the child has exited (reaping it if so).
    bool HasExited();
    // Everything the child wrote to stderr so far.
    std::string Stderr();
    // On Windows SIGINT is a Ctrl+Break to the child's own process group; anything else ends it.
    void Signal(int signal);
#ifdef _WIN32
    unsigned long ProcessId() const { return m_nProcessId; }
#else
    pid_t Pid() const { return m_pid; }
#endif
    // The exit status, or -1 if the child has not exited within the time (or died by a signal).
    int WaitForExit(std::chrono::milliseconds deadline);
    // The signal that ended the child, 0 if it exited or still runs.
    int TermSignal() const {
        return m_termSignal;
    }
    // Closes this side of the child's stdout pipe: its next write meets a broken pipe. (On Windows
    // only for CChildStdout::Unread; a captured pipe is just no longer read.)
    void CloseStdout();

private:
    void Pump(int timeoutMs);

#ifdef _WIN32
    struct CPipes;  // the threads that read the child's pipes
    std::unique_ptr<CPipes> m_pPipes;
    void* m_hProcess = nullptr;
    unsigned long m_nProcessId = 0;
#else
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stderr = -1;
#endif
    std::string m_out;
    std::string m_err;
    std::optional<int> m_status;
    int m_termSignal = 0;
    bool m_bReadStdout = true;
};

}  // namespace kelvane::test
