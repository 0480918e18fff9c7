// The command runner on POSIX systems: posix_spawn into a process group of its own, the reports
// through a pipe, the run's end through a pidfd, and one thread that does all of it, so that the
// watcher's worker never waits for a command.
#include "cli/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix/retry.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace {

using kelvane::posix::CUniqueFd;
using kelvane::posix::RetryOnSignal;
using Clock = std::chrono::steady_clock;

// How long a run that is ended gets between SIGTERM and SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);
// Without a pidfd (kernels before 5.3) a run's end is looked for this often.
constexpr int kExitPollMs = 20;
// The reports go to the command in writes of at most this much.
constexpr std::size_t kWriteBytes = 64 * 1024;

int Milliseconds(Clock::duration duration) {
    return int(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() + 1));
}

// A write to a pipe whose reader has gone raises SIGPIPE in the writing thread. Blocked in the
// runner's thread, it stays pending there (a signal a write raises is the thread's own, never
// handed to another), and is taken back here, so that the program's own SIGPIPE on stdout (the
// worker's) keeps ending it.
void BlockBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void TakeBackBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
}

CUniqueFd OpenProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return CUniqueFd(int(syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return CUniqueFd();
#endif
}

// One run: the shell's process (its group has the same number) and what it needs.
struct CRun {
    pid_t pid = -1;
    CUniqueFd exited;  // a pidfd: readable once the shell has ended; invalid when none could be had
    CUniqueFd input;   // the write end of the command's standard input, until it is closed
    bool reaped = false;
    int status = 0;
};

class CPosixCommandRunner final : public CCommandRunner {
public:
    CPosixCommandRunner(CCommandSpec spec, CUniqueFd wake)
        : m_spec(std::move(spec)), m_wake(std::move(wake)) {}

    ~CPosixCommandRunner() override { Stop(); }

    void StartThread() {
        m_thread = std::thread([this] { Loop(); });
    }

    void Submit(std::string reports) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_bStopping) {
                return;
            }
            m_strPending += reports;
        }
        Wake();
    }

    void FinishThen(std::function<void()> done) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bFinishing = true;
            m_fnDone = std::move(done);
        }
        Wake();
    }

    void BeginStop() override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bStopping = true;
            m_strPending.clear();
        }
        Wake();
    }

    void Stop() override {
        BeginStop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    void Wake() {
        m_changed.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wake.Get(), &one, sizeof one);
    }

    void DrainWake() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(m_wake.Get(), &count, sizeof count);
    }

    void Loop() {
        BlockBrokenPipe();
        std::function<void()> done;
        for (;;) {
            std::string input;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_changed.wait(
                    hold, [this] { return m_bStopping || m_bFinishing || !m_strPending.empty(); });
                if (m_bStopping) {
                    return;
                }
                if (m_strPending.empty()) {  // finishing, and every run is done
                    done = std::move(m_fnDone);
                    break;
                }
                input.swap(m_strPending);
            }
            Run(input);
        }
        if (done) {
            done();
        }
    }

    // Whether the run should end before its time: a stop, or new reports with --restart.
    bool ShouldEnd() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_bStopping || (m_spec.restart && !m_strPending.empty());
    }

    void Run(const std::string& input) {
        CRun run;
        if (!Spawn(&run)) {
            return;
        }
        std::size_t written = 0;
        for (;;) {
            if (run.input.IsValid() && written == input.size()) {
                run.input.Reset();  // the command sees the end of its reports
            }
            pollfd events[3] = {{m_wake.Get(), POLLIN, 0},
                                {run.exited.Get(), POLLIN, 0},
                                {run.input.Get(), POLLOUT, 0}};
            const int ready = RetryOnSignal(
                [&] { return poll(events, 3, run.exited.IsValid() ? -1 : kExitPollMs); });
            if (ready < 0) {
                Say(std::string("cannot wait for the command: ") + std::strerror(errno));
                End(&run);
                return;
            }
            if ((events[0].revents & POLLIN) != 0) {
                DrainWake();
            }
            if (ShouldEnd()) {
                End(&run);
                return;
            }
            if ((events[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                const std::size_t size = std::min(kWriteBytes, input.size() - written);
                const ssize_t sent = RetryOnSignal(
                    [&] { return write(run.input.Get(), input.data() + written, size); });
                if (sent > 0) {
                    written += std::size_t(sent);
                } else if (errno != EAGAIN) {
                    // The command does not read them all (make, say): what it did not take is
                    // its own business.
                    TakeBackBrokenPipe();
                    run.input.Reset();
                }
            }
            if (HasEnded(&run)) {
                SayStatus(run.status);
                return;
            }
        }
    }

    bool Spawn(CRun* run) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            Say(std::string("cannot run the command: ") + std::strerror(errno));
            return false;
        }
        CUniqueFd readEnd(ends[0]);
        run->input.Reset(ends[1]);
        fcntl(run->input.Get(), F_SETFL, O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // Its own process group, so that ending a run reaches whatever it started; no signal
        // blocked (this program blocks SIGINT and SIGTERM in every thread to read them itself).
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigmask(&attributes, &none);
        // Standard input from the pipe (dup2 clears close-on-exec; the pipe's own ends close).
        posix_spawn_file_actions_adddup2(&actions, readEnd.Get(), STDIN_FILENO);
        std::string shell = m_spec.shell;
        std::string dashC = "-c";
        std::string command = m_spec.command;
        char* arguments[] = {shell.data(), dashC.data(), command.data(), nullptr};
        pid_t pid = -1;
        const int error =
            posix_spawn(&pid, m_spec.shell.c_str(), &actions, &attributes, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            Say("cannot run the command (" + m_spec.shell + ": " + std::strerror(error) +
                "); the watch goes on, without the reports it was to get");
            return false;
        }
        run->pid = pid;
        run->exited = OpenProcessFd(pid);
        return true;
    }

    // Reaps the shell if it has ended.
    static bool HasEnded(CRun* run) {
        if (!run->reaped) {
            run->reaped =
                RetryOnSignal([&] { return waitpid(run->pid, &run->status, WNOHANG); }) == run->pid;
        }
        return run->reaped;
    }

    // The whole process group: SIGTERM; once the shell is gone and the group is empty, or 2 s
    // later, SIGKILL to what is left. The group keeps its number while it has a member, so the
    // signals cannot reach another one.
    void End(CRun* run) {
        run->input.Reset();
        kill(-run->pid, SIGTERM);
        const auto deadline = Clock::now() + kTermGrace;
        while (Clock::now() < deadline) {
            if (HasEnded(run) && kill(-run->pid, 0) != 0 && errno == ESRCH) {
                return;
            }
            pollfd exited = {run->reaped ? -1 : run->exited.Get(), POLLIN, 0};
            const int wait =
                std::min(Milliseconds(deadline - Clock::now()), exited.fd >= 0 ? 1000 : 10);
            RetryOnSignal([&] { return poll(&exited, 1, wait); });
        }
        kill(-run->pid, SIGKILL);
        if (!run->reaped) {
            RetryOnSignal([&] { return waitpid(run->pid, &run->status, 0); });
            run->reaped = true;
        }
    }

    void SayStatus(int status) {
        // 126 and 127 are the shell's own: it could not find or run the command (and has said
        // which on stderr).
        if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
            Say("the command could not be run (" + m_spec.shell + " ended with status " +
                std::to_string(WEXITSTATUS(status)) + "); the watch goes on");
        }
    }

    void Say(const std::string& text) {
        if (m_spec.say) {
            m_spec.say(text);
        }
    }

    const CCommandSpec m_spec;
    CUniqueFd m_wake;  // an eventfd: the thread's poll wakes for a stop or new reports
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_strPending;        // reports for the next run (guarded by m_lock)
    bool m_bFinishing = false;       // guarded by m_lock
    bool m_bStopping = false;        // guarded by m_lock
    std::function<void()> m_fnDone;  // guarded by m_lock
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<CCommandRunner> StartCommandRunner(CCommandSpec spec, CString* why) {
    CUniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.IsValid()) {
        *why = CString(std::string("cannot run commands: ") + std::strerror(errno));
        return nullptr;
    }
    auto runner = std::make_unique<CPosixCommandRunner>(std::move(spec), std::move(wake));
    try {
        runner->StartThread();
    } catch (const std::system_error& error) {
        *why = CString(std::string("cannot run commands: ") + error.what());
        return nullptr;
    }
    return runner;
}
