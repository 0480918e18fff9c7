// kelvane-scan [--rss] [--repeat N] DIR: takes one snapshot of DIR with ScanDirectory, prints how
// many records it holds and how long the scan took, then empties it with ClearFileList. With --rss
// it also prints the process's peak resident size and what that comes to per record. With
// --repeat it takes N snapshots one after another in the same process, as a watcher does, and
// prints the median and the fastest scan. KELVANE_SCAN_THREADS sets the scan's threads.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snapshot/file_dir_info_list.h"

namespace {

long PeakResidentKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    bool reportMemory = false;
    int repeat = 0;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rss") == 0) {
            reportMemory = true;
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (folder == nullptr && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            folder = nullptr;
            break;
        }
    }
    if (folder == nullptr) {
        std::fprintf(stderr, "usage: kelvane-scan [--rss] [--repeat N] DIR\n");
        return 2;
    }
    if (repeat > 0) {
        std::vector<double> times;
        int count = 0;
        for (int i = 0; i < repeat; ++i) {
            CFileDirInfoList list;
            const auto start = std::chrono::steady_clock::now();
            count = ScanDirectory(folder, &list);
            times.push_back(MillisecondsSince(start));
            ClearFileList(&list);
        }
        std::sort(times.begin(), times.end());
        std::printf("records %d  scans %d  median %.3f ms  fastest %.3f ms\n", count, repeat,
                    times[times.size() / 2], times.front());
        return count > 0 ? 0 : 1;
    }

    const long residentBefore = PeakResidentKiB();
    CFileDirInfoList list;
    const auto scanStart = std::chrono::steady_clock::now();
    const int count = ScanDirectory(folder, &list);
    const double scanMs = MillisecondsSince(scanStart);
    const long residentPeak = PeakResidentKiB();

    const auto clearStart = std::chrono::steady_clock::now();
    ClearFileList(&list);
    const double clearMs = MillisecondsSince(clearStart);

    std::printf("records %d  scan %.1f ms  clear %.1f ms\n", count, scanMs, clearMs);
    if (reportMemory && count > 0) {
        const double peakBytes = double(residentPeak) * 1024.0;
        const double grownBytes = double(residentPeak - residentBefore) * 1024.0;
        std::printf(
            "peak RSS %ld KiB (%ld KiB before the scan)  %.0f bytes/record (peak)  %.0f "
            "bytes/record (growth)\n",
            residentPeak, residentBefore, peakBytes / count, grownBytes / count);
    }
    if (count == 0) {
        std::fprintf(stderr, "kelvane-scan: nothing found in %s\n", folder);
        return 1;
    }
    return 0;
}
