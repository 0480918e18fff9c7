// The worker's life when its handler throws: whatever is thrown, the worker says so, ends, and
// leaves its watcher ready to be stopped and started again.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/support/box_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "watcher/dir_watcher.h"

namespace {

using kelvane::test::CBoxCapture;
using kelvane::test::CTempDir;
using kelvane::test::WaitUntil;
using kelvane::test::WriteFile;

struct CNotAnException {};

std::atomic<int> g_nReports{0};

int ThrowAnything(CFileDirInfo, int, void*) {
    g_nReports.fetch_add(1);
    throw CNotAnException{};
}

int CountChange(CFileDirInfo, int, void*) {
    g_nReports.fetch_add(1);
    return 0;
}

TEST(WorkerLifetimeTest, AHandlerThrowingANonStandardExceptionEndsTheWorkerWithABox) {
    CTempDir dir;
    CBoxCapture boxes;
    CDirWatcher watcher;
    watcher.m_pfnCallback = ThrowAnything;
    watcher.SetDirectory(dir.Path().c_str());
    g_nReports = 0;
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() >= 1; }));
    WriteFile(dir / "a.txt");
    ASSERT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
    EXPECT_EQ(g_nReports.load(), 1);
    ASSERT_EQ(boxes.Count(), std::size_t(1));
    EXPECT_EQ(boxes.Boxes()[0].text, "The watch has stopped on an unexpected error.");
    EXPECT_EQ(boxes.Boxes()[0].type, MB_ICONERROR);

    // Worker ended, as after any error: Stop, and the watcher watches again.
    watcher.Stop();
    watcher.m_pfnCallback = CountChange;
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() >= 1; }));
    WriteFile(dir / "b.txt");
    EXPECT_TRUE(WaitUntil([&] { return g_nReports.load() == 2; }));
    watcher.Stop();
}

}  // namespace
