// kelvane-watch: the console front end. Watches one folder tree with the same watcher the dialog
// uses and prints each reported change as a line of its own on stdout.
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/console_options.h"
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
    long remaining = 0;  // changes still to report before exiting; only touched by the worker
    std::atomic<bool> failed{false};
};

int PrintChange(CFileDirInfo info, int kind, void* userData) {
    auto* watch = static_cast<CConsoleWatch*>(userData);
    // One report, one line: a name cannot forge a report or drive the terminal. With -0 the
    // reader gets the bytes as they are and splits on NUL, which no path holds.
    const CString text = FormatReport(info, kind, watch->style);
    if (text.IsEmpty()) {
        return 1;
    }
    // Straight to the descriptor: nothing is left in a buffer that exit would have to flush into
    // a pipe nobody reads. The write may block for as long as the reader likes; a stop request
    // does not wait for it (see main).
    if (!WriteStandardOutput(text.GetString(), std::size_t(text.GetLength()))) {
        ReportError("cannot write to standard output", GetLastError());
        watch->failed = true;
        watch->stop->Request();
        return 1;
    }
    if (watch->remaining > 0 && --watch->remaining == 0) {
        watch->stop->Request();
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
    constexpr std::size_t kPieceBytes = 64 * 1024;
    std::string piece;
    bool countReached = false;
    for (std::size_t i = 0; i < reports.size() && !countReached; ++i) {
        const CFoldedChange& report = reports[i];
        piece +=
            FormatReport(report.change->info, report.change->kind, watch->style, report.entries)
                .View();
        countReached = watch->remaining > 0 && --watch->remaining == 0;
        if (piece.size() >= kPieceBytes || countReached || i + 1 == reports.size()) {
            if (!WriteStandardOutput(piece.data(), piece.size())) {
                ReportError("cannot write to standard output", GetLastError());
                watch->failed = true;
                watch->stop->Request();
                return 1;
            }
            piece.clear();
        }
    }
    if (countReached) {
        watch->stop->Request();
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
    watch.fold = options.fold;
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
    if (!watcher.Start()) {
        std::fprintf(stderr, "%sthe watch could not be started\n", boxPrefix.GetString());
        return kExitFailed;
    }
    if (stop.Wait() == CStopReason::Failed) {
        ReportError("cannot wait for a stop request", GetLastError());
        watch.failed = true;
    }
    watcher.Stop();
    const int status = watch.failed ? kExitFailed : kExitStopped;
    if (!watcher.HasWorkerEnded()) {
        // Still inside a write that a reader does not take, or a message nobody reads: it cannot
        // be waited for. Nothing is buffered (reports go straight to the descriptor, stderr is
        // unbuffered), so end now, before the watch state the worker may still touch goes away.
        std::_Exit(status);
    }
    SetMessageBoxPresenter(nullptr);
    return status;
}
