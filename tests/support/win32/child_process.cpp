// A child process on Windows: CreateProcessA with its stdout and stderr on pipes that two threads
// of ours read, so that the child never waits on a full pipe unless the test wants it to.
#include "tests/support/child_process.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvane::test {

struct CChildProcess::CPipes {
    std::mutex lock;
    std::condition_variable arrived;
    std::string out;
    std::string err;
    std::thread outReader;
    std::thread errReader;
    HANDLE outRead = nullptr;  // null once closed
    HANDLE errRead = nullptr;

    void Read(HANDLE pipe, std::string CPipes::*into) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> guard(lock);
            (this->*into).append(buffer, got);
            arrived.notify_all();
        }
    }
};

namespace {

// One argument as the C run-time splits a command line again: quoted, with the backslashes
// before a quote doubled.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, '\\');  // before the closing quote
            break;
        }
        if (argument[i] == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted.push_back(argument[i]);
    }
    quoted.push_back('"');
    return quoted;
}

void MakePipe(HANDLE* read, HANDLE* write, DWORD size = 0) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!::CreatePipe(read, write, &inherit, size)) {
        throw std::runtime_error("CreatePipe");
    }
    ::SetHandleInformation(*read, HANDLE_FLAG_INHERIT, 0);  // our end stays ours
}

}  // namespace

CChildProcess::CChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const CChildOptions& options)
    : m_pPipes(std::make_unique<CPipes>()) {
    HANDLE errWrite = nullptr;
    MakePipe(&m_pPipes->errRead, &errWrite);
    HANDLE outWrite = nullptr;
    switch (options.out) {
        case CChildStdout::Captured:
            MakePipe(&m_pPipes->outRead, &outWrite);
            break;
        case CChildStdout::Unread:
            MakePipe(&m_pPipes->outRead, &outWrite, 4096);
            m_bReadStdout = false;
            break;
        case CChildStdout::Closed:
            m_bReadStdout = false;
            break;
        case CChildStdout::File: {
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            outWrite = ::CreateFileA(options.stdoutFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            m_bReadStdout = false;
            break;
        }
    }
    std::string commandLine = Quoted(program);
    for (const std::string& argument : arguments) {
        commandLine += " " + Quoted(argument);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    // A group of its own, so that a Ctrl+Break reaches the child alone.
    const BOOL started = ::CreateProcessA(
        nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
        options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &process);
    if (outWrite != nullptr && outWrite != INVALID_HANDLE_VALUE) {
        ::CloseHandle(outWrite);
    }
    ::CloseHandle(errWrite);
    if (!started) {
        throw std::runtime_error("cannot start " + program);
    }
    ::CloseHandle(process.hThread);
    m_hProcess = process.hProcess;
    m_nProcessId = process.dwProcessId;
    CPipes* pipes = m_pPipes.get();
    pipes->errReader = std::thread([pipes] { pipes->Read(pipes->errRead, &CPipes::err); });
    if (m_bReadStdout) {
        pipes->outReader = std::thread([pipes] { pipes->Read(pipes->outRead, &CPipes::out); });
    }
}

CChildProcess::~CChildProcess() {
    if (!HasExited()) {
        ::TerminateProcess(m_hProcess, 1);
        ::WaitForSingleObject(m_hProcess, INFINITE);
    }
    // The pipes end with the child: the readers see their end and return.
    if (m_pPipes->outReader.joinable()) {
        m_pPipes->outReader.join();
    }
    if (m_pPipes->errReader.joinable()) {
        m_pPipes->errReader.join();
    }
    for (HANDLE pipe : {m_pPipes->outRead, m_pPipes->errRead}) {
        if (pipe != nullptr) {
            ::CloseHandle(pipe);
        }
    }
    ::CloseHandle(m_hProcess);
}

void CChildProcess::Pump(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_pPipes->lock);
    if (m_pPipes->out.empty() && m_pPipes->err.empty() && timeoutMs > 0) {
        m_pPipes->arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs));
    }
    m_out += m_pPipes->out;
    m_err += m_pPipes->err;
    m_pPipes->out.clear();
    m_pPipes->err.clear();
}

std::optional<std::string> CChildProcess::ReadLine(std::chrono::milliseconds deadline) {
    std::optional<std::string> line = ReadRecord('\n', deadline);
    if (line && !line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return line;
}

std::optional<std::string> CChildProcess::ReadRecord(char terminator,
                                                     std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const std::size_t at = m_out.find(terminator);
        if (at != std::string::npos) {
            std::string record = m_out.substr(0, at);
            m_out.erase(0, at + 1);
            return record;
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
    // The C run-time writes stderr in text mode: a line ends in CR LF.
    std::string text;
    for (std::size_t i = 0; i < m_err.size(); ++i) {
        if (!(m_err[i] == '\r' && i + 1 < m_err.size() && m_err[i + 1] == '\n')) {
            text.push_back(m_err[i]);
        }
    }
    return text;
}

void CChildProcess::CloseStdout() {
    m_bReadStdout = false;
    // A pipe that no thread of ours reads (CChildStdout::Unread) is closed: the child's next
    // write meets a broken pipe. One that a reader is blocked on is only left unread.
    if (!m_pPipes->outReader.joinable() && m_pPipes->outRead != nullptr) {
        ::CloseHandle(m_pPipes->outRead);
        m_pPipes->outRead = nullptr;
    }
}

void CChildProcess::Signal(int signal) {
    if (signal == 2 /* SIGINT */) {
        ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_nProcessId);
    } else {
        ::TerminateProcess(m_hProcess, 1);
    }
}

bool CChildProcess::HasExited() {
    if (!m_status && ::WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(m_hProcess, &code);
        m_status = int(code);
    }
    return m_status.has_value();
}

int CChildProcess::WaitForExit(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!HasExited()) {
        if (std::chrono::steady_clock::now() >= end) {
            return -1;
        }
        Pump(10);
    }
    // What the child wrote last reaches the readers when its ends of the pipes close.
    if (m_pPipes->outReader.joinable()) {
        m_pPipes->outReader.join();
    }
    if (m_pPipes->errReader.joinable()) {
        m_pPipes->errReader.join();
    }
    Pump(0);
    return *m_status;
}

}  // namespace kelvane::test
