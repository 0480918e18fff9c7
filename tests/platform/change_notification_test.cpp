#include "platform/change_notification.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/last_error.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/child.h"
#endif

namespace {

using kelvane::test::CTempDir;
using kelvane::test::MakeDir;
using kelvane::test::WriteFile;

constexpr DWORD kAll = 0x1F;

// Waits for the signal a change should give, with a generous deadline.
bool Signalled(CChangeNotification& notification) {
    return notification.Wait(5000) == WAIT_OBJECT_0;
}
// No signal within a short time; only used where nothing at all should have happened.
bool Quiet(CChangeNotification& notification) {
    return notification.Wait(300) == WAIT_TIMEOUT;
}

TEST(ChangeNotificationTest, OpenFailsOnWhatCannotBeWatched) {
    CTempDir dir;
    WriteFile(dir / "file");
    struct Case {
        std::string folder;
        DWORD code;
    };
    for (const Case& c : {Case{dir / "missing", kelvane::test::kSystem.missingFolder},
                          Case{dir / "file", kelvane::test::kSystem.notAFolder}}) {
        CChangeNotification notification;
        EXPECT_FALSE(notification.Open(c.folder.c_str(), TRUE, kAll)) << c.folder;
        EXPECT_EQ(GetLastError(), c.code) << c.folder;
        EXPECT_FALSE(notification.IsOpen());
        EXPECT_NE(notification.Wait(0), WAIT_OBJECT_0);
    }
}

TEST(ChangeNotificationTest, SignalsChangesAnywhereInTheTree) {
    CTempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    CChangeNotification notification;
    ASSERT_TRUE(notification.Open(dir.Path().c_str(), TRUE, kAll));
#ifndef _WIN32
    EXPECT_EQ(notification.GetWatchedFolderCount(), 3);  // on Windows one handle holds the tree
#endif
    EXPECT_TRUE(Quiet(notification));

    if (kelvane::test::IsWine()) {
        GTEST_SKIP() << "under Wine a change in a folder that existed before the watch is not "
                        "always signalled";
    }
    WriteFile(dir / "a/b/deep.txt");
    EXPECT_TRUE(Signalled(notification));
    EXPECT_EQ(notification.Wait(0), WAIT_OBJECT_0);  // stays signalled until re-armed
    ASSERT_TRUE(notification.Rearm());
    EXPECT_TRUE(Quiet(notification));

    kelvane::test::MakeReadOnly(dir / "a/b/deep.txt");  // attributes
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());

    CChangeNotification topOnly;
    ASSERT_TRUE(topOnly.Open(dir.Path().c_str(), FALSE, kAll));
    EXPECT_EQ(topOnly.GetWatchedFolderCount(), 1);
    WriteFile(dir / "a/b/other.txt");
    EXPECT_TRUE(Quiet(topOnly));
    EXPECT_TRUE(topOnly.Close());
    EXPECT_FALSE(topOnly.Close());
}

// What follows is about inotify: its watches, their limits, its queue.
#ifndef _WIN32
TEST(ChangeNotificationTest, FollowsFoldersThatAppearMoveAndLeave) {
    CTempDir outside;
    CTempDir dir;
    CChangeNotification notification;
    ASSERT_TRUE(notification.Open(dir.Path().c_str(), TRUE, kAll));

    // A whole tree made at once is watched after re-arming.
    ASSERT_EQ(system(("mkdir -p '" + dir / "a/b/c" + "'").c_str()), 0);
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 4);
    WriteFile(dir / "a/b/c/f.txt");
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());

    // Renamed within the tree: still watched, and new folders inside it are found by its new name.
    ASSERT_EQ(rename((dir / "a").c_str(), (dir / "renamed").c_str()), 0);
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    MakeDir(dir / "renamed/b/c/new");
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 5);
    WriteFile(dir / "renamed/b/c/new/g.txt");
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());

    // Moved out of the tree: no longer watched.
    ASSERT_EQ(rename((dir / "renamed").c_str(), (outside / "gone").c_str()), 0);
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 1);
    WriteFile(outside / "gone/b/h.txt");
    EXPECT_TRUE(Quiet(notification));

    // Moved in from outside: watched with everything below it.
    ASSERT_EQ(rename((outside / "gone").c_str(), (dir / "back").c_str()), 0);
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 5);
}

TEST(ChangeNotificationTest, OverflowRebuildsTheWatches) {
    CTempDir dir;
    CChangeNotification notification;
    ASSERT_TRUE(notification.Open(dir.Path().c_str(), TRUE, kAll));
    MakeDir(dir / "lost");
    // More events than the queue holds: the folder's own creation event is lost.
    long queued = 16384;
    if (FILE* file = std::fopen("/proc/sys/fs/inotify/max_queued_events", "re")) {
        if (std::fscanf(file, "%ld", &queued) != 1) {
            queued = 16384;
        }
        std::fclose(file);
    }
    if (queued > 200000) {
        GTEST_SKIP() << "the event queue is too long to overflow here";
    }
    for (long i = 0; i <= queued / 3 + 10; ++i) {
        WriteFile(dir / ("f" + std::to_string(i)));  // create, write and close: three events
    }
    ASSERT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 2);
    WriteFile(dir / "lost/x");
    EXPECT_TRUE(Signalled(notification));
}

// Fed by a scan: the scan's folders are watched, and reconciling with a later scan drops the
// folders it no longer lists without waking the caller for its own removals.
TEST(ChangeNotificationTest, WatchesFedByAScan) {
    CTempDir outside;
    CTempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    MakeDir(dir / "c");
    CChangeNotification notification;
    ASSERT_TRUE(notification.OpenForScan(dir.Path().c_str(), kAll));
    EXPECT_EQ(notification.GetWatchedFolderCount(), 1);
    auto scan = [&] {
        CSnapshot snapshot;
        CListedFolders folders;
        ScanDirectoryEx(dir.Path().c_str(), &snapshot.list, &folders,
                        [&](const CListedFolder& f) { notification.WatchListedFolder(f); });
        EXPECT_FALSE(folders.empty());
        EXPECT_TRUE(folders.front().identity == notification.GetRootIdentity());
        return notification.Reconcile(folders) != FALSE;
    };
    ASSERT_TRUE(scan());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 4);
    EXPECT_TRUE(Quiet(notification));
    WriteFile(dir / "a/b/f.txt");
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());

    // Moved out, then the next scan: its watch goes, quietly.
    ASSERT_EQ(rename((dir / "c").c_str(), (outside / "c").c_str()), 0);
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    ASSERT_TRUE(scan());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 3);
    EXPECT_TRUE(Quiet(notification));
    WriteFile(outside / "c/g.txt");
    EXPECT_TRUE(Quiet(notification));

    // Renamed within: the same folder, still watched; a tree made at once is watched by the scan.
    ASSERT_EQ(rename((dir / "a").c_str(), (dir / "a2").c_str()), 0);
    ASSERT_EQ(system(("mkdir -p '" + dir / "d/e" + "'").c_str()), 0);
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    ASSERT_TRUE(scan());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 5);
    for (const char* file : {"a2/b/h.txt", "d/e/i.txt"}) {
        EXPECT_TRUE(Quiet(notification));
        WriteFile(dir / file);
        EXPECT_TRUE(Signalled(notification)) << file;
        ASSERT_TRUE(notification.Rearm());
    }
}

// On a local file system polling is only what the caller forces; then it signals on the
// interval, counted again from each re-arm.
TEST(ChangeNotificationTest, PollingOnALocalFolderOnlyWhenForced) {
    CTempDir dir;
    CChangeNotification notification;
    ASSERT_TRUE(notification.OpenForScan(dir.Path().c_str(), kAll));
    EXPECT_FALSE(notification.IsPolling());
    notification.SetPolling(200, FALSE);
    EXPECT_FALSE(notification.IsPolling());
    EXPECT_TRUE(Quiet(notification));

    notification.SetPolling(200, TRUE);
    EXPECT_TRUE(notification.IsPolling());
    EXPECT_TRUE(Signalled(notification));
    EXPECT_EQ(notification.Wait(0), WAIT_OBJECT_0);  // stays signalled until re-armed
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(Signalled(notification));

    notification.SetPolling(0, TRUE);
    EXPECT_FALSE(notification.IsPolling());
    ASSERT_TRUE(notification.Rearm());
    EXPECT_TRUE(Quiet(notification));
}

TEST(ChangeNotificationTest, RearmFailsWhenTheRootIsGone) {
    for (bool moveAway : {false, true}) {
        CTempDir dir;
        const std::string root = dir / "root";
        MakeDir(root);
        MakeDir(root + "/sub");
        CChangeNotification notification;
        ASSERT_TRUE(notification.Open(root.c_str(), TRUE, kAll));
        if (moveAway) {
            ASSERT_EQ(rename(root.c_str(), (dir / "elsewhere").c_str()), 0);
        } else {
            ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
        }
        EXPECT_TRUE(Signalled(notification));
        EXPECT_FALSE(notification.Rearm()) << (moveAway ? "moved" : "deleted");
        EXPECT_EQ(GetLastError(), 2u);
    }
}

TEST(ChangeNotificationTest, PathsLongerThanPathMax) {
    CTempDir dir;
    int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string deepest = dir.Path();
    for (int level = 0; level < 25; ++level) {
        const std::string name(250, char('a' + level));
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = child;
        deepest += "/" + name;
    }
    ASSERT_GT(deepest.size(), 6000u);
    CChangeNotification notification;
    ASSERT_TRUE(notification.Open(dir.Path().c_str(), TRUE, kAll));
    EXPECT_EQ(notification.GetWatchedFolderCount(), 26);
    ASSERT_EQ(mkdirat(fd, "new", 0755), 0);  // a new folder at the bottom
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 27);
    const int file = openat(fd, "new/f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    close(file);
    close(fd);
    EXPECT_TRUE(Signalled(notification));
}

// Runs fn in a child process inside a new user namespace whose inotify limit setting is set to
// value; 77 when the machine allows no such namespace.
template <class Fn>
int WithLowLimit(const char* setting, const char* value, Fn fn) {
    auto write = [](const std::string& path, const std::string& text) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0) {
            close(fd);
        }
        return ok;
    };
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    return kelvane::test::RunInChild(
        [&] {
            return unshare(CLONE_NEWUSER) == 0 && write("/proc/self/setgroups", "deny") &&
                   write("/proc/self/uid_map", "0 " + uid + " 1") &&
                   write("/proc/self/gid_map", "0 " + gid + " 1") &&
                   write(std::string("/proc/sys/user/") + setting, value);
        },
        fn);
}

TEST(ChangeNotificationTest, WatchLimitIsExplained) {
    CTempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) {
        MakeDir(dir / name);
    }
    const std::string root = dir.Path();
    const int status = WithLowLimit("max_inotify_watches", "3", [&root] {
        CChangeNotification notification;
        if (notification.Open(root.c_str(), TRUE, kAll) || GetLastError() != 28) {
            return 1;  // must fail whole, on the watch limit
        }
        // The namespace's own limit is the one hit: raising the system-wide one would not help.
        const CString text = FormatSystemMessage(28);
        if (text.Find("user.max_inotify_watches = 3") < 0 ||
            text.Find("fs.inotify.max_user_watches") >= 0) {
            std::fprintf(stderr, "text: %s\n", text.GetString());
            return 2;
        }
        // Hit later, by a new folder: re-arming fails with the same explanation.
        CChangeNotification small;
        if (!small.Open((root + "/a").c_str(), TRUE, kAll)) {
            return 3;
        }
        for (const char* sub : {"/a/x", "/a/y", "/a/z"}) {
            mkdir((root + sub).c_str(), 0755);
        }
        small.Wait(5000);
        if (small.Rearm() || GetLastError() != 28 ||
            FormatSystemMessage(28).Find("user.max_inotify_watches = 3") < 0) {
            return 4;
        }
        return 0;
    });
    if (status == 77) {
        GTEST_SKIP() << "no user namespace to lower the limit in";
    }
    EXPECT_EQ(status, 0);
}

TEST(ChangeNotificationTest, InstanceLimitIsExplained) {
    CTempDir dir;
    const std::string root = dir.Path();
    const int status = WithLowLimit("max_inotify_instances", "0", [&root] {
        CChangeNotification notification;
        if (notification.Open(root.c_str(), TRUE, kAll) || GetLastError() != EMFILE) {
            return 1;
        }
        return FormatSystemMessage(EMFILE).Find("user.max_inotify_instances = 0") >= 0 ? 0 : 2;
    });
    if (status == 77) {
        GTEST_SKIP() << "no user namespace to lower the limit in";
    }
    EXPECT_EQ(status, 0);
}

#endif  // _WIN32

}  // namespace
