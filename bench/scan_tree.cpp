// kelvane-scan [--rss] DIR: takes one snapshot of DIR with ScanDirectory, prints how many records
// it holds and how long the scan took, then empties it with ClearFileList. With --rss it also
// prints the process's peak resident size and what that comes to per record.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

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
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rss") == 0) {
            reportMemory = true;
        } else if (folder == nullptr && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            folder = nullptr;
            break;
        }
    }
    if (folder == nullptr) {
        std::fprintf(stderr, "usage: kelvane-scan [--rss] DIR\n");
        return 2;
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
