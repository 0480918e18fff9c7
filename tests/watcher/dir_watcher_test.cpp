#include "watcher/dir_watcher.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"
#include "tests/support/box_capture.h"
#include "tests/support/records.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#ifndef _WIN32
#include "tests/support/child.h"
#endif

namespace {

using kelvane::test::CBoxCapture;
using kelvane::test::CTempDir;
using kelvane::test::ListNames;
using kelvane::test::MakeDir;
using kelvane::test::milliseconds;
using kelvane::test::RemoveTree;
using kelvane::test::WaitUntil;
using kelvane::test::WriteFile;

struct CReport {
    int kind;
    std::string path;
    bool operator==(const CReport& other) const { return kind == other.kind && path == other.path; }
};

std::ostream& operator<<(std::ostream& out, const CReport& report) {
    return out << report.kind << " " << report.path;
}

// A change handler that records what it is given.
class CRecorder {
public:
    static int Handler(CFileDirInfo info, int kind, void* user) {
        auto* self = static_cast<CRecorder*>(user);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_reports.push_back(CReport{kind, std::string(info.GetFilePath().View())});
        return self->m_nResult;
    }

    void Install(CDirWatcher& watcher, int result = 0) {
        m_nResult = result;
        watcher.m_pfnCallback = Handler;
        watcher.m_pUserData = this;
    }
    std::vector<CReport> Reports() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }
    bool WaitForCount(std::size_t count, milliseconds deadline = milliseconds(10000)) {
        return WaitUntil([&] { return Reports().size() >= count; }, deadline);
    }

private:
    std::mutex m_lock;
    std::vector<CReport> m_reports;
    int m_nResult = 0;
};

// Waits until the worker has begun a wait after the one counted in waitsBefore: it has then taken
// a fresh snapshot, so that what the test does next is seen. Read the count just before the
// change that ends the earlier wait.
void WaitUntilArmed(const CDirWatcher& watcher, unsigned waitsBefore) {
    ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > waitsBefore; }))
        << "the worker never went back to waiting";
}

// A watcher on a fresh folder with a recording handler, started and armed.
class WatchingTest : public ::testing::Test {
protected:
    void StartWatching(const std::string& folder, int handlerResult = 0) {
        recorder.Install(watcher, handlerResult);
        watcher.SetDirectory(folder.c_str());
        ASSERT_TRUE(watcher.Start());
        WaitUntilArmed(watcher, 0);
    }

    CTempDir dir;
    CRecorder recorder;  // outlives the watcher, whose worker calls it
    CDirWatcher watcher;
};

TEST(DirWatcherTest, StartRefusalsAndStates) {
    CTempDir dir;
    CDirWatcher watcher;
    EXPECT_EQ(watcher.GetDirectory(), "");
    EXPECT_FALSE(watcher.Start());  // empty folder
    EXPECT_EQ(watcher.m_pThread, nullptr);
    EXPECT_FALSE(watcher.m_bRunning);
    watcher.Stop();  // idle: nothing to do

    CRecorder recorder;
    recorder.Install(watcher);
    watcher.SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher.Start());
    EXPECT_TRUE(watcher.m_bRunning);
    EXPECT_NE(watcher.m_pThread, nullptr);
    EXPECT_FALSE(watcher.Start());  // already watching
    WaitUntilArmed(watcher, 0);

    // Stop while the worker waits: it reports nothing more when Stop returns, and ends once it
    // has freed what it used.
    watcher.Stop();
    EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
    EXPECT_FALSE(watcher.m_bRunning);
    EXPECT_EQ(watcher.m_pThread, nullptr);

    // Stop then Start starts a new worker, which sees changes.
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);
    WriteFile(dir / "a.txt");
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_EQ(recorder.Reports()[0], (CReport{DIR_CHANGE_CREATED, dir / "a.txt"}));
}

TEST_F(WatchingTest, HandlerResultEndsTheWorker) {
    StartWatching(dir.Path(), 1);
    WriteFile(dir / "a.txt");
    ASSERT_TRUE(recorder.WaitForCount(1));
    ASSERT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));

    // Worker ended: still "running" for the owner, and Start refuses until Stop.
    EXPECT_TRUE(watcher.m_bRunning);
    EXPECT_NE(watcher.m_pThread, nullptr);
    EXPECT_FALSE(watcher.Start());
    watcher.Stop();
    EXPECT_EQ(watcher.m_pThread, nullptr);
    EXPECT_TRUE(watcher.Start());
}

TEST(DirWatcherTest, DefaultHandlerShowsABox) {
    CBoxCapture boxes;
    CDirWatcher watcher;
    EXPECT_EQ(watcher.OnChange(kelvane::test::Record("/w", "a.txt"), DIR_CHANGE_CREATED), 0);
    EXPECT_EQ(watcher.OnChange(kelvane::test::Record("/w", "a.txt"), 7), 1);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Created " + kelvane::test::NativePath("/w/a.txt"));
    EXPECT_EQ(boxes.Boxes()[0].type, MB_OK);

    // With no handler installed, the worker reports through that box.
    CTempDir dir;
    watcher.SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);
    WriteFile(dir / "b.txt");
    ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 2; }));
    EXPECT_EQ(boxes.Boxes()[1].text, "Created " + dir / "b.txt");
}

TEST(DirWatcherTest, FolderThatCannotBeWatched) {
    CTempDir dir;
    WriteFile(dir / "file");
    struct Case {
        std::string folder;
        DWORD code;
    };
    const Case cases[] = {{dir / "missing", kelvane::test::kSystem.missingFolder},
                          {dir / "file", kelvane::test::kSystem.notAFolder}};
    for (const Case& c : cases) {
        CBoxCapture boxes;
        CDirWatcher watcher;
        watcher.SetDirectory(c.folder.c_str());
        ASSERT_TRUE(watcher.Start());  // the worker finds out
        ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; })) << c.folder;
        const auto box = boxes.Boxes()[0];
        const std::string head =
            "FindFirstChangeNotification Error N" + std::to_string(c.code) + "\n";
        EXPECT_EQ(box.text.substr(0, head.size()), head);
        EXPECT_GT(box.text.size(), head.size());  // followed by the system's text
        EXPECT_EQ(box.type, MB_ICONERROR);
        EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
    }
}

TEST_F(WatchingTest, CreateWriteDeleteAtTopAndNested) {
    MakeDir(dir / "sub");
    MakeDir(dir / "sub/deeper");
    StartWatching(dir.Path());
    std::vector<CReport> expected;
    for (const std::string& file : {dir / "a.txt", dir / "sub/deeper/b.txt"}) {
        if (file != dir / "a.txt" && kelvane::test::IsWine()) {
            EXPECT_EQ(recorder.Reports(), expected);
            GTEST_SKIP() << "under Wine a change in a folder that existed before the watch is not "
                            "always signalled";
        }
        const struct {
            int kind;
            void (*act)(const std::string&);
        } steps[] = {
            {DIR_CHANGE_CREATED, [](const std::string& path) { WriteFile(path); }},
            {DIR_CHANGE_CHANGED, [](const std::string& path) { WriteFile(path, "more"); }},
            {DIR_CHANGE_DELETED, [](const std::string& path) { kelvane::test::RemoveFile(path); }},
        };
        for (const auto& step : steps) {
            const unsigned waits = watcher.GetWaitCount();
            step.act(file);
            expected.push_back(CReport{step.kind, file});
            ASSERT_TRUE(recorder.WaitForCount(expected.size())) << file;
            WaitUntilArmed(watcher, waits);
        }
    }
    EXPECT_EQ(recorder.Reports(), expected);
}

TEST_F(WatchingTest, FolderCreatedWithItsContentsIsWatched) {
    StartWatching(dir.Path());

    const unsigned waits = watcher.GetWaitCount();
#ifdef _WIN32
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
        MakeDir(dir / folder);
    }
#else
    ASSERT_EQ(system(("mkdir -p '" + dir / "a/b/c" + "'").c_str()), 0);  // the tree at once
#endif
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_EQ(recorder.Reports()[0], (CReport{DIR_CHANGE_CREATED, dir / "a"}));

    // Once re-armed after that report, the folders made with it are watched.
    WaitUntilArmed(watcher, waits);
    WriteFile(dir / "a/b/c/f.txt");
    const CReport file{DIR_CHANGE_CREATED, dir / "a/b/c/f.txt"};
    EXPECT_TRUE(WaitUntil([&] {
        const auto reports = recorder.Reports();
        return std::find(reports.begin(), reports.end(), file) != reports.end();
    })) << "no report for the file in the new folder";
}

TEST_F(WatchingTest, UntrackedFilesWakeTheLoopButReportNothing) {
    StartWatching(dir.Path());
    for (const char* name : {".hidden", "~lock", "x.tmp", "y.BAK"}) {
        const unsigned waits = watcher.GetWaitCount();
        WriteFile(dir / name);
        // The loop wakes, scans, finds nothing, and waits again.
        WaitUntilArmed(watcher, waits);
    }
    WriteFile(dir / "real.txt");
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_EQ(recorder.Reports(), (std::vector<CReport>{{DIR_CHANGE_CREATED, dir / "real.txt"}}));
}

TEST_F(WatchingTest, DeletingTheWatchedFolderEndsTheWorker) {
    if (kelvane::test::IsWine()) {
        GTEST_SKIP() << "under Wine the watched folder cannot be removed while its change "
                        "notification is open, and its removal would not be signalled";
    }
    const std::string root = dir / "root";
    MakeDir(root);
    WriteFile(dir / "root/f.txt");
    CBoxCapture boxes;
    StartWatching(root);

    kelvane::test::RemoveTree(root);
    ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; }));
    const auto box = boxes.Boxes()[0];
    EXPECT_EQ(box.text.rfind("FindNextChangeNotification Error N2\n", 0), 0u) << box.text;
    EXPECT_EQ(box.type, MB_ICONERROR);
    EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
    // A last look may have caught the tree half removed; a root that is gone is never compared as
    // an empty tree, which would report the root's contents deleted one by one.
    for (const CReport& report : recorder.Reports()) {
        EXPECT_EQ(report, (CReport{DIR_CHANGE_DELETED, dir / "root/f.txt"}));
    }
}

// A handler that keeps the worker busy until the test lets it go.
class CBlockingHandler {
public:
    static int Handler(CFileDirInfo info, int kind, void* user) {
        auto* self = static_cast<CBlockingHandler*>(user);
        std::unique_lock<std::mutex> guard(self->m_lock);
        self->m_reports.push_back(CReport{kind, std::string(info.GetFilePath().View())});
        self->m_changed.notify_all();
        if (self->m_reports.size() == 1) {
            self->m_changed.wait_for(guard, std::chrono::seconds(20),
                                     [self] { return self->m_bReleased; });
        }
        return 0;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bReleased = true;
        m_changed.notify_all();
    }
    std::vector<CReport> Reports() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CReport> m_reports;
    bool m_bReleased = false;
};

TEST(DirWatcherTest, RestartAfterAStopThatGaveUpLeavesOneReporter) {
    CTempDir dir;
    CBlockingHandler handler;
    CDirWatcher watcher;
    watcher.m_pfnCallback = CBlockingHandler::Handler;
    watcher.m_pUserData = &handler;
    watcher.SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);
    WriteFile(dir / "first.txt");
    ASSERT_TRUE(WaitUntil([&] { return handler.Reports().size() == 1; }));

    watcher.Stop();  // gives up after 2,000 ms: the worker is inside the handler
    EXPECT_FALSE(watcher.HasWorkerEnded());
    EXPECT_EQ(watcher.m_pThread, nullptr);
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);
    handler.Release();

    unsigned waits = watcher.GetWaitCount();
    WriteFile(dir / "second.txt");
    ASSERT_TRUE(WaitUntil([&] { return handler.Reports().size() >= 2; }));
    // Give a stray second worker every chance to report as well.
    WaitUntilArmed(watcher, waits);
    waits = watcher.GetWaitCount();
    WriteFile(dir / "third.txt");
    ASSERT_TRUE(WaitUntil([&] { return handler.Reports().size() >= 3; }));
    EXPECT_EQ(handler.Reports(), (std::vector<CReport>{{DIR_CHANGE_CREATED, dir / "first.txt"},
                                                       {DIR_CHANGE_CREATED, dir / "second.txt"},
                                                       {DIR_CHANGE_CREATED, dir / "third.txt"}}));
}

TEST(DirWatcherTest, DestroyedRightAfterAStopThatGaveUp) {
    // The worker is held in an error box when its watcher goes away; once the box is dismissed
    // it must end without touching the watcher.
    std::mutex lock;
    std::condition_variable released;
    bool dismissed = false;
    bool shown = false;
    SetMessageBoxPresenter([&](const CString&, UINT) {
        std::unique_lock<std::mutex> guard(lock);
        shown = true;
        released.wait_for(guard, std::chrono::seconds(20), [&] { return dismissed; });
        return IDOK;
    });
    std::shared_ptr<CThreadHandle> worker;
    {
        auto watcher = std::make_unique<CDirWatcher>();
        watcher->SetDirectory("/nonexistent/kelvane");
        ASSERT_TRUE(watcher->Start());
        worker = watcher->m_pThread->m_hThread;
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> guard(lock);
            return shown;
        }));
        watcher->Stop();
        EXPECT_FALSE(watcher->HasWorkerEnded());
    }  // destroyed while the worker still waits for the box
    {
        std::lock_guard<std::mutex> guard(lock);
        dismissed = true;
    }
    released.notify_all();
    EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
    SetMessageBoxPresenter(nullptr);
}

// The watch loop under faults: the watched path re-pointed, the tree changing under it.
#ifndef _WIN32

TEST(WatchLoopTest, RootPathThatNamesAnotherFolderEndsTheWatch) {
    struct Case {
        const char* what;
        bool viaLink;
        void (*repoint)(const CTempDir& dir);
    };
    const Case cases[] = {
        {"parent renamed, path made again", false,
         [](const CTempDir& dir) {
             ASSERT_EQ(rename((dir / "p").c_str(), (dir / "p2").c_str()), 0);
             MakeDir(dir / "p");
             MakeDir(dir / "p/root");
         }},
        {"link re-pointed", true,
         [](const CTempDir& dir) {
             ASSERT_EQ(unlink((dir / "link").c_str()), 0);
             ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "link").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        MakeDir(dir / "p");
        MakeDir(dir / "p/root");
        MakeDir(dir / "other");
        ASSERT_EQ(symlink((dir / "p/root").c_str(), (dir / "link").c_str()), 0);
        WriteFile(dir / "p/root/f.txt");
        WriteFile(dir / "other/g.txt");
        CBoxCapture boxes;
        CRecorder recorder;
        CDirWatcher watcher;
        recorder.Install(watcher);
        watcher.SetDirectory((c.viaLink ? dir / "link" : dir / "p/root").c_str());
        ASSERT_TRUE(watcher.Start());
        WaitUntilArmed(watcher, 0);

        c.repoint(dir);
        ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; })) << c.what;
        EXPECT_EQ(boxes.Boxes()[0].text.rfind("FindNextChangeNotification Error N2\n", 0), 0u)
            << c.what << ": " << boxes.Boxes()[0].text;
        EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; })) << c.what;
        // Nothing was reported about the folder the path names now.
        EXPECT_TRUE(recorder.Reports().empty()) << c.what;
    }
}

// What a child process reports back: 0 when every check held, otherwise the number of the first
// that failed, said on stderr too.
#define CHILD_CHECK(number, condition)                                               \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "child check %d failed: %s\n", number, #condition); \
            return number;                                                           \
        }                                                                            \
    } while (false)

bool HasReport(CRecorder& recorder, const CReport& wanted) {
    return WaitUntil([&] {
        const auto reports = recorder.Reports();
        return std::find(reports.begin(), reports.end(), wanted) != reports.end();
    });
}

bool WaitsAgain(const CDirWatcher& watcher, unsigned waitsBefore) {
    return WaitUntil([&] { return watcher.GetWaitCount() > waitsBefore; });
}

// Runs fn in a child process as an unprivileged user who owns tree, so that permissions mean
// something even when the tests run as root; 77 when no such user can be had.
template <class Fn>
int AsUnprivilegedOwner(const std::string& tree, Fn fn) {
    return kelvane::test::RunInChild(
        [&] {
            if (geteuid() != 0) {
                return true;
            }
            constexpr uid_t kNobody = 65534;
            return std::system(("chown -R 65534:65534 '" + tree + "'").c_str()) == 0 &&
                   setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
        },
        fn);
}

bool WriteText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// Runs fn in a child process with a mount namespace of its own, where it may mount (in a user
// namespace too when not root); nothing it mounts is seen outside. 77 when not allowed here.
template <class Fn>
int InOwnMountNamespace(Fn fn) {
    return kelvane::test::RunInChild(
        [] {
            if (geteuid() != 0) {
                const std::string uid = std::to_string(getuid());
                const std::string gid = std::to_string(getgid());
                if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                    !WriteText("/proc/self/setgroups", "deny") ||
                    !WriteText("/proc/self/uid_map", "0 " + uid + " 1") ||
                    !WriteText("/proc/self/gid_map", "0 " + gid + " 1")) {
                    return false;
                }
            } else if (unshare(CLONE_NEWNS) != 0) {
                return false;
            }
            return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        },
        fn);
}

bool MountTmpfs(const std::string& at) {
    return mount("none", at.c_str(), "tmpfs", 0, "size=1m") == 0;
}

TEST(WatchLoopTest, FolderUnreadableAtStartIsWatchedOnceReadable) {
    CTempDir dir;
    const std::string root = dir / "root";
    MakeDir(root);
    MakeDir(root + "/sub");
    const int status = AsUnprivilegedOwner(dir.Path(), [&root] {
        CHILD_CHECK(1, chmod((root + "/sub").c_str(), 0) == 0);
        CRecorder recorder;
        CDirWatcher watcher;
        recorder.Install(watcher);
        watcher.SetDirectory(root.c_str());
        CHILD_CHECK(2, watcher.Start());
        CHILD_CHECK(3, WaitsAgain(watcher, 0));
        const unsigned waits = watcher.GetWaitCount();
        CHILD_CHECK(4, chmod((root + "/sub").c_str(), 0755) == 0);
        CHILD_CHECK(5, HasReport(recorder, CReport{DIR_CHANGE_CHANGED, root + "/sub"}));
        CHILD_CHECK(6, WaitsAgain(watcher, waits));
        WriteFile(root + "/sub/new.txt");
        CHILD_CHECK(7, HasReport(recorder, CReport{DIR_CHANGE_CREATED, root + "/sub/new.txt"}));
        return 0;
    });
    if (status == 77) {
        GTEST_SKIP() << "no unprivileged user to run as";
    }
    EXPECT_EQ(status, 0);
}

// A root that cannot be listed any more is an error, never an empty tree whose contents would
// all read as deleted.
TEST(WatchLoopTest, RootThatCannotBeListedEndsTheWatch) {
    struct Case {
        const char* what;
        int code;
        bool unprivileged;
        mode_t mode;
    };
    for (const Case& c : {Case{"permission taken away", EACCES, true, 0},
                          Case{"search permission taken away", EACCES, true, 0444},
                          Case{"out of descriptors", EMFILE, false, 0}}) {
#ifdef __SANITIZE_ADDRESS__
        if (c.code == EMFILE) {
            // The undefined-behaviour checker opens a pipe to read memory; with no descriptor
            // left it reports every check as failed.
            std::printf("%s: not run, the sanitizer runtime needs descriptors of its own\n",
                        c.what);
            continue;
        }
#endif
        CTempDir dir;
        const std::string root = dir / "root";
        MakeDir(root);
        MakeDir(root + "/sub");
        WriteFile(root + "/f.txt");
        auto body = [&root, &c] {
            CBoxCapture boxes;
            CRecorder recorder;
            CDirWatcher watcher;
            recorder.Install(watcher);
            watcher.SetDirectory(root.c_str());
            CHILD_CHECK(1, watcher.Start());
            CHILD_CHECK(2, WaitsAgain(watcher, 0));
            std::vector<int> hoard;
            if (c.code == EACCES) {
                CHILD_CHECK(3, chmod(root.c_str(), c.mode) == 0);
            } else {
                const struct rlimit few = {256, 256};
                CHILD_CHECK(4, setrlimit(RLIMIT_NOFILE, &few) == 0);
                for (int fd; (fd = dup(0)) >= 0;) {
                    hoard.push_back(fd);
                }
                CHILD_CHECK(5, mkdir((root + "/new").c_str(), 0755) == 0);  // needs no descriptor
            }
            const bool shown = WaitUntil([&] { return boxes.Count() == 1; });
            for (int fd : hoard) {
                close(fd);
            }
            CHILD_CHECK(6, shown);
            const std::string head =
                "FindNextChangeNotification Error N" + std::to_string(c.code) + "\n";
            CHILD_CHECK(7, boxes.Boxes()[0].text.rfind(head, 0) == 0);
            CHILD_CHECK(8, boxes.Boxes()[0].type == MB_ICONERROR);
            CHILD_CHECK(9, WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
            CHILD_CHECK(10, recorder.Reports().empty());
            return 0;
        };
        const int status = c.unprivileged ? AsUnprivilegedOwner(dir.Path(), body)
                                          : kelvane::test::RunInChild([] { return true; }, body);
        if (status == 77) {
            GTEST_SKIP() << c.what << ": no unprivileged user to run as";
        }
        EXPECT_EQ(status, 0) << c.what;
    }
}

// Folders mounted inside the tree while it is watched are watched, the folders an unmount uncovers
// too, and a mount over the root itself ends the watch as a removed root does.
TEST(WatchLoopTest, MountsInsideTheTreeAreWatched) {
    CTempDir dir;
    const std::string root = dir / "root";
    MakeDir(root);
    MakeDir(root + "/live");
    const int status = InOwnMountNamespace([&root] {
        const std::string live = root + "/live";
        CHILD_CHECK(1, MountTmpfs(live));
        CBoxCapture boxes;
        CRecorder recorder;
        CDirWatcher watcher;
        recorder.Install(watcher);
        watcher.SetDirectory(root.c_str());
        CHILD_CHECK(2, watcher.Start());
        CHILD_CHECK(3, WaitsAgain(watcher, 0));
        // Each step waits for the worker to wait again: a mount made between the two scans of a
        // pass is in both and, like any change there, not reported.
        unsigned waits = watcher.GetWaitCount();
        WriteFile(live + "/a");
        CHILD_CHECK(4, HasReport(recorder, CReport{DIR_CHANGE_CREATED, live + "/a"}));
        CHILD_CHECK(41, WaitsAgain(watcher, waits));

        waits = watcher.GetWaitCount();
        CHILD_CHECK(5, umount(live.c_str()) == 0);
        CHILD_CHECK(6, HasReport(recorder, CReport{DIR_CHANGE_DELETED, live + "/a"}));
        CHILD_CHECK(7, WaitsAgain(watcher, waits));
        waits = watcher.GetWaitCount();
        WriteFile(live + "/b");  // in the folder the unmount uncovered
        CHILD_CHECK(8, HasReport(recorder, CReport{DIR_CHANGE_CREATED, live + "/b"}));
        CHILD_CHECK(81, WaitsAgain(watcher, waits));

        waits = watcher.GetWaitCount();
        CHILD_CHECK(9, MountTmpfs(live));
        CHILD_CHECK(10, HasReport(recorder, CReport{DIR_CHANGE_DELETED, live + "/b"}));
        CHILD_CHECK(11, WaitsAgain(watcher, waits));
        WriteFile(live + "/c");  // in the folder mounted while watched
        CHILD_CHECK(12, HasReport(recorder, CReport{DIR_CHANGE_CREATED, live + "/c"}));

        const std::size_t reported = recorder.Reports().size();
        CHILD_CHECK(13, MountTmpfs(root));
        CHILD_CHECK(14, WaitUntil([&] { return boxes.Count() == 1; }));
        CHILD_CHECK(15,
                    boxes.Boxes()[0].text.rfind("FindNextChangeNotification Error N2\n", 0) == 0);
        CHILD_CHECK(16, WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
        CHILD_CHECK(17, recorder.Reports().size() == reported);
        return 0;
    });
    if (status == 77) {
        GTEST_SKIP() << "no mount namespace to mount in";
    }
    EXPECT_EQ(status, 0);
}

// A handler still inside its call (3 s) when its watcher goes away, that then writes into its own
// object, which the owner frees right after the watcher (as a dialog's members go with it).
class CSlowHandler {
public:
    static int Handler(CFileDirInfo, int, void* user) {
        auto* self = static_cast<CSlowHandler*>(user);
        self->m_bEntered = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        self->m_nCalls += 1;  // ASan sees this if the object has gone
        self->m_bReturned = true;
        return 0;
    }
    std::atomic<bool> m_bEntered{false};
    std::atomic<bool> m_bReturned{false};
    std::atomic<int> m_nCalls{0};
};

// No lock is held while the handler runs, so Stop gives up after its 2,000 ms; destruction then
// waits for the call under way, and no call begins after it.
TEST(DirWatcherLockTest, DestructionWaitsForAHandlerCallUnderWay) {
    CTempDir dir;
    auto handler = std::make_unique<CSlowHandler>();
    auto watcher = std::make_unique<CDirWatcher>();
    watcher->m_pfnCallback = CSlowHandler::Handler;
    watcher->m_pUserData = handler.get();
    watcher->SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher->Start());
    WaitUntilArmed(*watcher, 0);
    const std::shared_ptr<CThreadHandle> worker = watcher->m_pThread->m_hThread;
    WriteFile(dir / "first.txt");
    ASSERT_TRUE(WaitUntil([&] { return handler->m_bEntered.load(); }));
    const auto stopping = std::chrono::steady_clock::now();
    watcher->Stop();  // gives up: the worker is inside the handler
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, milliseconds(2600));
    ASSERT_FALSE(watcher->HasWorkerEnded());
    ASSERT_FALSE(handler->m_bReturned.load());

    watcher.reset();
    EXPECT_TRUE(handler->m_bReturned.load()) << "the watcher went while its handler ran";
    handler.reset();
    WriteFile(dir / "second.txt");
    EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
}

// A watcher whose own OnChange is slow: its destructor lets go of the worker before its members
// go, so the call under way finishes on a whole object.
class CSlowWatcher : public CDirWatcher {
public:
    explicit CSlowWatcher(std::atomic<bool>* returned) : m_pReturned(returned) {}
    ~CSlowWatcher() override { StopAndRelease(); }
    int OnChange(CFileDirInfo info, int) override {
        m_bEntered = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        m_reports.push_back(std::string(info.GetFilePath().View()));  // a member of its own
        *m_pReturned = true;
        return 0;
    }
    std::atomic<bool> m_bEntered{false};

private:
    std::atomic<bool>* m_pReturned;
    std::vector<std::string> m_reports;
};

TEST(DirWatcherLockTest, DestructionWaitsForASubclassOnChangeUnderWay) {
    CTempDir dir;
    std::atomic<bool> returned{false};
    auto watcher = std::make_unique<CSlowWatcher>(&returned);
    watcher->SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher->Start());
    WaitUntilArmed(*watcher, 0);
    const std::shared_ptr<CThreadHandle> worker = watcher->m_pThread->m_hThread;
    WriteFile(dir / "first.txt");
    ASSERT_TRUE(WaitUntil([&] { return watcher->m_bEntered.load(); }));
    watcher.reset();
    EXPECT_TRUE(returned.load()) << "the watcher went while its OnChange ran";
    EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
}

long long ReadProcNumber(const char* path) {
    long long value = -1;
    if (FILE* file = std::fopen(path, "re")) {
        if (std::fscanf(file, "%lld", &value) != 1) {
            value = -1;
        }
        std::fclose(file);
    }
    return value;
}

// Chains far deeper than any stack would hold recursion for, and one of the longest names Linux
// allows whose paths run to a megabyte (a snapshot that wrote out every folder's path would hold
// gigabytes of them), are scanned and watched: a file made at the bottom is reported with its
// full path.
struct CChain {
    int depth;
    std::size_t nameLength;
};

class ChainIsWatchedTest : public ::testing::TestWithParam<CChain> {};

TEST_P(ChainIsWatchedTest, AFileAtTheBottomIsReported) {
    const int depth = GetParam().depth;
    long long limit = ReadProcNumber("/proc/sys/fs/inotify/max_user_watches");
    const long long nsLimit = ReadProcNumber("/proc/sys/user/max_inotify_watches");
    if (nsLimit >= 0 && (limit < 0 || nsLimit < limit)) {
        limit = nsLimit;
    }
    if (limit < depth + 100) {
        GTEST_SKIP() << "the limit on inotify watches (" << limit << ") is below " << depth + 100
                     << ": raise fs.inotify.max_user_watches";
    }
    CTempDir dir;
    // Built by descriptor, each level relative to the last, so that the path's length is no
    // limit.
    int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string deepest = dir.Path();
    for (int level = 0; level < depth; ++level) {
        std::string name = std::to_string(level);
        name.resize(std::max(GetParam().nameLength, name.size()), char('a' + level % 26));
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << level;
        const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(child, 0) << level;
        fd = child;
        deepest += "/" + name;
    }

    CBoxCapture boxes;
    CRecorder recorder;
    CDirWatcher watcher;
    recorder.Install(watcher, 1);  // one report is all: no third scan of the chain after it
    watcher.SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher.Start());
    const bool armed = WaitUntil([&] { return watcher.GetWaitCount() > 0 || boxes.Count() != 0; },
                                 milliseconds(240000));
    if (!armed || boxes.Count() != 0) {
        close(fd);
        FAIL() << "the watch did not arm: " << (boxes.Count() != 0 ? boxes.Boxes()[0].text : "");
    }
    const int file = openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    close(file);
    close(fd);
    const bool reported = recorder.WaitForCount(1, milliseconds(240000));
    EXPECT_EQ(boxes.Count(), 0u);
    ASSERT_TRUE(reported) << "nothing reported for a file at the bottom";
    EXPECT_EQ(recorder.Reports()[0], (CReport{DIR_CHANGE_CREATED, deepest + "/leaf.txt"}));
    EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainIsWatchedTest,
                         ::testing::Values(CChain{20000, 1}, CChain{4000, 255}),
                         [](const ::testing::TestParamInfo<CChain>& info) {
                             return std::to_string(info.param.depth) + "LevelsOf" +
                                    std::to_string(info.param.nameLength) + "ByteNames";
                         });

// n times a character of three UTF-8 bytes and one UTF-16 unit (U+4E00): NTFS allows 255 units
// in a name, so up to 765 bytes, which no find record's cFileName holds.
std::string Cjk(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "\xe4\xb8\x80";
    }
    return text;
}

// Names of 256 to 765 bytes on an NTFS image (ntfs-3g, in a mount namespace of the test's own):
// the scan lists them whole, as a plain readdir does, the find record holds what fits, and a
// watch reports one made at the bottom with its whole path.
TEST(WatchLoopTest, NtfsNamesLongerThanAFindRecordHolds) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting an NTFS image takes root (ntfs-3g through FUSE)";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/fuse here";
    }
    if (std::system("command -v ntfs-3g >/dev/null 2>&1 && command -v mkntfs >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "ntfs-3g is not installed (apt-get install ntfs-3g)";
    }
    CTempDir dir;
    const std::string image = dir / "ntfs.img";
    const std::string root = dir / "mnt";
    MakeDir(root);
    if (std::system(("truncate -s 16M '" + image + "' && mkntfs -F -Q -q '" + image +
                     "' >/dev/null 2>&1")
                        .c_str()) != 0) {
        GTEST_SKIP() << "mkntfs could not make an image";
    }
    const std::string folderName = Cjk(255);        // 765 bytes
    const std::string fileNames[] = {"a" + Cjk(85),  // 256 bytes
                                     Cjk(100),       // 300 bytes
                                     Cjk(254) + "z"};
    const int status = InOwnMountNamespace([&] {
        if (std::system(("ntfs-3g '" + image + "' '" + root + "' 2>/dev/null").c_str()) != 0) {
            return 77;
        }
        const std::string folder = root + "/" + folderName;
        int result = [&] {
            CHILD_CHECK(1, mkdir(folder.c_str(), 0755) == 0);
            for (const std::string& name : fileNames) {
                WriteFile(folder + "/" + name);
            }
            // The plain walk: what readdir gives, against the records.
            std::vector<std::string> listed = ListNames(folder);
            listed.erase(std::remove_if(listed.begin(), listed.end(),
                                        [](const std::string& n) { return n == "." || n == ".."; }),
                         listed.end());
            std::sort(listed.begin(), listed.end());
            CSnapshot snap;
            CHILD_CHECK(2, ScanDirectory(root.c_str(), &snap.list) == 1 + 3);
            std::vector<std::string> scanned;
            for (const CFileDirInfo* info : snap.list) {
                if (info->GetRoot() == folder.c_str()) {
                    scanned.emplace_back(info->GetFileName().View());
                } else {
                    CHILD_CHECK(3, info->GetFileName() == folderName.c_str());
                    CHILD_CHECK(4, info->GetFilePath() == folder.c_str());
                    WIN32_FIND_DATAA data;
                    info->GetFindData(&data);
                    CHILD_CHECK(5, folderName.compare(0, MAX_PATH - 1, data.cFileName) == 0);
                }
            }
            std::sort(scanned.begin(), scanned.end());
            CHILD_CHECK(6, scanned == listed && scanned.size() == 3);

            CRecorder recorder;
            CDirWatcher watcher;
            recorder.Install(watcher);
            watcher.SetDirectory(root.c_str());
            CHILD_CHECK(7, watcher.Start());
            CHILD_CHECK(8, WaitsAgain(watcher, 0));
            const std::string made = folder + "/" + Cjk(255);
            WriteFile(made);
            CHILD_CHECK(9, HasReport(recorder, CReport{DIR_CHANGE_CREATED, made}));
            return 0;
        }();
        if (std::system(("umount '" + root + "'").c_str()) != 0 && result == 0) {
            result = 10;
        }
        return result;
    });
    if (status == 77) {
        GTEST_SKIP() << "the NTFS image could not be mounted here (no mount namespace or FUSE)";
    }
    EXPECT_EQ(status, 0);
}

// A folder mounted through FUSE, changed underneath: the system signals nothing, so only polling
// sees it; with polling off nothing is reported. Polling comes on by itself for a FUSE mount,
// whether it is the root or a folder inside the tree.
TEST(WatchLoopTest, FuseFoldersArePolled) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "bindfs is not installed (apt-get install bindfs)";
    }
    CTempDir dir;
    MakeDir(dir / "under");
    MakeDir(dir / "root");
    MakeDir(dir / "root/share");
    const std::string under = dir / "under";
    const std::string root = dir / "root";
    const int status = InOwnMountNamespace([&] {
        const std::string share = root + "/share";
        if (std::system(("bindfs '" + under + "' '" + share + "' 2>/dev/null").c_str()) != 0) {
            return 77;
        }
        struct Case {
            std::string watched;
            DWORD pollMs;
        };
        int check = 0;
        int result = 0;
        for (const Case& c : {Case{root, 0}, Case{root, 1000}, Case{share, 1000}}) {
            CRecorder recorder;
            CDirWatcher watcher;
            recorder.Install(watcher);
            watcher.m_dwPollMs = c.pollMs;
            watcher.SetDirectory(c.watched.c_str());
            if (!watcher.Start() || !WaitsAgain(watcher, 0)) {
                result = ++check;
                break;
            }
            // Made as the worker begins to wait, well before the poll is due: a change made
            // between the two scans of a pass would be in both.
            const std::string name = "f" + std::to_string(++check);
            WriteFile(under + "/" + name);
            const CReport created{DIR_CHANGE_CREATED, share + "/" + name};
            const bool seen = c.pollMs != 0 ? HasReport(recorder, created)
                                            : WaitUntil([&] { return !recorder.Reports().empty(); },
                                                        milliseconds(1500));
            if (seen != (c.pollMs != 0)) {
                std::fprintf(stderr, "case %d: %s\n", check, seen ? "reported" : "not reported");
                result = check;
                break;
            }
        }
        std::system(("fusermount -u '" + share + "'").c_str());
        return result;
    });
    if (status == 77) {
        GTEST_SKIP()
            << "FUSE is not available here (no mount namespace, /dev/fuse or bindfs mount)";
    }
    EXPECT_EQ(status, 0);
}

// Every change of every pass, for the every-change mode.
class CChangesRecorder {
public:
    static int Handler(const std::vector<CFileDirChange>& changes, void* user) {
        auto* self = static_cast<CChangesRecorder*>(user);
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_changes.insert(self->m_changes.end(), changes.begin(), changes.end());
            self->m_nPasses += 1;
            hook = std::exchange(self->m_hook, nullptr);
        }
        if (hook) {
            hook();
        }
        return 0;
    }
    void Install(CDirWatcher& watcher) {
        watcher.m_pfnChangesCallback = Handler;
        watcher.m_pUserData = this;
    }
    // Runs once, on the worker's thread, inside the next handler call.
    void SetHook(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hook = std::move(hook);
    }
    std::vector<CFileDirChange> Changes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changes;
    }

private:
    std::mutex m_lock;
    std::vector<CFileDirChange> m_changes;
    std::function<void()> m_hook;
    int m_nPasses = 0;
};

// The tree as a snapshot shows it, path by path, and the reports applied to it. Applying one
// that does not fit (a creation of what is there, a deletion or change of what is not, a change
// that changes nothing) is a report lost or doubled.
class CReplay {
public:
    explicit CReplay(const CFileDirInfoList& snapshot) {
        for (CFileDirInfo* element : snapshot) {
            const auto* info = static_cast<const CFileDirInfo*>(element);
            m_state.insert_or_assign(std::string(info->GetFilePath()), *info);
        }
    }
    // Empty when it fits, otherwise what went wrong.
    std::string Apply(const CFileDirChange& change) {
        const std::string path(change.info.GetFilePath());
        const auto found = m_state.find(path);
        switch (change.kind) {
            case DIR_CHANGE_DELETED:
                if (found == m_state.end()) {
                    return "deleted what was not there: " + path;
                }
                m_state.erase(found);
                return "";
            case DIR_CHANGE_CREATED:
                if (found != m_state.end()) {
                    return "created what was there: " + path;
                }
                m_state.emplace(path, change.info);
                return "";
            case DIR_CHANGE_CHANGED:
                if (found == m_state.end() || found->second.IsSame(change.info)) {
                    return "changed what was not there or not changed: " + path;
                }
                found->second = change.info;
                return "";
            default:
                return "unknown kind " + std::to_string(change.kind);
        }
    }
    // Empty when the state is exactly what snapshot holds, otherwise the first difference.
    std::string Differs(const CFileDirInfoList& snapshot) const {
        std::size_t count = 0;
        for (CFileDirInfo* element : snapshot) {
            const auto* info = static_cast<const CFileDirInfo*>(element);
            const std::string path(info->GetFilePath());
            const auto found = m_state.find(path);
            if (found == m_state.end()) {
                return "missing " + path;
            }
            if (!found->second.IsSame(*info)) {
                return "stale " + path;
            }
            ++count;
        }
        return count == m_state.size() ? "" : "left over entries";
    }

private:
    std::map<std::string, CFileDirInfo> m_state;
};

TEST(WatchLoopEveryChangeTest, AFolderRemovedWithItsContentsIsReportedWhole) {
    CTempDir dir;
    MakeDir(dir / "repo");
    MakeDir(dir / "repo/ui");
    WriteFile(dir / "repo/ui/status.cpp");
    WriteFile(dir / "repo/README");
    CChangesRecorder recorder;
    CDirWatcher watcher;
    recorder.Install(watcher);
    watcher.SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);

    RemoveTree(dir / "repo");
    const std::vector<std::string> expected = {"1 " + dir / "repo", "1 " + dir / "repo/ui",
                                               "1 " + dir / "repo/ui/status.cpp",
                                               "1 " + dir / "repo/README"};
    auto reported = [&] {
        std::vector<std::string> lines;
        for (const CFileDirChange& change : recorder.Changes()) {
            lines.push_back(std::to_string(change.kind) + " " +
                            std::string(change.info.GetFilePath()));
        }
        return lines;
    };
    // A pass may catch the removal half done and see a folder changed first; every entry is
    // reported deleted once.
    auto deletions = [&] {
        std::vector<std::string> lines = reported();
        std::erase_if(lines, [](const std::string& line) { return line.rfind("3 ", 0) == 0; });
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_TRUE(WaitUntil([&] { return deletions().size() >= expected.size(); }));
    EXPECT_EQ(deletions(), sorted);
}

// How a watcher looks: the dialog's full looks, or re-lists of what the system names with the
// default settle time or none.
struct CLookMode {
    const char* name;
    BOOL relist;
    int settleMs;
};
class WatchLoopReplayTest : public ::testing::TestWithParam<CLookMode> {};

// Churn for 30 s, with a forced queue overflow in the middle: the reports, replayed on the first
// snapshot, give the last one exactly, nothing lost and nothing doubled.
TEST_P(WatchLoopReplayTest, ReplayingTheReportsGivesTheLastSnapshot) {
    CTempDir dir;
    const std::string root = dir.Path();
    // burst/ is there, and so watched, from the start: the burst's events all queue.
    for (const char* folder : {"a", "a/b", "c", "burst"}) {
        MakeDir(dir / folder);
    }
    WriteFile(dir / "a/one.txt", "1");
    CSnapshot first;
    ScanDirectory(root.c_str(), &first.list);

    CChangesRecorder recorder;
    CDirWatcher watcher;
    recorder.Install(watcher);
    watcher.SetDirectory(root.c_str());
    watcher.m_bRelist = GetParam().relist;
    watcher.m_nSettleMs = GetParam().settleMs;
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);

    long queued = 16384;
    if (FILE* file = std::fopen("/proc/sys/fs/inotify/max_queued_events", "re")) {
        if (std::fscanf(file, "%ld", &queued) != 1) {
            queued = 16384;
        }
        std::fclose(file);
    }
    std::atomic<bool> burstDone{queued > 200000};  // too long a queue to overflow here
    std::mt19937 random(7);
    const char* folders[] = {"", "a/", "a/b/", "c/", "d/", "d/e/"};
    const auto start = std::chrono::steady_clock::now();
    const auto churnFor = std::chrono::seconds(30);
    bool burstAsked = false;
    while (std::chrono::steady_clock::now() - start < churnFor) {
        if (!burstAsked && std::chrono::steady_clock::now() - start > churnFor / 3) {
            // Made on the worker's own thread inside the handler, while nobody reads the queue,
            // in a folder watched since the start: three events a file (created, modified,
            // closed), more than the queue holds.
            burstAsked = true;
            recorder.SetHook([&root, queued, &burstDone] {
                if (!burstDone) {
                    for (long i = 0; i < queued / 2 + 10; ++i) {
                        WriteFile(root + "/burst/f" + std::to_string(i), "x");
                    }
                    burstDone = true;
                }
            });
        }
        const std::string folder = root + "/" + folders[random() % 6];
        const std::string name = folder + "n" + std::to_string(random() % 12);
        switch (random() % 8) {
            case 7: {                     // cp -r of a folder, wherever it is, into another
                std::error_code ignored;  // it may go while it is copied
                std::filesystem::copy(
                    name, root + "/" + folders[random() % 6] + "p" + std::to_string(random() % 4),
                    std::filesystem::copy_options::recursive, ignored);
                break;
            }
            case 0:
            case 1:
                if (FILE* file =
                        std::fopen((name + ".txt").c_str(), "we")) {  // its folder may be gone
                    std::fputs(std::string(random() % 5, 'x').c_str(), file);
                    std::fclose(file);
                }
                break;
            case 2:
                unlink((name + ".txt").c_str());
                break;
            case 3:
                rename((name + ".txt").c_str(), (root + "/" + folders[random() % 6] + "m" +
                                                 std::to_string(random() % 12) + ".txt")
                                                    .c_str());
                break;
            case 4:
                mkdir(folder.c_str(), 0755);
                mkdir(name.c_str(), 0755);
                break;
            case 5:
                if (random() % 4 == 0) {
                    RemoveTree(name);
                }
                break;
            default:
                rename(name.c_str(),
                       (root + "/" + folders[random() % 6] + "r" + std::to_string(random() % 4))
                           .c_str());
        }
        // Paced, so that passes see anything from one change to many.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    EXPECT_TRUE(burstDone.load()) << "the queue was never overflowed";

    // Once the tree is still, the watch catches up; the replay must then match a fresh snapshot.
    std::string differs;
    const bool caughtUp = WaitUntil(
        [&] {
            CReplay replay(first.list);
            for (const CFileDirChange& change : recorder.Changes()) {
                const std::string wrong = replay.Apply(change);
                if (!wrong.empty()) {
                    differs = wrong;
                    return true;  // nothing will mend that
                }
            }
            CSnapshot last;
            ScanDirectory(root.c_str(), &last.list);
            differs = replay.Differs(last.list);
            return differs.empty();
        },
        milliseconds(20000));
    EXPECT_TRUE(caughtUp && differs.empty()) << differs;
    EXPECT_GT(recorder.Changes().size(), 100u);
    if (queued <= 200000) {
        EXPECT_GT(watcher.GetOverflowCount(), 0u) << "no overflow was read";
    }
    if (GetParam().relist) {
        // Most looks re-listed; the first one and the overflow's were full ones.
        EXPECT_GT(watcher.GetRelistCount(), 2 * watcher.GetFullLookCount());
        EXPECT_GE(watcher.GetFullLookCount(), queued <= 200000 ? 2u : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, WatchLoopReplayTest,
                         ::testing::Values(CLookMode{"Full", FALSE, -1},
                                           CLookMode{"Relist", TRUE, 258},
                                           CLookMode{"RelistSettle0", TRUE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Verify looks: one that finds only what was signalled counts nothing; a write through a shared
// mapping, which signals nothing, is reported by the next one and counted.
TEST(WatchLoopEveryChangeTest, VerifyLooksCountWhatNoSignalToldOf) {
    CTempDir dir;
    const std::string file = dir / "mapped";
    WriteFile(file, std::string(4096, '-'));
    CChangesRecorder recorder;
    CDirWatcher watcher;
    recorder.Install(watcher);
    watcher.SetDirectory(dir.Path().c_str());
    watcher.m_bRelist = TRUE;
    watcher.m_nSettleMs = 0;
    watcher.m_dwVerifyMs = 200;
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);
    auto reported = [&](const std::string& path) {
        for (const CFileDirChange& change : recorder.Changes()) {
            if (std::string(change.info.GetFilePath()) == path) {
                return true;
            }
        }
        return false;
    };
    WriteFile(dir / "told", "x");
    ASSERT_TRUE(WaitUntil([&] { return reported(dir / "told"); }));
    const unsigned looks = watcher.GetFullLookCount();
    ASSERT_TRUE(WaitUntil([&] { return watcher.GetFullLookCount() >= looks + 2; }));
    EXPECT_EQ(watcher.GetMissedChangeCount(), 0u);
    EXPECT_GT(watcher.GetRelistCount(), 0u);

    const int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat before {};
    fstat(fd, &before);
    void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const bool timeMoved = WaitUntil([&] {  // a time the snapshot can tell from the one before
        static_cast<char*>(mapped)[0] = char('a' + std::rand() % 26);
        msync(mapped, 4096, MS_SYNC);
        struct stat after {};
        fstat(fd, &after);
        return after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
               after.st_mtim.tv_sec != before.st_mtim.tv_sec;
    });
    // Closed only once the answer is in: closing a file opened for writing signals.
    const bool found = timeMoved && WaitUntil([&] { return watcher.GetMissedChangeCount() > 0; });
    munmap(mapped, 4096);
    close(fd);
    if (!timeMoved) {
        GTEST_SKIP() << "this file system does not update the time of a mapped file";
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(reported(file));
}

// The notices a worker gave, as "kind path"; one sink for the process (tests here run one watcher
// at a time), since the user pointer belongs to the change handler.
class CNotices {
public:
    CNotices() { s_pCurrent = this; }
    ~CNotices() { s_pCurrent = nullptr; }
    CNotices(const CNotices&) = delete;
    CNotices& operator=(const CNotices&) = delete;
    static void Handler(const CDirNotice& notice, void*) {
        std::lock_guard<std::mutex> guard(s_pCurrent->m_lock);
        s_pCurrent->m_lines.push_back(std::to_string(notice.kind) + " " +
                                      std::string(notice.path.View()));
        s_pCurrent->m_texts.push_back(std::string(notice.text.View()));
    }
    void Install(CDirWatcher& watcher) { watcher.m_pfnNoticeCallback = Handler; }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_texts;
    }

private:
    static inline CNotices* s_pCurrent = nullptr;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_texts;
};

// A folder that cannot be read (no permission at all, or no search permission) is not emptied:
// nothing below it is reported deleted, nor created again once it can be read; the owner is told
// once each way. Its own record changed (its mode), and that is reported.
TEST(WatchLoopTest, FolderThatCannotBeReadIsNotReportedEmptied) {
    for (const bool every : {false, true}) {
        for (const mode_t mode : {mode_t(0), mode_t(0444)}) {
            SCOPED_TRACE(std::string(every ? "every change, " : "first change, ") + "mode " +
                         std::to_string(mode));
            CTempDir dir;
            const std::string root = dir / "root";
            MakeDir(root);
            MakeDir(root + "/sub");
            MakeDir(root + "/sub/deep");
            WriteFile(root + "/sub/a.txt");
            WriteFile(root + "/sub/deep/b.txt");
            const int status = AsUnprivilegedOwner(dir.Path(), [&root, every, mode] {
                CRecorder recorder;
                CChangesRecorder changes;
                CNotices notices;
                CDirWatcher watcher;
                recorder.Install(watcher);
                if (every) {
                    changes.Install(watcher);
                }
                notices.Install(watcher);
                watcher.SetDirectory(root.c_str());
                CHILD_CHECK(1, watcher.Start());
                CHILD_CHECK(2, WaitsAgain(watcher, 0));
                auto reported = [&] {
                    std::vector<std::string> lines;
                    if (every) {
                        for (const CFileDirChange& change : changes.Changes()) {
                            lines.push_back(std::to_string(change.kind) + " " +
                                            std::string(change.info.GetFilePath()));
                        }
                    } else {
                        for (const CReport& report : recorder.Reports()) {
                            lines.push_back(std::to_string(report.kind) + " " + report.path);
                        }
                    }
                    return lines;
                };
                auto hasLine = [](const std::vector<std::string>& lines, const std::string& line) {
                    return std::find(lines.begin(), lines.end(), line) != lines.end();
                };
                const unsigned armed = watcher.GetWaitCount();
                CHILD_CHECK(3, chmod((root + "/sub").c_str(), mode) == 0);
                CHILD_CHECK(
                    4, WaitUntil([&] { return hasLine(notices.Lines(), "1 " + root + "/sub"); }));
                CHILD_CHECK(
                    5, notices.Texts()[0] == root +
                                                 "/sub: cannot be read (Permission denied); "
                                                 "what it held is kept as last seen until it can");
                // Past the pass that saw the chmod, so that the next change is compared with a
                // snapshot in which sub is already unreadable.
                CHILD_CHECK(6, WaitsAgain(watcher, armed));
                const unsigned waits = watcher.GetWaitCount();
                WriteFile(root + "/while-locked.txt");
                CHILD_CHECK(7, WaitUntil([&] {
                                return hasLine(reported(), "2 " + root + "/while-locked.txt");
                            }));
                CHILD_CHECK(7, WaitsAgain(watcher, waits));
                const unsigned locked = watcher.GetWaitCount();
                CHILD_CHECK(8, chmod((root + "/sub").c_str(), 0755) == 0);
                CHILD_CHECK(
                    9, WaitUntil([&] { return hasLine(notices.Lines(), "2 " + root + "/sub"); }));
                CHILD_CHECK(9, WaitsAgain(watcher, locked));
                WriteFile(root + "/after.txt");
                CHILD_CHECK(
                    10, WaitUntil([&] { return hasLine(reported(), "2 " + root + "/after.txt"); }));
                for (const std::string& line : reported()) {
                    std::fprintf(stderr, "reported: %s\n", line.c_str());
                    CHILD_CHECK(11, line.find(root + "/sub/") == std::string::npos);
                }
                CHILD_CHECK(12, notices.Lines().size() == 2);
                return 0;
            });
            if (status == 77) {
                GTEST_SKIP() << "no unprivileged user to run as";
            }
            EXPECT_EQ(status, 0);
        }
    }
}

// Stop while the first scan of a big tree is under way: the scan gives up within a folder or so
// on each thread instead of opening the rest.
TEST(WatchLoopTest, StopDuringAScanEndsItThere) {
    CTempDir dir;
    constexpr unsigned kFolders = 1 + 100 * 201;
    for (int i = 0; i < 100; ++i) {
        const std::string outer = dir / ("d" + std::to_string(i));
        MakeDir(outer);
        for (int j = 0; j < 200; ++j) {
            MakeDir(outer + "/e" + std::to_string(j));
        }
    }
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        CDirWatcher watcher;
        CRecorder recorder;
        recorder.Install(watcher);
        watcher.SetDirectory(dir.Path().c_str());
        ASSERT_TRUE(watcher.Start());
        unsigned opened = 0;
        while ((opened = watcher.GetOpenedFolderCount()) == 0 && !watcher.HasWorkerEnded()) {
            std::this_thread::yield();
        }
        caught = opened > 0 && opened < kFolders / 2;
        watcher.Stop();
        EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
        if (caught) {
            EXPECT_LT(watcher.GetOpenedFolderCount(), kFolders) << "the scan was not given up";
        }
    }
    if (!caught) {
        GTEST_SKIP() << "every scan was half done before Stop came: the tree is too small here";
    }
}

// chmod and chown change an entry as much as a write does.
TEST(WatchLoopTest, PermissionAndOwnerChangesAreChanges) {
    CTempDir dir;
    const std::string f = dir / "f.txt";
    WriteFile(f);
    chmod(f.c_str(), 0644);
    CRecorder recorder;
    CDirWatcher watcher;
    recorder.Install(watcher);
    watcher.SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher.Start());
    WaitUntilArmed(watcher, 0);
    std::size_t expected = 0;
    auto changedAgain = [&](const char* what, const std::function<int()>& change) {
        SCOPED_TRACE(what);
        const unsigned waits = watcher.GetWaitCount();
        ASSERT_EQ(change(), 0);
        ++expected;
        ASSERT_TRUE(recorder.WaitForCount(expected));
        EXPECT_EQ(recorder.Reports().back(), (CReport{DIR_CHANGE_CHANGED, f}));
        WaitUntilArmed(watcher, waits);
    };
    changedAgain("owner's read and write only", [&] { return chmod(f.c_str(), 0600); });
    changedAgain("made executable", [&] { return chmod(f.c_str(), 0700); });
    if (geteuid() == 0) {
        changedAgain("another owner", [&] { return chown(f.c_str(), 65534, 65534); });
    }
    EXPECT_EQ(recorder.Reports().size(), expected);
}

#endif  // _WIN32

}  // namespace
