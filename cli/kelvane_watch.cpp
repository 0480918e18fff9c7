// kelvane-watch: the console front end. Watches one folder tree with the same watcher the dialog
// uses and prints each reported change as a line of its own on stdout.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_runner.h"
#include "cli/console_options.h"
#include "cli/git_ignore_filter.h"
#include "cli/path_filter.h"
#include "cli/report_format.h"
#include "platform/console_output.h"
#include "platform/cstring.h"
#include "platform/current_directory.h"
#include "platform/last_error.h"
#include "platform/message_box.h"
#include "platform/stop_request.h"
#include "platform/version.h"
#include "watcher/change_text.h"
#include "watcher/dir_watcher.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void ReportError(const char* what, DWORD code) {
    std::fprintf(stderr, "kelvane-watch: %s: %s\n", what, FormatSystemMessage(code).GetString());
}

// What the worker's handler needs, and what it tells the main thread, which waits on stop.
struct CConsoleWatch {
    CStopRequest* stop = nullptr;
    CReportStyle style;
    bool fold = false;
    unsigned kinds = 0;  // bits 1 << DIR_CHANGE_*; 0: every kind
    long remaining = 0;  // changes still to report before exiting; only touched by the worker
    std::atomic<bool> failed{false};
    CCommandRunner* runner = nullptr;  // --exec: each look's reports go to it
    bool tee = false;                  // ...and to stdout as well

    bool Prints() const { return runner == nullptr || tee; }
    // The count is reached: with a command, the watch ends once its runs are done.
    void EndAfterCount() {
        if (runner != nullptr) {
            runner->FinishThen([stop = stop] { stop->Request(); });
        } else {
            stop->Request();
        }
    }

    // The ready line is said before any report: the worker waits for it.
    std::mutex readyLock;
    std::condition_variable readyDone;
    bool readySaid = false;  // guarded by readyLock; true too when nothing is to be said
    bool stopping = false;   // guarded by readyLock

    bool Reports(int kind) const { return kinds == 0 || (kinds & (1u << kind)) != 0; }

    void WaitUntilReady() {
        std::unique_lock<std::mutex> hold(readyLock);
        readyDone.wait(hold, [this] { return readySaid || stopping; });
    }
    void SetReady(bool said) {
        {
            std::lock_guard<std::mutex> hold(readyLock);
            (said ? readySaid : stopping) = true;
        }
        readyDone.notify_all();
    }
};

int PrintChange(CFileDirInfo info, int kind, void* userData) {
    auto* watch = static_cast<CConsoleWatch*>(userData);
    if (!watch->Reports(kind)) {
        return 0;
    }
    watch->WaitUntilReady();
    // One report, one line: a name cannot forge a report or drive the terminal. With -0 the
    // reader gets the bytes as they are and splits on NUL, which no path holds.
    const CString text = FormatReport(info, kind, watch->style, -1, ReportTicksNow());
    if (text.IsEmpty()) {
        return 1;
    }
    // Straight to the descriptor: nothing is left in a buffer that exit would have to flush into
    // a pipe nobody reads. The write may block for as long as the reader likes; a stop request
    // does not wait for it (see main).
    if (watch->Prints() && !WriteStandardOutput(text.GetString(), std::size_t(text.GetLength()))) {
        ReportError("cannot write to standard output", GetLastError());
        watch->failed = true;
        watch->stop->Request();
        return 1;
    }
    if (watch->runner != nullptr) {
        watch->runner->Submit(std::string(text.View()));
    }
    if (watch->remaining > 0 && --watch->remaining == 0) {
        watch->EndAfterCount();
        return 1;
    }
    return 0;
}

// Every change of a pass (--every, --fold), written in pieces so that a huge pass (a tree
// removed at once) does not have to be held as text all at once.
int PrintChanges(const std::vector<CFileDirChange>& changes, void* userData) {
    auto* watch = static_cast<CConsoleWatch*>(userData);
    std::vector<CFoldedChange> reports;
    if (watch->fold) {
        reports = FoldChanges(changes);
    } else {
        reports.reserve(changes.size());
        for (const CFileDirChange& change : changes) {
            reports.push_back({&change, -1});
        }
    }
    if (watch->kinds != 0) {
        std::erase_if(reports, [watch](const CFoldedChange& report) {
            return !watch->Reports(report.change->kind);
        });
    }
    if (reports.empty()) {
        return 0;
    }
    watch->WaitUntilReady();
    const ReportTicks when = ReportTicksNow();  // one pass, one time
    constexpr std::size_t kPieceBytes = 64 * 1024;
    std::string piece;
    std::string forCommand;  // the whole pass: one run gets it all
    bool countReached = false;
    for (std::size_t i = 0; i < reports.size() && !countReached; ++i) {
        const CFoldedChange& report = reports[i];
        piece += FormatReport(report.change->info, report.change->kind, watch->style,
                              report.entries, when)
                     .View();
        countReached = watch->remaining > 0 && --watch->remaining == 0;
        if (piece.size() >= kPieceBytes || countReached || i + 1 == reports.size()) {
            if (watch->Prints() && !WriteStandardOutput(piece.data(), piece.size())) {
                ReportError("cannot write to standard output", GetLastError());
                watch->failed = true;
                watch->stop->Request();
                return 1;
            }
            if (watch->runner != nullptr) {
                forCommand += piece;
            }
            piece.clear();
        }
    }
    if (watch->runner != nullptr) {
        watch->runner->Submit(std::move(forCommand));
    }
    if (countReached) {
        watch->EndAfterCount();
        return 1;
    }
    return 0;
}

// A folder that cannot be read, or can be again: said on stderr, never mixed into the reports.
// The folder's name is escaped as in a report, so that it cannot forge a line there either.
void PrintNotice(const CDirNotice& notice, void* userData) {
    const auto* watch = static_cast<const CConsoleWatch*>(userData);
    const CString text = EscapeControlText(notice.text.View(), watch->style.utf8 ? TRUE : FALSE);
    std::fprintf(stderr, "kelvane-watch: %s\n", text.GetString());
}

// Says "Watching FOLDER (N entries)" once the worker has begun its first wait, so that whatever
// changes from then on is seen; on stderr, or on the descriptor a supervisor handed down (closed
// afterwards, so that a reader waiting for its end knows, unless it is a standard stream the
// program still uses). False when it could not be written.
void CloseReadyDescriptor(int descriptor) {
    if (descriptor > 2) {
        close(descriptor);
    }
}

bool SayWhenArmed(const CDirWatcher& watcher, const CString& shownFolder, int descriptor,
                  const std::atomic<bool>& done) {
    while (watcher.GetWaitCount() == 0) {
        if (done.load() || watcher.HasWorkerEnded()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const unsigned entries = watcher.GetFirstSnapshotCount();
    CString line;
    line.Format(entries == 1 ? "Watching %s (%u entry)\n" : "Watching %s (%u entries)\n",
                shownFolder.GetString(), entries);
    if (descriptor < 0) {
        std::fwrite(line.GetString(), 1, std::size_t(line.GetLength()), stderr);
        std::fflush(stderr);
        return true;
    }
    const char* data = line.GetString();
    std::size_t left = std::size_t(line.GetLength());
    while (left > 0) {
        const auto written = write(descriptor, data, static_cast<unsigned>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ReportError("cannot write the ready line to --ready-fd", DWORD(errno));
            CloseReadyDescriptor(descriptor);
            return false;
        }
        data += written;
        left -= std::size_t(written);
    }
    CloseReadyDescriptor(descriptor);
    return true;
}

// --help and --version go through stdio; a failed write or flush is still a failure.
int FinishStdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        ReportError("cannot write to standard output", DWORD(errno));
        return kExitFailed;
    }
    return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareStandardStreams();
    CConsoleOptions options;
    // Still in the C locale: "--poll 0.5" means half a second whatever the user's locale writes.
    if (!ParseConsoleOptions(argc, argv, &options)) {
        std::fputs("Try 'kelvane-watch --help' for more information.\n", stderr);
        return kExitUsage;
    }
    std::setlocale(LC_ALL, "");
    if (options.help) {
        PrintConsoleUsage(stdout);
        return FinishStdout();
    }
    if (options.version) {
        std::printf("kelvane-watch %s\n", KELVANE_VERSION);
        return FinishStdout();
    }
    CString folder(options.folder);
    if (folder.IsEmpty() && !GetCurrentDirectory(&folder)) {
        folder = ".";
    }

    // Before the worker exists: it must not be a thread that SIGINT or SIGTERM could end.
    CStopRequest stop;
    if (!stop.Open()) {
        ReportError("cannot take stop signals", GetLastError());
        return kExitFailed;
    }
    CConsoleWatch watch;
    watch.stop = &stop;
    watch.remaining = options.count;
    watch.style.json = options.json;
    watch.style.null = options.null;
    watch.style.utf8 = IsUtf8Text() != FALSE;
    watch.style.format = options.format;
    watch.fold = options.fold;
    watch.kinds = options.kinds;
    // A box is about this watch: it names the program and the folder (as reports show it), so
    // that the logs of several watches tell them apart, then gives the box's text as it is. One
    // write, so that it is not interleaved with another.
    const CString boxPrefix = CString::Concat(
        "kelvane-watch: ", EscapeControlText(folder.View(), watch.style.utf8 ? TRUE : FALSE).View(),
        ": ");
    SetMessageBoxPresenter([&watch, boxPrefix](const CString& text, UINT type) {
        const CString line = CString::Concat(boxPrefix.View(), text.View(), "\n");
        std::fwrite(line.GetString(), 1, std::size_t(line.GetLength()), stderr);
        std::fflush(stderr);
        if ((type & MB_ICONERROR) != 0) {
            watch.failed = true;
            watch.stop->Request();
        }
        return IDOK;
    });

    CDirWatcher watcher;
    watcher.SetDirectory(folder);
    watcher.m_pfnCallback = PrintChange;
    watcher.m_pfnNoticeCallback = PrintNotice;
    if (options.every) {
        watcher.m_pfnChangesCallback = PrintChanges;
    }
    if (options.pollMs != 0) {
        watcher.m_dwPollMs = DWORD(options.pollMs);
        watcher.m_bPollAlways = TRUE;
    }
    watcher.m_pUserData = &watch;
    watcher.m_bRelist = TRUE;
    watcher.m_bFullLooks = options.full ? TRUE : FALSE;
    watcher.m_nSettleMs = int(options.settleMs);
    watcher.m_dwVerifyMs = options.full ? 0 : DWORD(options.verifyMs);
    watcher.m_bAllFiles = options.all ? TRUE : FALSE;
    CIgnoreRule gitIgnored;
    if (options.gitignore) {
        CString why;
        gitIgnored = OpenGitIgnoreRule(folder, &why);
        if (!gitIgnored) {
            std::fprintf(stderr, "kelvane-watch: --gitignore: %s\n", why.GetString());
            std::fputs("Try 'kelvane-watch --help' for more information.\n", stderr);
            return kExitUsage;
        }
    }
    if (!options.excludes.empty() || !options.includes.empty() || gitIgnored) {
        auto filter = std::make_shared<const CPathFilter>(folder, options.excludes,
                                                          options.includes, gitIgnored);
        watcher.m_scanFilter = [filter](const CFileDirInfo& info, const CString& path) {
            return filter->Keeps(path.View(), info.IsDirectory() != FALSE);
        };
    }
    std::unique_ptr<CCommandRunner> runner;
    if (!options.exec.empty()) {
        CCommandSpec spec;
        spec.command = options.exec;
        spec.restart = options.restart;
        spec.say = [boxPrefix](const std::string& text) {
            const CString line = CString::Concat(boxPrefix.View(), text, "\n");
            std::fwrite(line.GetString(), 1, std::size_t(line.GetLength()), stderr);
            std::fflush(stderr);
        };
        CString why;
        runner = StartCommandRunner(std::move(spec), &why);
        if (!runner) {
            std::fprintf(stderr, "kelvane-watch: --exec: %s\n", why.GetString());
            return kExitUsage;
        }
        watch.runner = runner.get();
        watch.tee = options.tee;
    }
    if (!watcher.Start()) {
        std::fprintf(stderr, "%sthe watch could not be started\n", boxPrefix.GetString());
        return kExitFailed;
    }
    const bool sayReady = !options.quiet || options.readyFd >= 0;
    std::atomic<bool> done{false};
    std::atomic<bool> readyFinished{true};
    std::thread ready;
    if (sayReady) {
        readyFinished = false;
        const CString shown = EscapeControlText(folder.View(), watch.style.utf8 ? TRUE : FALSE);
        ready = std::thread(
            [&watch, &watcher, &stop, shown, &done, &readyFinished, descriptor = options.readyFd] {
                const bool said = SayWhenArmed(watcher, shown, descriptor, done);
                if (!said) {
                    watch.failed = true;
                    stop.Request();
                }
                watch.SetReady(said);
                readyFinished = true;
            });
    } else {
        watch.SetReady(true);
    }
    if (stop.Wait() == CStopReason::Failed) {
        ReportError("cannot wait for a stop request", GetLastError());
        watch.failed = true;
    }
    done = true;
    watch.SetReady(false);
    // A run still going is ended (SIGTERM to its group now, SIGKILL 2 s later) while the worker
    // stops; a --count that was reached has already let the last run end by itself.
    if (runner) {
        runner->BeginStop();
    }
    watcher.Stop();
    if (runner) {
        runner->Stop();
    }
    // The ready line may be stuck in a write nobody reads, as a report may: given as long.
    const auto readyDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!readyFinished && std::chrono::steady_clock::now() < readyDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = watch.failed ? kExitFailed : kExitStopped;
    if (!readyFinished) {
        std::_Exit(status);
    }
    if (ready.joinable()) {
        ready.join();
    }
    if (!watcher.HasWorkerEnded()) {
        // Still inside a write that a reader does not take, or a message nobody reads: it cannot
        // be waited for. Nothing is buffered (reports go straight to the descriptor, stderr is
        // unbuffered), so end now, before the watch state the worker may still touch goes away.
        std::_Exit(status);
    }
    SetMessageBoxPresenter(nullptr);
    return status;
}
