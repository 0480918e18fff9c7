// kelvane-filter-scan [--gitignore] [--exclude GLOB]... [--repeat N] DIR: takes N full looks at
// DIR (5 by default) with the filter kelvane-watch would build from the same options, and prints
// the records and folders each look keeps, the median and fastest look, and what the filter
// cost: how often it was asked and its time per question, summed over the scan's threads.
// KELVANE_SCAN_THREADS sets the scan's threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/git_ignore_filter.h"
#include "cli/path_filter.h"
#include "snapshot/file_dir_info_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool gitignore = false;
    int repeat = 5;
    std::vector<std::string> excludes;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gitignore") == 0) {
            gitignore = true;
        } else if (std::strcmp(argv[i], "--exclude") == 0 && i + 1 < argc) {
            excludes.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            // Clamped to at least 1, so "--repeat 0" or a non-number means one look; the summary
            // below relies on times not being empty and on a non-zero divisor.
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (folder == nullptr && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            // A second folder, an unknown option, or an option missing its value lands here.
            // Clearing folder and leaving the loop makes the check below print the usage, and no
            // later argument can fill it again.
            folder = nullptr;
            break;
        }
    }
    if (folder == nullptr) {
        std::fprintf(stderr,
                     "usage: kelvane-filter-scan [--gitignore] [--exclude GLOB]... [--repeat N] "
                     "DIR\n");
        return 2;
    }
    CIgnoreRule rule;
    if (gitignore) {
        CString why;
        rule = OpenGitIgnoreRule(folder, &why);
        if (!rule) {
            std::fprintf(stderr, "kelvane-filter-scan: %s\n", why.GetString());
            return 2;
        }
    }
    std::shared_ptr<const CPathFilter> filter;
    // With neither option the filter stays null and options.filter is left unset, so the looks run
    // without the callback and its timing cost.
    if (gitignore || !excludes.empty()) {
        filter =
            std::make_shared<const CPathFilter>(folder, excludes, std::vector<std::string>{}, rule);
    }
    // Atomic because the scan's threads add to both totals at once; the summed time can therefore
    // exceed the wall time of the looks.
    std::atomic<unsigned long long> asked{0};
    std::atomic<unsigned long long> filterNs{0};
    CScanOptions options;
    if (filter) {
        options.filter = [&](const CFileDirInfo& info, const CString& path) {
            const auto start = Clock::now();
            const bool kept = filter->Keeps(path.View(), info.IsDirectory() != FALSE);
            // Only the Keeps call and its arguments are timed. The updates of the totals fall
            // outside this interval but still lengthen the look itself.
            filterNs +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            ++asked;
            return kept;
        };
    }
    std::vector<double> times;
    int records = 0;
    std::size_t folders = 0;
    for (int i = 0; i < repeat; ++i) {
        CFileDirInfoList list;
        CListedFolders listed;
        // Set anew for each look, since listed lives only for one turn of the loop.
        options.folders = &listed;
        const auto start = Clock::now();
        records = ScanDirectoryEx(folder, &list, options);
        // Taken before ClearFileList, so emptying the list is not counted in the look.
        times.push_back(MillisecondsSince(start));
        folders = listed.size();
        ClearFileList(&list);
        if (records == 0) {
            std::fprintf(stderr, "kelvane-filter-scan: nothing found in %s\n", folder);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    // The records and folders are those of the last look. The median is the element at size / 2:
    // index 2 of 5 is the middle one, index 2 of 4 the slower of the middle two.
    std::printf("records %d  folders %zu  looks %d  median %.1f ms  fastest %.1f ms", records,
                folders, repeat, times[times.size() / 2], times.front());
    if (asked > 0) {
        std::printf("  asked %llu per look  %.2f us per question (thread time)",
                    asked.load() / unsigned(repeat),
                    double(filterNs.load()) / 1000.0 / double(asked));
    }
    std::printf("\n");
    return 0;
}
