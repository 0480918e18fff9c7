// The watch loop when memory runs out on the worker: allocations in this test program can be made
// to fail on threads other than the test's own, which is how the worker meets a bad_alloc halfway
// through a pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "tests/support/box_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "watcher/dir_watcher.h"

namespace {

// How many of the next allocations made off the test's thread fail.
std::atomic<int> g_nFailures{0};
// How many allocations on the test's own thread still succeed before one fails; -1: none fails.
std::atomic<int> g_nTestThreadSuccesses{-1};
// The thread the tests run on, set before any test runs.
const std::thread::id g_testThread = std::this_thread::get_id();

void* Allocate(std::size_t size) {
    if (std::this_thread::get_id() == g_testThread) {
        const int successes = g_nTestThreadSuccesses.load(std::memory_order_relaxed);
        if (successes == 0) {
            g_nTestThreadSuccesses = -1;
            throw std::bad_alloc();
        }
        if (successes > 0) {
            g_nTestThreadSuccesses = successes - 1;
        }
    } else if (g_nFailures.load(std::memory_order_relaxed) > 0 && g_nFailures.fetch_sub(1) > 0) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

using kelvane::test::CBoxCapture;
using kelvane::test::CTempDir;
using kelvane::test::WaitUntil;
using kelvane::test::WriteFile;

int IgnoreChange(CFileDirInfo, int, void*) {
    return 0;
}

// The worker says so and ends; both snapshots are released on the way (the leak checker of the
// sanitizer builds would see them otherwise).
TEST(WatchLoopOutOfMemoryTest, BadAllocInAPassIsReportedAndEndsTheWorker) {
    CTempDir dir;
    for (int i = 0; i < 50; ++i) {
        WriteFile(dir / ("f" + std::to_string(i)));
    }
    CBoxCapture boxes;
    CDirWatcher watcher;
    watcher.m_pfnCallback = IgnoreChange;
    watcher.SetDirectory(dir.Path().c_str());
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() >= 1; }));

    g_nFailures = 1;
    WriteFile(dir / "wake.txt");
    ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; }));
    EXPECT_EQ(g_nFailures.load(), 0);
    const auto box = boxes.Boxes()[0];
    EXPECT_NE(box.text.find("Out of memory while listing the tree"), std::string::npos) << box.text;
    EXPECT_EQ(box.type, MB_ICONERROR);
    EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
    g_nFailures = 0;
}

// Start fails at each of its allocations in turn: every failure leaves the watcher idle, and the
// next Start watches. A watcher left "running" by a failed Start would refuse to start for good.
TEST(WatchLoopOutOfMemoryTest, StartThatRunsOutOfMemoryLeavesTheWatcherIdle) {
    CTempDir dir;
    CBoxCapture boxes;
    CDirWatcher watcher;
    watcher.m_pfnCallback = IgnoreChange;
    watcher.SetDirectory(dir.Path().c_str());
    int failedStarts = 0;
    for (int successes = 0;; ++successes) {
        ASSERT_LT(successes, 100) << "Start never got through";
        g_nTestThreadSuccesses = successes;
        BOOL started = FALSE;
        try {
            started = watcher.Start();
        } catch (const std::bad_alloc&) {
        }
        const bool failureMet = g_nTestThreadSuccesses.exchange(-1) == -1;
        if (!failureMet) {
            EXPECT_TRUE(started);
            break;
        }
        ++failedStarts;
        EXPECT_FALSE(started) << "allocation " << successes;
        EXPECT_FALSE(watcher.m_bRunning) << "allocation " << successes;
        EXPECT_EQ(watcher.m_pThread, nullptr) << "allocation " << successes;
        ASSERT_TRUE(watcher.Start()) << "allocation " << successes;
        ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() >= 1; }));
        watcher.Stop();
    }
    EXPECT_GT(failedStarts, 0);  // Start allocates, so the hook reached it
    EXPECT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() >= 1; }));
    watcher.Stop();
    EXPECT_EQ(boxes.Count(), std::size_t(0));
}

}  // namespace
