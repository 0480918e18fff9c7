// The behaviour every Linux backend of the change notification shares, run over each of them:
// inotify, the file-system mark (fanotify, which needs CAP_SYS_ADMIN) and polling.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/change_notification.h"
#include "platform/last_error.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::MakeDir;
using kelvane::test::WriteFile;

constexpr DWORD kAll = 0x1F;
constexpr DWORD kPollMs = 200;

struct CBackendCase {
    const char* name;  // the KELVANE_NOTIFY value
    CNotifyReach reach;
    bool namesFolders;  // a wake names the folders; otherwise it says "anything"
    bool needsRoot;
};

class NotificationBackendTest : public ::testing::TestWithParam<CBackendCase> {
protected:
    void SetUp() override {
        if (GetParam().needsRoot && geteuid() != 0) {
            GTEST_SKIP() << "the file-system mark needs CAP_SYS_ADMIN (run as root)";
        }
        setenv("KELVANE_NOTIFY", GetParam().name, 1);
    }
    void TearDown() override { unsetenv("KELVANE_NOTIFY"); }

    // Opens on root and scans as the worker does.
    void Arm(CChangeNotification& notification, const std::string& root) {
        ASSERT_TRUE(notification.Open(root.c_str(), kAll)) << FormatSystemMessage(GetLastError());
        ASSERT_EQ(notification.GetReach(), GetParam().reach);
        notification.SetPolling(kPollMs, FALSE);
        ASSERT_TRUE(Scan(notification, root));
    }
    static bool Scan(CChangeNotification& notification, const std::string& root) {
        CSnapshot snapshot;
        CListedFolders folders;
        ScanDirectoryEx(root.c_str(), &snapshot.list, &folders,
                        [&](const CListedFolder& f) { notification.WatchListedFolder(f); });
        return !folders.empty() && notification.Reconcile(folders) != FALSE;
    }
    // The wake-up after a change in folder: it names that folder alone, or, for a backend that
    // names none, says anything may have changed.
    void ExpectWakeFor(CChangeNotification& notification, const std::string& folder) {
        ASSERT_EQ(notification.Wait(5000), WAIT_OBJECT_0) << folder;
        const CChangeWake& wake = notification.GetWake();
        if (!GetParam().namesFolders) {
            EXPECT_TRUE(wake.bAnything);
            return;
        }
        struct stat info;
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_FALSE(wake.bAnything) << folder;
        const CFolderIdentity expected{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
        EXPECT_EQ(wake.folders, std::vector<CFolderIdentity>{expected}) << folder;
    }
};

TEST_P(NotificationBackendTest, AChangeAnywhereWakesForItsFolder) {
    CTempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    CChangeNotification notification;
    Arm(notification, dir.Path());
    WriteFile(dir / "a/b/deep.txt", "x");
    ExpectWakeFor(notification, dir / "a/b");
    EXPECT_EQ(notification.Wait(0), WAIT_OBJECT_0);  // until re-armed
    ASSERT_TRUE(notification.Rearm());
    EXPECT_EQ(notification.Wait(0), WAIT_TIMEOUT);

    // Folders made since are covered once a scan has listed them.
    ASSERT_EQ(system(("mkdir -p '" + dir / "d/e" + "'").c_str()), 0);
    ASSERT_EQ(notification.Wait(5000), WAIT_OBJECT_0);
    ASSERT_TRUE(notification.Rearm());
    ASSERT_TRUE(Scan(notification, dir.Path()));
    WriteFile(dir / "d/e/new.txt");
    ExpectWakeFor(notification, dir / "d/e");
}

// The rest of the file system churns, the tree does not: a backend that sees changes is quiet.
TEST_P(NotificationBackendTest, ChangesOutsideTheTreeAreNotSignalled) {
    if (GetParam().reach == CNotifyReach::kNothing) {
        GTEST_SKIP() << "polling looks on its clock whatever happens";
    }
    CTempDir outside;
    CTempDir dir;
    MakeDir(dir / "a");
    CChangeNotification notification;
    Arm(notification, dir.Path());
    for (int i = 0; i < 200; ++i) {
        WriteFile(outside / ("churn" + std::to_string(i % 10)), "x");
    }
    MakeDir(outside / "folder");
    EXPECT_EQ(notification.Wait(300), WAIT_TIMEOUT);
    EXPECT_FALSE(notification.GetWake().bAnything);
    WriteFile(dir / "a/in.txt");
    ExpectWakeFor(notification, dir / "a");
}

TEST_P(NotificationBackendTest, ARootThatIsGoneFailsTheRearm) {
    CTempDir dir;
    const std::string root = dir / "root";
    MakeDir(root);
    CChangeNotification notification;
    Arm(notification, root);
    ASSERT_EQ(rename(root.c_str(), (dir / "elsewhere").c_str()), 0);
    MakeDir(root);  // another folder by the same name
    EXPECT_FALSE(notification.CheckRoot());
    EXPECT_EQ(GetLastError(), RootReplacedErrorCode());
    // Whether the move itself signals depends on the backend (the mark sees only the tree's
    // folders, and the move is in its parent); the check and the re-arm fail either way.
    EXPECT_FALSE(notification.Rearm());
    EXPECT_EQ(GetLastError(), RootReplacedErrorCode());
}

INSTANTIATE_TEST_SUITE_P(
    Backends, NotificationBackendTest,
    ::testing::Values(CBackendCase{"inotify", CNotifyReach::kPerFolder, true, false},
                      CBackendCase{"fanotify", CNotifyReach::kWholeTree, true, true},
                      CBackendCase{"poll", CNotifyReach::kNothing, false, false}),
    [](const ::testing::TestParamInfo<CBackendCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
