/*
 * Checks the conversion of POSIX times to FILETIME, first directly with values at and beyond the
 * limits, then through a directory scan of a real file. The scan runs in a child process with its
 * own tmpfs mount, so that a far-future time can be stored without touching the parent's mounts.
 * The child reports through its exit status, where 77 means the machine cannot provide the setup
 * and the test is skipped.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/posix/file_time.h"
#include "snapshot/snapshot.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::posix::ToFileTime;

std::uint64_t Ticks(const FILETIME& time) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 bits is
    // undefined.
    return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

constexpr std::uint64_t kMax = 0x7FFFFFFFFFFFFFFFULL;
// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01, where POSIX time starts.
constexpr long long kEpoch = 11644473600LL;

TEST(FileTimeTest, ConvertsAndClampsToTheRange) {
    struct Case {
        long long seconds;
        long nanoseconds;
        std::uint64_t ticks;
    };
    // A tick is 100 ns and the remainder is dropped: 123456789 ns gives 1234567 ticks. In the last
    // case 999999999 ns gives 9999999 ticks, one short of the next whole second.
    const Case cases[] = {
        {0, 0, std::uint64_t(kEpoch) * 10000000ULL},
        {1000000000, 123456789, (1000000000ULL + kEpoch) * 10000000ULL + 1234567},
        {-kEpoch, 0, 0},              // 1601-01-01, the first tick
        {-kEpoch - 1, 999999999, 0},  // before it
        {LLONG_MIN, 0, 0},
        {99999999999999LL, 0, kMax},  // what tmpfs lets touch set
        {LLONG_MAX, 999999999, kMax},
        // The last whole second before the end of the range still converts exactly.
        {(long long)(kMax / 10000000ULL) - kEpoch - 1, 999999999,
         (kMax / 10000000ULL) * 10000000ULL - 1},
    };
    for (const Case& c : cases) {
        struct timespec time {};
        time.tv_sec = time_t(c.seconds);
        time.tv_nsec = c.nanoseconds;
        EXPECT_EQ(Ticks(ToFileTime(time)), c.ticks) << c.seconds;
    }
}

// A far-future time on a file system that keeps it (tmpfs, in a mount namespace of its own)
// comes out of a scan clamped.
TEST(FileTimeTest, ScanOfAFarFutureFile) {
    kelvane::test::CTempDir dir;
    const std::string root = dir.Path();
    const int status = kelvane::test::RunInChild(
        [&root] {
            // Without the privilege for a mount namespace alone, a new user namespace supplies it.
            if (unshare(CLONE_NEWNS) != 0 && (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)) {
                return false;
            }
            // Mounts are made private first, so that the tmpfs does not propagate back to the
            // parent's namespace.
            return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("none", root.c_str(), "tmpfs", 0, nullptr) == 0;
        },
        [&root] {
            const std::string path = root + "/future.txt";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                return 10;
            }
            close(fd);
            const struct timespec times[2] = {{99999999999999LL, 0}, {99999999999999LL, 0}};
            struct stat info;
            // The time is read back because a file system may store a different one, and then the
            // scan would prove nothing about clamping.
            if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 ||
                stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec != 99999999999999LL) {
                return 77;
            }
            CSnapshot snap;
            if (ScanDirectory(root.c_str(), &snap.list) != 1) {
                return 11;
            }
            FILETIME written;
            static_cast<CFileDirInfo*>(*snap.list.begin())->GetLastWriteTime(&written);
            return Ticks(written) == kMax ? 0 : 12;
        });
    if (status == 77) {
        GTEST_SKIP() << "no tmpfs in a private mount namespace here";
    }
    EXPECT_EQ(status, 0);
}

}  // namespace
