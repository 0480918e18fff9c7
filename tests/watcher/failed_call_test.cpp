// What the worker does when a system call of the change notification fails, the failures made
// on demand through the backends' table of system calls.
#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/linux/system_calls.h"
#include "tests/support/box_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/watch_log.h"
#include "watcher/dir_watcher.h"

namespace {

using kelvane::linux_notify::RestoreSystemCalls;
using kelvane::linux_notify::SystemCalls;
using kelvane::test::CBoxCapture;
using kelvane::test::CTempDir;
using kelvane::test::CWatchLog;
using kelvane::test::MakeDir;
using kelvane::test::WaitUntil;
using kelvane::test::WriteFile;

// The system's own calls come back however a test ends.
class FailedCallTest : public ::testing::Test {
protected:
    void TearDown() override {
        RestoreSystemCalls();
        unsetenv("KELVANE_NOTIFY");
    }
};

std::atomic<int> g_calls{0};

ssize_t FailingRead(int, void*, std::size_t) {
    errno = EIO;
    return -1;
}
int FailingPoll(struct pollfd*, nfds_t, int) {
    errno = EIO;
    return -1;
}
// Every other read is interrupted before it read anything.
ssize_t InterruptedRead(int fd, void* buffer, std::size_t size) {
    if (g_calls.fetch_add(1) % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buffer, size);
}
// The system has watches for the root and one folder more, and none after.
int TwoWatchesOnly(int fd, const char* path, std::uint32_t mask) {
    if (g_calls.fetch_add(1) >= 2) {
        errno = ENOSPC;
        return -1;
    }
    return inotify_add_watch(fd, path, mask);
}
int NoMarkAllowed(unsigned, unsigned) {
    errno = EPERM;
    return -1;
}

// A wait that fails, or a queue that cannot be read, ends the watch with the error box instead of
// being taken for a time-out and spinning.
TEST_F(FailedCallTest, AFailedWaitOrReadEndsTheWatch) {
    struct Case {
        const char* call;
        void (*inject)();
        bool needsEvent;  // the call is only made once something happened
    };
    const Case cases[] = {
        {"poll", [] { SystemCalls().poll = FailingPoll; }, false},
        {"read", [] { SystemCalls().read = FailingRead; }, true},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        CBoxCapture boxes;
        CWatchLog log;
        CDirWatcher watcher;
        log.Install(watcher);
        watcher.SetDirectory(dir.Path().c_str());
        ASSERT_TRUE(watcher.Start()) << c.call;
        ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > 0; })) << c.call;
        c.inject();
        if (c.needsEvent) {
            WriteFile(dir / "wakes.txt");
        }
        ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; })) << c.call;
        const std::string head = "FindNextChangeNotification Error N" + std::to_string(EIO) + "\n";
        EXPECT_EQ(boxes.Boxes()[0].text.rfind(head, 0), 0u) << c.call;
        EXPECT_EQ(boxes.Boxes()[0].type, UINT(MB_ICONERROR)) << c.call;
        EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; })) << c.call;
        EXPECT_TRUE(log.Changes().empty()) << c.call;
        watcher.Stop();
        RestoreSystemCalls();
    }
}

TEST_F(FailedCallTest, AnInterruptedReadIsReadAgain) {
    CTempDir dir;
    CBoxCapture boxes;
    CWatchLog log;
    CDirWatcher watcher;
    log.Install(watcher);
    watcher.SetDirectory(dir.Path().c_str());
    g_calls = 0;
    SystemCalls().read = InterruptedRead;
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > 0; }));
    WriteFile(dir / "seen.txt");
    EXPECT_TRUE(log.HasChange("2 " + dir / "seen.txt"));
    EXPECT_GT(g_calls.load(), 1);
    EXPECT_EQ(boxes.Count(), 0u);
    watcher.Stop();
}

// More folders than watches: as root the file-system mark takes over, quietly; where the process
// may not mark, polling does, and says so with the limit named. Either way a file made in the
// deepest folder, which never had a watch, is reported.
TEST_F(FailedCallTest, ATreeBeyondTheWatchLimitIsWatchedByTheMarkOrPolled) {
    struct Case {
        const char* how;
        bool mayMark;
    };
    for (const Case& c : {Case{"mark", true}, Case{"polling", false}}) {
        if (c.mayMark && geteuid() != 0) {
            std::printf("skipped the mark: it needs CAP_SYS_ADMIN (run as root)\n");
            continue;
        }
        RestoreSystemCalls();
        CTempDir dir;
        MakeDir(dir / "a");
        MakeDir(dir / "a/b");
        MakeDir(dir / "a/b/c");
        g_calls = 0;
        SystemCalls().inotifyAddWatch = TwoWatchesOnly;
        if (!c.mayMark) {
            SystemCalls().fanotifyInit = NoMarkAllowed;
        }
        CBoxCapture boxes;
        CWatchLog log;
        CDirWatcher watcher;
        log.Install(watcher);
        watcher.m_dwPollMs = 300;
        watcher.SetDirectory(dir.Path().c_str());
        ASSERT_TRUE(watcher.Start()) << c.how;
        ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > 0; })) << c.how;
        WriteFile(dir / "a/b/c/deepest.txt");
        EXPECT_TRUE(log.HasChange("2 " + dir / "a/b/c/deepest.txt")) << c.how;
        EXPECT_EQ(boxes.Count(), 0u) << c.how;
        const auto notices = log.Notices();
        if (c.mayMark) {
            EXPECT_TRUE(notices.empty()) << c.how;
        } else {
            ASSERT_EQ(notices.size(), 1u) << c.how;
            EXPECT_EQ(notices[0].kind, DIR_NOTICE_POLLING);
            EXPECT_NE(std::string(notices[0].text.View()).find("fs.inotify.max_user_watches"),
                      std::string::npos)
                << notices[0].text.GetString();
        }
        watcher.Stop();
    }
}

}  // namespace
