// kelvane-watch-bench [--probes N] [--timeout-ms MS] DIR: watches DIR with a CDirWatcher and
// measures, in the same process,
//   - the time to arm: from Start until the worker first begins to wait (GetWaitCount() >= 1),
//     that is until every folder is watched and the first snapshot is taken;
//   - N times the latency from a probe file's creation to the handler's call for it; each probe
//     is made only once the worker has begun to wait again after the previous report;
//   - the peak and current resident size while watching, and the inotify watches in place;
//   - after the watch, the parts a report's latency is made of, timed one by one on the same
//     tree: clearing a snapshot, a scan, and the comparison that finds one new file;
//   - arming with a watch pass of its own against arming fed by the scan, and what feeding and
//     reconciling the watches add to each pass (alone with --arming-only, which changes nothing
//     in DIR);
//   - with --churn N (alone): N changes G ms apart (--gap-ms, 10 by default) watched in the
//     default and in the every-change mode, their reports and the worker's CPU time per change.
// Probes are made in DIR/bench-probes, which must not exist beforehand; it is created before the
// watch starts and removed, with everything in it, at the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_notification.h"
#include "platform/folder_identity.h"
#include "platform/message_box.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info_list.h"
#include "watcher/dir_watcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// The filter the worker uses.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE;

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct CReport {
    Clock::time_point at;
    int kind;
    std::string path;
};

// What the handler hands to the main thread.
struct CReportLog {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<CReport> reports;  // guarded by lock
};

int RecordReport(CFileDirInfo info, int kind, void* userData) {
    const Clock::time_point at = Clock::now();
    auto* log = static_cast<CReportLog*>(userData);
    {
        std::lock_guard<std::mutex> guard(log->lock);
        log->reports.push_back(CReport{at, kind, std::string(info.GetFilePath().View())});
    }
    log->arrived.notify_all();
    return 0;
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
long StatusKiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// The inotify watches this process holds: one "inotify wd:" line per watch in the fdinfo of its
// inotify descriptors.
long CountInotifyWatches() {
    long count = 0;
    DIR* fds = opendir("/proc/self/fdinfo");
    if (fds == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = std::string("/proc/self/fdinfo/") + entry->d_name;
        if (FILE* info = std::fopen(path.c_str(), "re")) {
            char line[512];
            while (std::fgets(line, sizeof line, info) != nullptr) {
                if (std::strncmp(line, "inotify wd:", 11) == 0) {
                    ++count;
                }
            }
            std::fclose(info);
        }
    }
    closedir(fds);
    return count;
}

bool MakeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, "x", 1) == 1;
    return ::close(fd) == 0 && written;
}

void RemoveProbes(const std::string& folder, int made) {
    for (int i = 0; i < made; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/probe-%03d", i);
        ::unlink((folder + name).c_str());
    }
    ::unlink((folder + "/probe-parts").c_str());
    ::rmdir(folder.c_str());
}

// Waits until pred holds, checking every 200 µs, for at most timeoutMs; returns when it held.
template <typename Pred>
bool WaitFor(Pred pred, long timeoutMs, Clock::time_point* when = nullptr) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) {
            if (when != nullptr) {
                *when = Clock::now();
            }
            return true;
        }
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Arming against a plain scan of the same tree, side by side, runs times each: the scan feeding
// the watches (Open, onOpened, Reconcile) costs one scan plus a watch per folder. Then, on the
// armed tree, what the feeding and reconciling add to each pass's scan.
void MeasureArming(const std::string& tree, int runs) {
    const CString folder(tree.c_str());
    std::vector<double> plain;
    std::vector<double> fed;
    std::vector<double> plainPass;
    std::vector<double> fedPass;
    std::vector<double> reconcile;
    int watchedFed = 0;
    for (int run = 0; run < runs; ++run) {
        {
            CFileDirInfoList list;
            const Clock::time_point at = Clock::now();
            ScanDirectory(folder, &list);
            plain.push_back(MillisecondsBetween(at, Clock::now()));
            ClearFileList(&list);
        }
        CChangeNotification notification;
        auto feed = [&notification](const CListedFolder& opened) {
            notification.WatchListedFolder(opened);
        };
        CFileDirInfoList list;
        CListedFolders folders;
        Clock::time_point at = Clock::now();
        notification.Open(folder, kNotifyFilter);
        ScanDirectoryEx(folder, &list, &folders, feed);
        notification.Reconcile(folders);
        fed.push_back(MillisecondsBetween(at, Clock::now()));
        watchedFed = notification.GetWatchedFolderCount();
        ClearFileList(&list);
        folders.clear();

        at = Clock::now();
        ScanDirectory(folder, &list);
        plainPass.push_back(MillisecondsBetween(at, Clock::now()));
        ClearFileList(&list);

        at = Clock::now();
        ScanDirectoryEx(folder, &list, &folders, feed);
        const Clock::time_point reconcileAt = Clock::now();
        notification.Reconcile(folders);
        fedPass.push_back(MillisecondsBetween(at, Clock::now()));
        reconcile.push_back(MillisecondsBetween(reconcileAt, Clock::now()));
        ClearFileList(&list);
        folders.clear();
    }
    std::printf("arming plain_scan_ms %.1f fed_by_scan_ms %.1f (watches %d) fed/plain %.2f\n",
                Median(plain), Median(fed), watchedFed, Median(fed) / Median(plain));
    std::printf(
        "pass plain_scan_ms %.1f fed_scan_and_reconcile_ms %.1f reconcile_alone_ms %.1f "
        "added_per_pass_ms %.1f\n",
        Median(plainPass), Median(fedPass), Median(reconcile), Median(fedPass) - Median(plainPass));
}

// The every-change mode's comparison against the default one, on two scans of the tree of which
// the second lacks one record from the middle (as if deleted), and then also has another, a sixth
// of the list before it, changed: medians of runs, with the changes each finds. Changes nothing
// in the tree.
void MeasureDiff(const std::string& tree, int runs) {
    const CString folder(tree.c_str());
    for (const bool twoApart : {false, true}) {
        CFileDirInfoList before;
        CFileDirInfoList after;
        CFileDirInfoList scratch;
        ScanDirectory(folder, &before);
        const int count = ScanDirectory(folder, &scratch);
        int index = 0;
        for (CFileDirInfo* element : scratch) {
            auto* info = static_cast<CFileDirInfo*>(element);
            if (index == count / 2) {
                delete info;
            } else {
                if (twoApart && index == count / 3) {
                    WIN32_FIND_DATAA data;
                    info->GetFindData(&data);
                    data.nFileSizeLow += 1;
                    info->SetFindData(data);
                }
                after.AddTail(info);
            }
            ++index;
        }
        scratch.RemoveAll();  // its records are after's now

        std::vector<double> compare;
        std::vector<double> diff;
        std::size_t found = 0;
        for (int run = 0; run < runs; ++run) {
            CFileDirInfo result;
            Clock::time_point from = Clock::now();
            CompareFileLists(&before, &after, &result);
            compare.push_back(MillisecondsBetween(from, Clock::now()));
            std::vector<CFileDirChange> changes;
            from = Clock::now();
            DiffFileLists(before, after, &changes);
            diff.push_back(MillisecondsBetween(from, Clock::now()));
            found = changes.size();
        }
        std::printf(
            "diff %s records %d compare_first_ms %.1f diff_all_ms %.1f diff/compare %.2f "
            "changes %zu\n",
            twoApart ? "two_apart" : "one_deleted", before.GetCount(), Median(compare),
            Median(diff), Median(diff) / Median(compare), found);
        ClearFileList(&after);
        ClearFileList(&before);
    }
}

// On-CPU time of every thread of this process but the calling one, in ms: the worker and the
// scan's threads while the calling thread makes the changes.
double OtherThreadsCpuMs() {
    const std::string self = std::to_string(::gettid());
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || self == entry->d_name) {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
        if (FILE* stat = std::fopen(path.c_str(), "re")) {
            unsigned long long ns = 0;
            if (std::fscanf(stat, "%llu", &ns) == 1) {
                total += double(ns) / 1e6;
            }
            std::fclose(stat);
        }
    }
    closedir(tasks);
    return total;
}

struct CChurnLog {
    std::mutex lock;
    std::vector<std::string> lines;  // guarded by lock
};

int LogOne(CFileDirInfo info, int kind, void* userData) {
    auto* log = static_cast<CChurnLog*>(userData);
    std::lock_guard<std::mutex> guard(log->lock);
    log->lines.push_back(std::to_string(kind) + " " + std::string(info.GetFilePath().View()));
    return 0;
}

int LogEvery(const std::vector<CFileDirChange>& changes, void* userData) {
    auto* log = static_cast<CChurnLog*>(userData);
    std::lock_guard<std::mutex> guard(log->lock);
    for (const CFileDirChange& change : changes) {
        log->lines.push_back(std::to_string(change.kind) + " " +
                             std::string(change.info.GetFilePath().View()));
    }
    return 0;
}

// The same churn watched in the default mode and in the every-change mode: changes / 2 probe
// files made gapMs apart, then removed the same way, in DIR/bench-probes. Prints the reports and
// the worker's CPU time (with the scan's threads), in all and per change, until the reports
// have stopped for quietMs; for the every-change mode also how many of the changes no report
// named (a file made and removed between two looks at the tree is no difference between them)
// and how many were named twice (never right).
int MeasureChurn(const std::string& tree, int changes, int gapMs, long quietMs) {
    const std::string folder = tree + "/bench-probes";
    int failures = 0;
    for (const bool every : {false, true}) {
        if (::mkdir(folder.c_str(), 0755) != 0) {
            std::fprintf(stderr, "kelvane-watch-bench: cannot make %s\n", folder.c_str());
            return 1;
        }
        CChurnLog log;
        CDirWatcher watcher;
        watcher.SetDirectory(CString(tree.c_str()));
        if (every) {
            watcher.m_pfnChangesCallback = LogEvery;
        } else {
            watcher.m_pfnCallback = LogOne;
        }
        watcher.m_pUserData = &log;
        if (!watcher.Start() || !WaitFor([&] { return watcher.GetWaitCount() >= 1; }, 600000)) {
            std::fprintf(stderr, "kelvane-watch-bench: the watch did not begin\n");
            return 1;
        }
        const double cpuBefore = OtherThreadsCpuMs();
        const int made = changes / 2;
        for (int i = 0; i < made; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/churn-%04d", i);
            MakeFile(folder + name);
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        for (int i = 0; i < made; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/churn-%04d", i);
            ::unlink((folder + name).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        std::size_t seen = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            std::lock_guard<std::mutex> guard(log.lock);
            if (log.lines.size() == seen) {
                break;
            }
            seen = log.lines.size();
        }
        const double cpuMs = OtherThreadsCpuMs() - cpuBefore;
        watcher.Stop();
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> guard(log.lock);
            lines = log.lines;
        }
        int unseen = 0;
        int doubled = 0;
        if (every) {
            for (int i = 0; i < made; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/churn-%04d", i);
                for (const char* kind : {"2 ", "1 "}) {
                    const std::string wanted = kind + folder + name;
                    const auto n = std::count(lines.begin(), lines.end(), wanted);
                    unseen += n == 0 ? 1 : 0;
                    doubled += n > 1 ? 1 : 0;
                }
            }
            failures += doubled;
        }
        std::printf(
            "churn mode %s changes %d gap_ms %d reports %zu reports_per_change %.3f cpu_ms %.1f "
            "cpu_ms_per_change %.3f unseen %d doubled %d\n",
            every ? "every" : "default", 2 * made, gapMs, lines.size(),
            double(lines.size()) / (2 * made), cpuMs, cpuMs / (2 * made), unseen, doubled);
        ::rmdir(folder.c_str());
    }
    return failures == 0 ? 0 : 1;
}

// How long Stop takes while a churn keeps the worker scanning: rounds times, a watch started
// and armed, a writer making and removing a file every millisecond or so in DIR/bench-probes,
// then Stop at a varying moment. Prints the median and the longest Stop.
int MeasureStopUnderChurn(const std::string& tree, int rounds) {
    const std::string folder = tree + "/bench-probes";
    if (::mkdir(folder.c_str(), 0755) != 0) {
        std::fprintf(stderr, "kelvane-watch-bench: cannot make %s\n", folder.c_str());
        return 1;
    }
    std::vector<double> stops;
    for (int round = 0; round < rounds; ++round) {
        CChurnLog log;
        CDirWatcher watcher;
        watcher.SetDirectory(CString(tree.c_str()));
        watcher.m_pfnCallback = LogOne;
        watcher.m_pUserData = &log;
        if (!watcher.Start() || !WaitFor([&] { return watcher.GetWaitCount() >= 1; }, 600000)) {
            std::fprintf(stderr, "kelvane-watch-bench: the watch did not begin\n");
            return 1;
        }
        std::atomic<bool> churning{true};
        std::thread writer([&] {
            for (int i = 0; churning.load(); ++i) {
                const std::string name = folder + "/stop-" + std::to_string(i % 64);
                if (i % 128 < 64) {
                    MakeFile(name);
                } else {
                    ::unlink(name.c_str());
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 97 * round % 700));
        const Clock::time_point stopAt = Clock::now();
        watcher.Stop();
        stops.push_back(MillisecondsBetween(stopAt, Clock::now()));
        churning = false;
        writer.join();
    }
    for (int i = 0; i < 64; ++i) {
        ::unlink((folder + "/stop-" + std::to_string(i)).c_str());
    }
    ::rmdir(folder.c_str());
    std::printf("stop_under_churn_ms median %.1f max %.1f rounds %d\n", Median(stops),
                *std::max_element(stops.begin(), stops.end()), rounds);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kelvane-watch-bench [--probes N] [--timeout-ms MS] [--arming-only] "
                 "[--churn N [--gap-ms G]] [--stop-rounds N] DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int probes = 10;
    long timeoutMs = 30000;
    std::string tree;
    bool armingOnly = false;
    int churnChanges = 0;
    int stopRounds = 0;
    int churnGapMs = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--arming-only") == 0) {
            armingOnly = true;
        } else if (std::strcmp(argv[i], "--churn") == 0 && i + 1 < argc) {
            churnChanges = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--stop-rounds") == 0 && i + 1 < argc) {
            stopRounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--gap-ms") == 0 && i + 1 < argc) {
            churnGapMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--probes") == 0 && i + 1 < argc) {
            probes = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            timeoutMs = std::atol(argv[++i]);
        } else if (argv[i][0] != '-' && tree.empty()) {
            tree = argv[i];
        } else {
            return Usage();
        }
    }
    if (tree.empty() || probes < 1 || timeoutMs < 1) {
        return Usage();
    }
    // Line by line, so that a run cut short still leaves what it measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (stopRounds > 0) {
        return MeasureStopUnderChurn(tree, stopRounds);
    }
    if (churnChanges > 0) {
        SetMessageBoxPresenter([](const CString& text, UINT) {
            std::fprintf(stderr, "kelvane-watch-bench: message box: %s\n", text.GetString());
            return IDOK;
        });
        std::printf("tree %s\n", tree.c_str());
        return MeasureChurn(tree, churnChanges, churnGapMs, 3000);
    }
    if (armingOnly) {
        // Changes nothing in the tree.
        std::printf("tree %s\n", tree.c_str());
        MeasureArming(tree, 3);
        MeasureDiff(tree, 5);
        return 0;
    }
    const std::string probeFolder = tree + "/bench-probes";
    if (::mkdir(probeFolder.c_str(), 0755) != 0) {
        std::fprintf(stderr, "kelvane-watch-bench: cannot make %s: %s\n", probeFolder.c_str(),
                     std::strerror(errno));
        return 1;
    }
    SetMessageBoxPresenter([](const CString& text, UINT) {
        std::fprintf(stderr, "kelvane-watch-bench: message box: %s\n", text.GetString());
        return IDOK;
    });

    CReportLog log;
    const long startKiB = StatusKiB("VmRSS");
    CDirWatcher watcher;
    watcher.SetDirectory(CString(tree.c_str()));
    watcher.m_pfnCallback = RecordReport;
    watcher.m_pUserData = &log;

    std::printf("tree %s\n", tree.c_str());
    const Clock::time_point startAt = Clock::now();
    if (!watcher.Start()) {
        std::fprintf(stderr, "kelvane-watch-bench: Start failed\n");
        RemoveProbes(probeFolder, 0);
        return 1;
    }
    Clock::time_point armedAt;
    if (!WaitFor([&] { return watcher.GetWaitCount() >= 1 || watcher.HasWorkerEnded(); },
                 timeoutMs * 4, &armedAt) ||
        watcher.HasWorkerEnded()) {
        std::fprintf(stderr, "kelvane-watch-bench: the worker never began to wait\n");
        watcher.Stop();
        RemoveProbes(probeFolder, 0);
        return 1;
    }
    std::printf("arm_ms %.1f\n", MillisecondsBetween(startAt, armedAt));
    std::printf("watches %ld\n", CountInotifyWatches());

    std::vector<double> latencies;
    int missed = 0;
    int unexpected = 0;
    int made = 0;
    int failures = 0;
    for (int i = 0; i < probes; ++i) {
        // The worker is waiting on a snapshot taken after every earlier probe.
        const unsigned waits = watcher.GetWaitCount();
        char name[32];
        std::snprintf(name, sizeof name, "/probe-%03d", i);
        const std::string path = probeFolder + name;
        std::size_t seen;
        {
            std::lock_guard<std::mutex> guard(log.lock);
            seen = log.reports.size();
        }
        const Clock::time_point madeAt = Clock::now();
        if (!MakeFile(path)) {
            std::fprintf(stderr, "kelvane-watch-bench: cannot make %s\n", path.c_str());
            ++failures;
            break;
        }
        ++made;
        bool found = false;
        {
            std::unique_lock<std::mutex> guard(log.lock);
            const Clock::time_point deadline = madeAt + std::chrono::milliseconds(timeoutMs);
            while (!found) {
                for (; seen < log.reports.size(); ++seen) {
                    const CReport& report = log.reports[seen];
                    if (report.path == path && report.kind == DIR_CHANGE_CREATED) {
                        const double ms = MillisecondsBetween(madeAt, report.at);
                        latencies.push_back(ms);
                        std::printf("probe %d latency_ms %.1f\n", i, ms);
                        found = true;
                        break;
                    }
                    std::printf("unexpected kind %d %s\n", report.kind, report.path.c_str());
                    ++unexpected;
                }
                if (!found && log.arrived.wait_until(guard, deadline) == std::cv_status::timeout) {
                    break;
                }
            }
        }
        if (!found) {
            std::printf("probe %d missed (no report within %ld ms)\n", i, timeoutMs);
            ++missed;
        }
        // Begin the next probe only once the worker waits on a fresh snapshot.
        if (!WaitFor([&] { return watcher.GetWaitCount() > waits || watcher.HasWorkerEnded(); },
                     timeoutMs) ||
            watcher.HasWorkerEnded()) {
            std::fprintf(stderr, "kelvane-watch-bench: the worker did not wait again\n");
            ++failures;
            break;
        }
    }
    const long peakKiB = StatusKiB("VmHWM");
    const long residentKiB = StatusKiB("VmRSS");
    watcher.Stop();
    const bool ended = WaitFor([&] { return watcher.HasWorkerEnded() != FALSE; }, 10000);
    const long stoppedKiB = StatusKiB("VmRSS");

    if (!latencies.empty()) {
        std::printf("latency_ms median %.1f min %.1f max %.1f reported %zu of %d\n",
                    Median(latencies), *std::min_element(latencies.begin(), latencies.end()),
                    *std::max_element(latencies.begin(), latencies.end()), latencies.size(), made);
    }
    std::printf("missed %d unexpected %d\n", missed, unexpected);
    std::printf("rss_kib peak %ld current %ld\n", peakKiB, residentKiB);
    // What the watch kept after it ended: the resident size then, beside the size before Start.
    std::printf("rss_kib before_start %ld after_stop %ld%s\n", startKiB, stoppedKiB,
                ended ? "" : " (worker still running)");

    // The parts of one report, on this tree, now that the watch is over: the worker scans, pauses
    // 258 ms and compares; it clears the after-snapshot only once the change is reported.
    {
        CFileDirInfoList before;
        CFileDirInfoList after;
        ScanDirectory(CString(tree.c_str()), &before);
        MakeFile(probeFolder + "/probe-parts");
        const Clock::time_point scanAt = Clock::now();
        const int records = ScanDirectory(CString(tree.c_str()), &after);
        const Clock::time_point compareAt = Clock::now();
        CFileDirInfo result;
        const int kind = CompareFileLists(&before, &after, &result);
        const Clock::time_point clearAt = Clock::now();
        ClearFileList(&after);
        const Clock::time_point doneAt = Clock::now();
        ClearFileList(&before);
        std::printf("records %d\n", records);
        std::printf("parts scan_ms %.1f compare_created_ms %.1f clear_ms %.1f\n",
                    MillisecondsBetween(scanAt, compareAt), MillisecondsBetween(compareAt, clearAt),
                    MillisecondsBetween(clearAt, doneAt));
        if (kind != DIR_CHANGE_CREATED) {
            std::printf("unexpected parts comparison kind %d\n", kind);
            ++unexpected;
        }
    }
    MeasureArming(tree, 3);
    RemoveProbes(probeFolder, made);
    return (failures == 0 && missed == 0 && unexpected == 0) ? 0 : 1;
}
