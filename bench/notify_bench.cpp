// The change notification's own cost, for each Linux backend side by side (inotify, the
// file-system mark, polling): time to arm a tree (open, the scan that feeds it, reconcile), and
// the waiting thread's CPU while a churn of 2,000 writes a second runs outside the tree on the
// same file system, then inside it. The waiting thread only waits and re-arms, as the worker does
// between looks; scans are left out, so what is measured is the notification alone.
//
// kelvane-notify-bench TREE OUTSIDE [SECONDS]: TREE is watched, OUTSIDE (same file system, not
// in TREE) takes the outside churn.
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/change_notification.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kFilter = 0x1F;

double ThreadCpuMs() {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void Touch(const std::string& path) {
    if (FILE* file = std::fopen(path.c_str(), "we")) {
        std::fputc('x', file);
        std::fclose(file);
    }
}

// Writes 2,000 files a second, a hundred names in turn, in folder until stop.
void Churn(const std::string& folder, const std::atomic<bool>& stop, long* made) {
    const auto start = Clock::now();
    long n = 0;
    while (!stop.load()) {
        Touch(folder + "/churn" + std::to_string(n % 100));
        ++n;
        std::this_thread::sleep_until(start + std::chrono::microseconds(500 * n));
    }
    *made = n;
}

struct CRound {
    double cpuMs = 0;
    long wakes = 0;
    long writes = 0;
};

// Waits and re-arms for seconds while folder churns; the waiting thread's CPU.
CRound WaitThrough(CChangeNotification& notification, const std::string& folder, int seconds) {
    std::atomic<bool> stop{false};
    CRound round;
    std::thread churn(Churn, folder, std::cref(stop), &round.writes);
    const double cpuAt = ThreadCpuMs();
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (notification.Wait(258) == WAIT_OBJECT_0) {
            ++round.wakes;
            notification.Rearm();
        }
    }
    round.cpuMs = ThreadCpuMs() - cpuAt;
    stop = true;
    churn.join();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TREE OUTSIDE [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    const std::string outside = argv[2];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    for (const char* backend : {"inotify", "fanotify", "poll"}) {
        setenv("KELVANE_NOTIFY", backend, 1);
        CChangeNotification notification;
        CSnapshot snapshot;
        CListedFolders folders;
        const auto armAt = Clock::now();
        const double cpuAt = ThreadCpuMs();
        if (!notification.Open(tree.c_str(), kFilter)) {
            std::printf("%s cannot_open\n", backend);
            continue;
        }
        ScanDirectoryEx(tree.c_str(), &snapshot.list, &folders,
                        [&](const CListedFolder& f) { notification.WatchListedFolder(f); });
        notification.Reconcile(folders);
        const double armMs =
            std::chrono::duration<double, std::milli>(Clock::now() - armAt).count();
        const double armCpuMs = ThreadCpuMs() - cpuAt;  // this thread's part; the scan's pool aside
        snapshot.Clear();
        notification.Rearm();
        const CRound out = WaitThrough(notification, outside, seconds);
        const CRound in = WaitThrough(notification, tree, seconds);
        std::printf(
            "%s arm_ms %.1f arm_thread_cpu_ms %.1f folders %zu | outside: writes %ld wakes %ld "
            "cpu_ms_per_s %.2f | inside: writes %ld wakes %ld cpu_ms_per_s %.2f "
            "cpu_us_per_write %.2f\n",
            backend, armMs, armCpuMs, folders.size(), out.writes, out.wakes, out.cpuMs / seconds,
            in.writes, in.wakes, in.cpuMs / seconds,
            in.writes > 0 ? in.cpuMs * 1000.0 / double(in.writes) : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
