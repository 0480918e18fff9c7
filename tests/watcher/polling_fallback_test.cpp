// A tree that inotify's limits cannot cover is polled instead of left: the owner is told once why
// and what to raise, and changes anywhere in it, the deepest folders included, are reported.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/box_capture.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/watch_log.h"
#include "watcher/dir_watcher.h"

namespace {

using kelvane::test::CBoxCapture;
using kelvane::test::CTempDir;
using kelvane::test::CWatchLog;
using kelvane::test::MakeDir;
using kelvane::test::WaitUntil;
using kelvane::test::WriteFile;

#define CHILD_CHECK(number, condition)                                               \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "child check %d failed: %s\n", number, #condition); \
            return number;                                                           \
        }                                                                            \
    } while (false)

bool WriteText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// Runs fn in a child process inside a new user namespace whose own limit on inotify watches is
// limit, as an unprivileged user would be; 77 when the machine allows no such namespace.
template <class Fn>
int WithWatchLimit(int limit, Fn fn) {
    return kelvane::test::RunInChild(
        [limit] {
            const std::string uid = std::to_string(getuid());
            const std::string gid = std::to_string(getgid());
            return unshare(CLONE_NEWUSER) == 0 && WriteText("/proc/self/setgroups", "deny") &&
                   WriteText("/proc/self/uid_map", "0 " + uid + " 1") &&
                   WriteText("/proc/self/gid_map", "0 " + gid + " 1") &&
                   WriteText("/proc/sys/user/max_inotify_watches", std::to_string(limit));
        },
        fn);
}

// The limit is hit by the first scan, or later by folders made while watched: either way the
// watch goes on by polling, says so once with the limit and its value, and reports a file made
// at the bottom of the tree, where no watch reaches.
TEST(PollingFallbackTest, ATreeBeyondTheWatchLimitIsPolledWithTheLimitNamed) {
    for (const bool later : {false, true}) {
        CTempDir dir;
        const std::string root = dir.Path();
        MakeDir(root + "/a");
        MakeDir(root + "/b");
        if (!later) {
            MakeDir(root + "/a/deep");
            MakeDir(root + "/a/deep/er");
        }
        const int status = WithWatchLimit(3, [&root, later] {
            CBoxCapture boxes;
            CWatchLog log;
            CDirWatcher watcher;
            log.Install(watcher);
            watcher.m_dwPollMs = 250;
            watcher.SetDirectory(root.c_str());
            CHILD_CHECK(1, watcher.Start());
            CHILD_CHECK(2, WaitUntil([&] { return watcher.GetWaitCount() > 0; }));
            if (later) {
                CHILD_CHECK(3, log.Notices().empty());
                CHILD_CHECK(4, mkdir((root + "/a/deep").c_str(), 0755) == 0 &&
                                   mkdir((root + "/a/deep/er").c_str(), 0755) == 0);
            }
            CHILD_CHECK(5, WaitUntil([&] { return !log.Notices().empty(); }));
            const CDirNotice notice = log.Notices()[0];
            const std::string text(notice.text.View());
            CHILD_CHECK(6, notice.kind == DIR_NOTICE_POLLING && notice.error == 28);
            CHILD_CHECK(7, std::string(notice.path.View()) == root);
            CHILD_CHECK(8, text.rfind(root + ": ", 0) == 0);
            CHILD_CHECK(9, text.find("user.max_inotify_watches = 3") != std::string::npos);
            CHILD_CHECK(10, text.find("every 0.25 s") != std::string::npos);
            const unsigned waits = watcher.GetWaitCount();
            CHILD_CHECK(11, WaitUntil([&] { return watcher.GetWaitCount() > waits; }));
            WriteFile(root + "/a/deep/er/bottom.txt");
            CHILD_CHECK(12, log.HasChange("2 " + root + "/a/deep/er/bottom.txt"));
            CHILD_CHECK(13, log.Notices().size() == 1);  // said once
            CHILD_CHECK(14, boxes.Count() == 0 && watcher.HasWorkerEnded() == FALSE);
            watcher.Stop();
            return 0;
        });
        if (status == 77) {
            GTEST_SKIP() << "no user namespace to lower the limit in";
        }
        EXPECT_EQ(status, 0) << (later ? "hit later" : "hit at start");
    }
}

}  // namespace
