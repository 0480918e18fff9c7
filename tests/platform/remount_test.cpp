// Mounts inside a watched tree that come and go: what is known of one file system must not stick
// to the next one mounted there.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/change_notification.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::MakeDir;
using kelvane::test::WriteFile;

constexpr DWORD kAll = 0x1F;
constexpr int kOtherDevice = 78;  // the FUSE mount was not given the freed device number

// A child's check: its exit status names the first one that failed.
#define CHILD_CHECK(n, condition)                                  \
    do {                                                           \
        if (!(condition)) {                                        \
            std::fprintf(stderr, "check %d: %s\n", n, #condition); \
            return n;                                              \
        }                                                          \
    } while (0)

std::uint64_t DeviceOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_dev) : 0;
}

// Scans the tree as the worker does: each folder fed as it is opened, then the watches
// reconciled with what was listed.
bool Scan(CChangeNotification& notification, const std::string& root) {
    CSnapshot snapshot;
    CListedFolders folders;
    ScanDirectoryEx(root.c_str(), &snapshot.list, &folders,
                    [&](const CListedFolder& f) { notification.WatchListedFolder(f); });
    return !folders.empty() && notification.Reconcile(folders) != FALSE;
}

// A mount-table change wakes the notification; the caller re-arms and looks again.
// It names no folder: anything may have changed.
bool SeeMountChange(CChangeNotification& notification, const std::string& root) {
    return notification.Wait(5000) == WAIT_OBJECT_0 && notification.GetWake().bAnything &&
           notification.Rearm() && Scan(notification, root);
}

// A tmpfs mounted in the tree and unmounted, then a FUSE mount given the same device number:
// the FUSE mount is polled, and a write made behind it (in the folder it shows) is signalled by
// the poll. The kinds of file system were once cached by device number and never forgotten, so
// the FUSE mount passed for the tmpfs, which tells of its changes itself.
TEST(RemountTest, AFileSystemMountedOnAFreedDeviceNumberIsLookedAtAfresh) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs and a FUSE file system needs root";
    }
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "bindfs is not installed (apt-get install bindfs)";
    }
    CTempDir dir;
    const std::string root = dir / "root";
    const std::string mountPoint = root + "/m";
    const std::string behind = dir / "behind";
    MakeDir(root);
    MakeDir(mountPoint);
    MakeDir(behind);
    const int status = kelvane::test::RunInChild(
        [] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        },
        [&]() -> int {
            CHILD_CHECK(1, mount("none", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0);
            const std::uint64_t tmpfsDevice = DeviceOf(mountPoint);
            CChangeNotification notification;
            CHILD_CHECK(2, notification.Open(root.c_str(), kAll));
            notification.SetPolling(200, FALSE);
            CHILD_CHECK(3, Scan(notification, root));
            CHILD_CHECK(4, !notification.IsPolling());  // a tmpfs tells of its own changes

            CHILD_CHECK(5, umount(mountPoint.c_str()) == 0);
            CHILD_CHECK(6, SeeMountChange(notification, root));
            const std::string bind = "bindfs '" + behind + "' '" + mountPoint + "' 2>/dev/null";
            if (std::system(bind.c_str()) != 0) {
                return 77;
            }
            struct CUnmount {
                const std::string& at;
                ~CUnmount() { std::system(("fusermount -u '" + at + "'").c_str()); }
            } unmount{mountPoint};
            if (DeviceOf(mountPoint) != tmpfsDevice) {
                return kOtherDevice;
            }
            CHILD_CHECK(7, SeeMountChange(notification, root));
            CHILD_CHECK(8, notification.IsPolling());
            CHILD_CHECK(9, notification.Rearm());
            WriteFile(behind + "/made-behind.txt");
            CHILD_CHECK(10, notification.Wait(5000) == WAIT_OBJECT_0);
            return 0;
        });
    if (status == 77) {
        GTEST_SKIP() << "no private mount namespace, /dev/fuse or bindfs mount here";
    }
    if (status == kOtherDevice) {
        GTEST_SKIP() << "the FUSE mount was given another device number than the tmpfs had "
                        "(something else mounted meanwhile)";
    }
    EXPECT_EQ(status, 0);
}

CFolderIdentity IdentityOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0
               ? CFolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}
               : CFolderIdentity{};
}

// The file-system mark covers the file system the root is on; another one mounted in the tree,
// before the start or while watched, gets a mark of its own once a scan has listed it.
TEST(RemountTest, AFileSystemMountedInTheTreeGetsItsOwnMark) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting and marking file systems need root";
    }
    CTempDir dir;
    const std::string root = dir / "root";
    MakeDir(root);
    MakeDir(root + "/before");
    MakeDir(root + "/later");
    const int status = kelvane::test::RunInChild(
        [] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   setenv("KELVANE_NOTIFY", "fanotify", 1) == 0;
        },
        [&]() -> int {
            CHILD_CHECK(1, mount("none", (root + "/before").c_str(), "tmpfs", 0, "size=1m") == 0);
            CChangeNotification notification;
            CHILD_CHECK(2, notification.Open(root.c_str(), kAll));
            if (notification.GetReach() != CNotifyReach::kWholeTree) {
                return 77;
            }
            CHILD_CHECK(3, Scan(notification, root));
            CHILD_CHECK(4, mount("none", (root + "/later").c_str(), "tmpfs", 0, "size=1m") == 0);
            CHILD_CHECK(5, SeeMountChange(notification, root));
            for (const char* folder : {"/before", "/later"}) {
                WriteFile(root + folder + "/f.txt");
                CHILD_CHECK(6, notification.Wait(5000) == WAIT_OBJECT_0);
                const CChangeWake& wake = notification.GetWake();
                CHILD_CHECK(7, !wake.bAnything && wake.folders.size() == 1 &&
                                   wake.folders[0] == IdentityOf(root + folder));
                CHILD_CHECK(8, notification.Rearm());
            }
            return 0;
        });
    if (status == 77) {
        GTEST_SKIP() << "no private mount namespace or file-system mark here";
    }
    EXPECT_EQ(status, 0);
}

}  // namespace
