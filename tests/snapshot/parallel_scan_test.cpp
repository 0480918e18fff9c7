// The scan on several threads returns what the one-thread walk returns, record for record.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"
#include "snapshot/file_dir_info_list.h"
#include "tests/support/child.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::test::CSnapshot;
using kelvane::test::CTempDir;
using kelvane::test::MakeDir;
using kelvane::test::WriteFile;

// What one scan gave: the records and the listed folders, the threads that opened folders and the
// parts the scan handed to the pool (which thread then ran them is the scheduler's business).
struct CResult {
    CSnapshot snap;
    CListedFolders folders;
    int count = 0;
    std::size_t threads = 0;
    unsigned long long handOffs = 0;
};

// Scans root with the pool at the given size. With several threads the first folder's callback
// waits (up to a deadline) until a pool thread is idle, so the scan has helpers to hand work to.
void Scan(const std::string& root, int threads, CResult* result) {
    CThreadPool& pool = CThreadPool::Shared();
    pool.SetThreadCount(threads);
    pool.StartThreads();
    std::mutex lock;
    std::set<std::thread::id> seen;
    bool first = true;
    const unsigned long long queued = pool.GetQueuedCount();
    result->count = ScanDirectoryEx(
        root.c_str(), &result->snap.list, &result->folders, [&](const CListedFolder&) {
            bool wait = false;
            {
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(std::this_thread::get_id());
                wait = std::exchange(first, false) && threads > 1;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (wait && !pool.HasIdleThread() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        });
    result->handOffs = pool.GetQueuedCount() - queued;
    result->threads = seen.size();
    pool.SetThreadCount(0);
}

// Record for record: every byte of the find record, the folder text, then the listed folders.
::testing::AssertionResult SameScan(const CResult& expected, const CResult& actual) {
    if (expected.count != actual.count ||
        expected.snap.list.GetCount() != actual.snap.list.GetCount()) {
        return ::testing::AssertionFailure()
               << "counts " << expected.count << " and " << actual.count;
    }
    auto theirs = actual.snap.list.begin();
    int index = 0;
    for (CFileDirInfo* element : expected.snap.list) {
        const auto* a = static_cast<const CFileDirInfo*>(element);
        const auto* b = static_cast<const CFileDirInfo*>(*theirs++);
        WIN32_FIND_DATAA x, y;
        a->GetFindData(&x);
        b->GetFindData(&y);
        if (std::memcmp(&x, &y, sizeof x) != 0 || a->GetFileName() != b->GetFileName() ||
            a->GetRoot() != b->GetRoot() || !(a->GetPosixAttributes() == b->GetPosixAttributes())) {
            return ::testing::AssertionFailure() << "record " << index << ": " << a->GetFilePath()
                                                 << " against " << b->GetFilePath();
        }
        ++index;
    }
    if (expected.folders.size() != actual.folders.size()) {
        return ::testing::AssertionFailure()
               << "folder counts " << expected.folders.size() << " and " << actual.folders.size();
    }
    for (std::size_t i = 0; i < expected.folders.size(); ++i) {
        if (expected.folders[i].path != actual.folders[i].path ||
            expected.folders[i].identity != actual.folders[i].identity) {
            return ::testing::AssertionFailure()
                   << "folder " << i << ": " << expected.folders[i].path.Get().GetString() << " against "
                   << actual.folders[i].path.Get().GetString();
        }
    }
    return ::testing::AssertionSuccess();
}

// Tree shapes, each big enough that the scan shares work.
void Wide(const std::string& root) {
    for (int f = 0; f < 600; ++f) {
        const std::string folder = root + "/w" + std::to_string(f);
        MakeDir(folder);
        for (int i = 0; i < 1 + f % 7; ++i) {
            WriteFile(folder + "/f" + std::to_string(i) + ".txt", std::string(std::size_t(i), 'x'));
        }
    }
}

void Deep(const std::string& root) {
    // A chain with side folders and files at every level.
    std::string path = root;
    for (int level = 0; level < 300; ++level) {
        for (int side = 0; side < 3; ++side) {
            const std::string folder = path + "/side" + std::to_string(side);
            MakeDir(folder);
            WriteFile(folder + "/s.txt");
            WriteFile(folder + "/t.txt", "t");
        }
        WriteFile(path + "/f.txt", "abc");
        path += "/d" + std::to_string(level % 10);
        MakeDir(path);
    }
}

void ManySmall(const std::string& root) {
    std::mt19937 random(7);
    std::vector<std::string> folders{root};
    for (int i = 0; i < 2500; ++i) {
        const std::string parent = folders[random() % folders.size()];
        const std::string folder = parent + "/n" + std::to_string(i);
        MakeDir(folder);
        folders.push_back(folder);
        if (random() % 3 == 0) {
            WriteFile(folder + "/x" + std::to_string(i));
        }
        if (random() % 7 == 0) {
            WriteFile(folder + "/.hidden");
            WriteFile(folder + "/~temp");
        }
    }
}

void OneHugeFolder(const std::string& root) {
    MakeDir(root + "/a");
    WriteFile(root + "/a/before.txt");
    MakeDir(root + "/huge");
    // Sub-folders spread among its files, holding more entries than the scan walks before it
    // shares: in any listing order some are still ahead when sharing starts.
    for (int i = 0; i < 6000; ++i) {
        WriteFile(root + "/huge/e" + std::to_string(i));
        if (i % 94 == 0) {
            const std::string inner = root + "/huge/inner" + std::to_string(i / 94);
            MakeDir(inner);
            for (int j = 0; j < 40; ++j) {
                WriteFile(inner + "/in" + std::to_string(j) + ".txt");
            }
        }
    }
    MakeDir(root + "/z");
    WriteFile(root + "/z/after.txt");
}

void Links(const std::string& root) {
    Wide(root);
    for (int f = 0; f < 600; f += 3) {
        const std::string folder = root + "/w" + std::to_string(f);
        ASSERT_EQ(symlink("..", (folder + "/up").c_str()), 0);  // a loop if followed
        ASSERT_EQ(symlink(root.c_str(), (folder + "/top").c_str()), 0);
        ASSERT_EQ(symlink("/nonexistent", (folder + "/dangling").c_str()), 0);
        ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0644), 0);
    }
}

struct CShape {
    const char* name;
    std::function<void(const std::string&)> make;
};

void PrintTo(const CShape& shape, std::ostream* out) {
    *out << shape.name;
}

class ParallelScanTest : public ::testing::TestWithParam<CShape> {};

TEST_P(ParallelScanTest, SameRecordsInTheSameOrder) {
    CTempDir dir;
    GetParam().make(dir.Path());
    ASSERT_FALSE(HasFatalFailure());

    // Reading a folder may set its access time once (relatime): a first scan settles them.
    CResult settle, one;
    Scan(dir.Path(), 1, &settle);
    Scan(dir.Path(), 1, &one);
    EXPECT_EQ(one.threads, 1u);
    ASSERT_GT(one.count, 2000);
    for (int threads : {2, 4, 16}) {
        SCOPED_TRACE(threads);
        CResult many;
        Scan(dir.Path(), threads, &many);
        EXPECT_TRUE(SameScan(one, many));
        EXPECT_GT(many.handOffs, 0u) << "no work was shared";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParallelScanTest,
                         ::testing::Values(CShape{"Wide", Wide}, CShape{"Deep", Deep},
                                           CShape{"ManySmall", ManySmall},
                                           CShape{"OneHugeFolder", OneHugeFolder},
                                           CShape{"Links", Links}),
                         [](const auto& info) { return std::string(info.param.name); });

// Folders that cannot be read are left out the same way; as an unprivileged user, in a child.
TEST(ParallelScanTest, UnreadableSubFolders) {
    CTempDir dir;
    chmod(dir.Path().c_str(), 0755);
    Wide(dir.Path());
    for (int f = 0; f < 600; f += 5) {
        chmod((dir / ("w" + std::to_string(f))).c_str(), f % 10 == 0 ? 0 : 0311);
    }
    const std::string root = dir.Path();
    // Fork with no pool threads running: a thread sanitizer cannot follow a child that makes
    // threads after a many-threaded fork.
    CThreadPool::Shared().SetThreadCount(1);
    const int status = kelvane::test::RunInChild(
        [] { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); },
        [&root] {
            CResult settle, one, many;
            Scan(root, 1, &settle);
            Scan(root, 1, &one);
            Scan(root, 8, &many);
            // w0 cannot be listed, w5 can be entered but not listed, w1 is open.
            if (one.snap.Find(root + "/w0/f0.txt") != nullptr ||
                one.snap.Find(root + "/w5/f0.txt") != nullptr ||
                one.snap.Find(root + "/w1/f0.txt") == nullptr) {
                return 3;
            }
            return SameScan(one, many) ? (many.handOffs > 0 ? 0 : 2) : 1;
        });
    CThreadPool::Shared().SetThreadCount(0);
    if (status == 77) {
        GTEST_SKIP() << "cannot drop to an unprivileged user";
    }
    EXPECT_EQ(status, 0);
}

// Descriptors run short: every walking thread and every queued part may hold folders open, and
// together they must not lose one a single thread, with the same limit, lists. A chain is deeper
// than the folders a walk keeps open, so each one ends up opened by its whole path too.
TEST(ParallelScanTest, FewDescriptorsManyThreads) {
    CTempDir dir;
    for (int chain = 0; chain < 40; ++chain) {
        std::string path = dir / ("c" + std::to_string(chain));
        for (int level = 0; level < 30; ++level) {
            MakeDir(path);
            for (int side = 0; side < 2; ++side) {
                const std::string folder = path + "/side" + std::to_string(side);
                MakeDir(folder);
                WriteFile(folder + "/s.txt");
                WriteFile(folder + "/t.txt", "t");
            }
            WriteFile(path + "/f.txt", "abc");
            path += "/d";
        }
    }
    const std::string root = dir.Path();
    CThreadPool::Shared().SetThreadCount(1);  // fork with no pool threads running, as above
    const int status = kelvane::test::RunInChild(
        [] {
            const struct rlimit few = {64, 64};
            return setrlimit(RLIMIT_NOFILE, &few) == 0;
        },
        [&root] {
            CResult settle, one;
            Scan(root, 1, &settle);
            Scan(root, 1, &one);
            if (one.count != 40 * 30 * 8) {
                return 3;
            }
            for (int run = 0; run < 5; ++run) {
                CResult many;
                Scan(root, 16, &many);
                if (!SameScan(one, many)) {
                    std::fprintf(stderr, "run %d: %s\n", run, SameScan(one, many).message());
                    return 1;
                }
                if (many.handOffs == 0) {
                    return 2;
                }
            }
            return 0;
        });
    CThreadPool::Shared().SetThreadCount(0);
    if (status == 77) {
        GTEST_SKIP() << "cannot lower the open file limit";
    }
    EXPECT_EQ(status, 0) << "1: records differ, 2: no work was shared, 3: one thread short";
}

}  // namespace
