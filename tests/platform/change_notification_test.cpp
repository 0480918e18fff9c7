#include "platform/change_notification.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

// Scans the tree as the worker does: each folder fed as it is opened, then the watches
// reconciled with what was listed. The folders listed go to *listed when asked for.
bool Scan(CChangeNotification& notification, const std::string& root,
          CListedFolders* listed = nullptr) {
    CSnapshot snapshot;
    CListedFolders folders;
    ScanDirectoryEx(root.c_str(), &snapshot.list, &folders,
                    [&](const CListedFolder& f) { notification.WatchListedFolder(f); });
    if (folders.empty() || !(folders.front().identity == notification.GetRootIdentity())) {
        return false;
    }
    const bool reconciled = notification.Reconcile(folders) != FALSE;
    if (listed != nullptr) {
        *listed = std::move(folders);
    }
    return reconciled;
}

bool Arm(CChangeNotification& notification, const std::string& root) {
    return notification.Open(root.c_str(), kAll) && Scan(notification, root);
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
        EXPECT_FALSE(notification.Open(c.folder.c_str(), kAll)) << c.folder;
        EXPECT_EQ(GetLastError(), c.code) << c.folder;
        EXPECT_FALSE(notification.IsOpen());
    }
    // What is not open fails every call with the same code, and watches nothing.
    CChangeNotification closed;
    EXPECT_EQ(closed.Wait(0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), NotOpenErrorCode());
    SetLastError(0);
    EXPECT_FALSE(closed.Rearm());
    EXPECT_EQ(GetLastError(), NotOpenErrorCode());
    SetLastError(0);
    EXPECT_FALSE(closed.CheckRoot());
    EXPECT_EQ(GetLastError(), NotOpenErrorCode());
    SetLastError(0);
    EXPECT_FALSE(closed.Reconcile({}));
    EXPECT_EQ(GetLastError(), NotOpenErrorCode());
    EXPECT_EQ(closed.GetWatchedFolderCount(), 0);
    EXPECT_FALSE(closed.IsPolling());
    EXPECT_FALSE(closed.Close());
}

TEST(ChangeNotificationTest, SignalsChangesAnywhereInTheTree) {
    CTempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    CChangeNotification notification;
    ASSERT_TRUE(Arm(notification, dir.Path()));
#ifdef _WIN32
    EXPECT_EQ(notification.GetReach(), CNotifyReach::kWholeTree);
    EXPECT_EQ(notification.GetWatchedFolderCount(), 1);  // one handle holds the tree
#else
    EXPECT_EQ(notification.GetReach(), CNotifyReach::kPerFolder);
    EXPECT_EQ(notification.GetWatchedFolderCount(), 3);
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
    EXPECT_TRUE(notification.Close());
    EXPECT_FALSE(notification.Close());
}

#ifdef _WIN32
// A folder on a mapped network drive is looked at on the polling clock as well (its server may
// not pass on changes made by others), whatever the length of its path; a local one is not.
// `make test-windows` maps N: as a network drive in its Wine prefix.
TEST(ChangeNotificationTest, FoldersOnNetworkDrivesArePolled) {
    std::string drive;
    for (char letter = 'D'; letter <= 'Z' && drive.empty(); ++letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        if (::GetDriveTypeA(root) == DRIVE_REMOTE) {
            drive = root;
        }
    }
    if (drive.empty()) {
        GTEST_SKIP() << "no network drive is mapped here";
    }
    const std::string shared = drive + "kelvane-test-" + std::to_string(::GetCurrentProcessId());
    std::string deep = shared;
    MakeDir(shared);
    for (int level = 0; level < 2; ++level) {
        deep += "\\" + std::string(150, char('a' + level));
        const std::wstring literal = L"\\\\?\\" + std::wstring(deep.begin(), deep.end());
        ASSERT_TRUE(::CreateDirectoryW(literal.c_str(), nullptr)) << ::GetLastError();
    }
    CTempDir local;
    struct Case {
        std::string folder;
        bool polled;
    };
    for (const Case& c : {Case{shared, true}, Case{deep, true}, Case{local.Path(), false}}) {
        CChangeNotification notification;
        ASSERT_TRUE(notification.Open(c.folder.c_str(), kAll)) << c.folder;
        notification.SetPolling(200, FALSE);
        EXPECT_EQ(notification.IsPolling() != FALSE, c.polled) << c.folder;
    }
    kelvane::test::RemoveTree(shared);
}
#endif

// What follows is about inotify: its watches, their limits, its queue.
#ifndef _WIN32

CFolderIdentity IdentityOf(const std::string& folder) {
    struct stat info;
    EXPECT_EQ(stat(folder.c_str(), &info), 0) << folder;
    return CFolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

// A wake-up names the folders whose listing changed, each once, and those only: the folder an
// entry is listed in, for a change of the entry or of a folder's own record alike.
TEST(ChangeNotificationTest, AWakeNamesTheFoldersWhoseEntriesChanged) {
    CTempDir outside;
    CTempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    MakeDir(dir / "c");
    WriteFile(dir / "a/b/moved.txt");
    const std::string root = dir.Path();
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> named;
    };
    const std::vector<Case> cases = {
        {"file written deep", [&] { WriteFile(dir / "a/b/f.txt", "x"); }, {dir / "a/b"}},
        {"twice in one folder",
         [&] {
             WriteFile(dir / "c/1");
             WriteFile(dir / "c/2");
         },
         {dir / "c"}},
        {"moved between folders",
         [&] { rename((dir / "a/b/moved.txt").c_str(), (dir / "c/moved.txt").c_str()); },
         {dir / "a/b", dir / "c"}},
        {"a folder's own attributes", [&] { chmod((dir / "a/b").c_str(), 0700); }, {dir / "a"}},
        {"a folder made", [&] { MakeDir(dir / "new"); }, {root}},
    };
    CChangeNotification notification;
    ASSERT_TRUE(Arm(notification, root));
    for (const Case& c : cases) {
        c.change();
        // The calls above queued all their events before returning: the wake has them all.
        ASSERT_TRUE(Signalled(notification)) << c.what;
        const CChangeWake& wake = notification.GetWake();
        EXPECT_FALSE(wake.bAnything) << c.what;
        std::vector<CFolderIdentity> expected;
        for (const std::string& folder : c.named) {
            expected.push_back(IdentityOf(folder));
        }
        std::vector<CFolderIdentity> named = wake.folders;
        auto order = [](const CFolderIdentity& x, const CFolderIdentity& y) {
            return x.device != y.device ? x.device < y.device : x.inode < y.inode;
        };
        std::sort(named.begin(), named.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(named, expected) << c.what;
        ASSERT_TRUE(notification.Rearm());
        EXPECT_TRUE(notification.GetWake().folders.empty());
        ASSERT_TRUE(Scan(notification, root));
    }
    // Outside the tree: nothing.
    WriteFile(outside / "elsewhere.txt");
    EXPECT_TRUE(Quiet(notification));
}

// Fed by a scan: the scan's folders are watched, and reconciling with a later scan drops the
// folders it no longer lists without waking the caller for its own removals.
TEST(ChangeNotificationTest, WatchesFollowTheScans) {
    CTempDir outside;
    CTempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    MakeDir(dir / "c");
    CChangeNotification notification;
    ASSERT_TRUE(notification.Open(dir.Path().c_str(), kAll));
    EXPECT_EQ(notification.GetWatchedFolderCount(), 1);
    auto scan = [&] { return Scan(notification, dir.Path()); };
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

    // Moved in from outside: watched with everything below it once scanned.
    ASSERT_EQ(rename((outside / "c").c_str(), (dir / "back").c_str()), 0);
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    ASSERT_TRUE(scan());
    EXPECT_EQ(notification.GetWatchedFolderCount(), 6);
    WriteFile(dir / "back/j.txt");
    EXPECT_TRUE(Signalled(notification));
}

// An overflow loses events, folders made among them included: the wake names no folder but says
// anything may have changed, and the next scan watches what the lost events would have told.
TEST(ChangeNotificationTest, AnOverflowWakesForAnythingAndTheNextScanCatchesUp) {
    CTempDir dir;
    CChangeNotification notification;
    ASSERT_TRUE(Arm(notification, dir.Path()));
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
    MakeDir(dir / "lost");
    for (long i = 0; i <= queued / 3 + 10; ++i) {
        WriteFile(dir / ("f" + std::to_string(i)), "x");  // create, write, close: three events
    }
    ASSERT_TRUE(Signalled(notification));
    EXPECT_TRUE(notification.GetWake().bAnything);
    EXPECT_TRUE(notification.GetWake().folders.empty());
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.GetOverflowCount(), 1u);
    ASSERT_TRUE(Scan(notification, dir.Path()));
    EXPECT_EQ(notification.GetWatchedFolderCount(), 2);
    WriteFile(dir / "lost/x");
    EXPECT_TRUE(Signalled(notification));
    EXPECT_FALSE(notification.GetWake().bAnything);
}

// On a local file system polling is only what the caller forces; then it signals on the
// interval, counted again from each re-arm, and a tick names no folder.
TEST(ChangeNotificationTest, PollingOnALocalFolderOnlyWhenForced) {
    CTempDir dir;
    CChangeNotification notification;
    ASSERT_TRUE(Arm(notification, dir.Path()));
    EXPECT_FALSE(notification.IsPolling());
    notification.SetPolling(200, FALSE);
    EXPECT_FALSE(notification.IsPolling());
    EXPECT_TRUE(Quiet(notification));

    notification.SetPolling(200, TRUE);
    EXPECT_TRUE(notification.IsPolling());
    EXPECT_TRUE(Signalled(notification));
    EXPECT_TRUE(notification.GetWake().bAnything);
    EXPECT_EQ(notification.Wait(0), WAIT_OBJECT_0);  // stays signalled until re-armed
    ASSERT_TRUE(notification.Rearm());
    EXPECT_FALSE(notification.GetWake().bAnything);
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
        ASSERT_TRUE(Arm(notification, root));
        if (moveAway) {
            ASSERT_EQ(rename(root.c_str(), (dir / "elsewhere").c_str()), 0);
        } else {
            ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
        }
        EXPECT_TRUE(Signalled(notification));
        EXPECT_FALSE(notification.Rearm()) << (moveAway ? "moved" : "deleted");
        EXPECT_EQ(GetLastError(), RootReplacedErrorCode());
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
    ASSERT_TRUE(Arm(notification, dir.Path()));
    EXPECT_EQ(notification.GetWatchedFolderCount(), 26);
    ASSERT_EQ(mkdirat(fd, "new", 0755), 0);  // a new folder at the bottom
    EXPECT_TRUE(Signalled(notification));
    ASSERT_TRUE(notification.Rearm());
    ASSERT_TRUE(Scan(notification, dir.Path()));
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

// Where inotify's limits leave folders unwatched, the tree is polled instead, and the reason
// names the limit that was hit: the namespace's own when it is the lower, since raising the
// system-wide one would not help. Asked for by name, inotify fails as it always did.
TEST(ChangeNotificationTest, AWatchLimitTurnsToPollingWithTheLimitNamed) {
    CTempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) {
        MakeDir(dir / name);
    }
    const std::string root = dir.Path();
    const int status = WithLowLimit("max_inotify_watches", "3", [&root] {
        auto explained = [](const CString& text) {
            return text.Find("user.max_inotify_watches = 3") >= 0 &&
                   text.Find("fs.inotify.max_user_watches") < 0;
        };
        // Hit by the first scan.
        CChangeNotification notification;
        if (!notification.Open(root.c_str(), kAll) || notification.GetPollingReasonCode() != 0 ||
            !Scan(notification, root)) {
            return 1;
        }
        if (notification.GetReach() != CNotifyReach::kNothing ||
            notification.GetPollingReasonCode() != 28 ||
            !explained(notification.GetPollingReason()) || !notification.IsPolling()) {
            std::fprintf(stderr, "text: %s\n", notification.GetPollingReason().GetString());
            return 2;
        }
        notification.SetPolling(100, FALSE);
        if (!Signalled(notification) || !notification.GetWake().bAnything) {
            return 3;
        }
        notification.Close();
        // Hit later, by new folders.
        CChangeNotification small;
        if (!Arm(small, root + "/a") || small.GetReach() != CNotifyReach::kPerFolder) {
            return 4;
        }
        for (const char* sub : {"/a/x", "/a/y", "/a/z"}) {
            mkdir((root + sub).c_str(), 0755);
        }
        if (!Signalled(small) || !small.Rearm() || !Scan(small, root + "/a") ||
            small.GetReach() != CNotifyReach::kNothing || !explained(small.GetPollingReason())) {
            return 5;
        }
        small.Close();
        // Asked for by name: the limit ends the watch.
        setenv("KELVANE_NOTIFY", "inotify", 1);
        CChangeNotification asked;
        if (!asked.Open(root.c_str(), kAll) || Scan(asked, root) || GetLastError() != 28 ||
            !explained(FormatSystemMessage(28))) {
            return 6;
        }
        return 0;
    });
    if (status == 77) {
        GTEST_SKIP() << "no user namespace to lower the limit in";
    }
    EXPECT_EQ(status, 0);
}

TEST(ChangeNotificationTest, NoInotifyInstanceLeftTurnsToPolling) {
    CTempDir dir;
    const std::string root = dir.Path();
    const int status = WithLowLimit("max_inotify_instances", "0", [&root] {
        CChangeNotification notification;
        if (!notification.Open(root.c_str(), kAll) ||
            notification.GetReach() != CNotifyReach::kNothing ||
            notification.GetPollingReasonCode() != EMFILE ||
            notification.GetPollingReason().Find("user.max_inotify_instances = 0") < 0) {
            return 1;
        }
        setenv("KELVANE_NOTIFY", "inotify", 1);
        CChangeNotification asked;
        if (asked.Open(root.c_str(), kAll) || GetLastError() != EMFILE) {
            return 2;
        }
        return FormatSystemMessage(EMFILE).Find("user.max_inotify_instances = 0") >= 0 ? 0 : 3;
    });
    if (status == 77) {
        GTEST_SKIP() << "no user namespace to lower the limit in";
    }
    EXPECT_EQ(status, 0);
}

// Polling asked for: nothing is signalled but the clock, on the caller's interval or every 2 s,
// and there is no reason to give.
TEST(ChangeNotificationTest, PollingAskedForSeesOnlyTheClock) {
    CTempDir dir;
    const std::string root = dir.Path();
    const int status = kelvane::test::RunInChild(
        [] { return setenv("KELVANE_NOTIFY", "poll", 1) == 0; },
        [&root] {
            CChangeNotification notification;
            if (!Arm(notification, root) || notification.GetReach() != CNotifyReach::kNothing ||
                notification.GetPollingReasonCode() != 0 || !notification.IsPolling() ||
                notification.GetPollIntervalMs() != CChangeNotification::kDefaultPollMs ||
                notification.GetWatchedFolderCount() != 0) {
                return 1;
            }
            notification.SetPolling(150, FALSE);
            WriteFile(root + "/f");
            if (notification.Wait(100) != WAIT_TIMEOUT) {
                return 2;  // the write itself signals nothing
            }
            if (!Signalled(notification) || !notification.GetWake().bAnything ||
                !notification.Rearm() || notification.Wait(0) != WAIT_TIMEOUT) {
                return 3;
            }
            return 0;
        });
    EXPECT_EQ(status, 0);
}

#endif  // _WIN32

}  // namespace
