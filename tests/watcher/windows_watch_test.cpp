// The watch on Windows where the path syntax would get in the way (roots and trees beyond 260
// characters), and where the system fails it: a drive that cannot notify, a listing cut short,
// made so on demand through the table of system calls of the Windows enumerator and notification.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/current_directory.h"
#include "platform/last_error.h"
#include "platform/win32/system_calls.h"
#include "tests/support/box_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/watch_log.h"
#include "watcher/dir_watcher.h"

namespace {

using kelvane::test::CBoxCapture;
using kelvane::test::CTempDir;
using kelvane::test::CWatchLog;
using kelvane::test::WaitUntil;
using kelvane::test::WriteFile;
using kelvane::win32::RestoreSystemCalls;
using kelvane::win32::SystemCalls;

// Made through the wide calls with the "\\?\" prefix, so that no length is refused on the way.
void MakeLiterally(const std::string& path, bool folder) {
    const std::wstring literal = L"\\\\?\\" + std::wstring(path.begin(), path.end());  // ASCII
    if (folder) {
        ASSERT_TRUE(::CreateDirectoryW(literal.c_str(), nullptr)) << ::GetLastError();
    } else {
        const HANDLE file = ::CreateFileW(literal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        ::CloseHandle(file);
    }
}

// What of wanted the log has not reported.
std::vector<std::string> Missing(CWatchLog& log, const std::vector<std::string>& wanted) {
    const std::vector<std::string> changes = log.Changes();
    std::vector<std::string> missing;
    for (const std::string& line : wanted) {
        if (std::find(changes.begin(), changes.end(), line) == changes.end()) {
            missing.push_back(line);
        }
    }
    return missing;
}

// A root beyond 260 characters is watched, and a 30-level tree made in it, whose paths pass 400
// characters, is reported entry by entry: every folder entered, every change signalled. So are
// folders whose names the path syntax would rewrite (a trailing dot or space) or take for a
// device, as Linux tools and WSL make them, under their own names.
TEST(WindowsWatchTest, ALongRootAndADeepTreeMadeInIt) {
    CTempDir dir;
    std::string root = dir.Path();
    while (root.size() <= 270) {
        root += "\\a-folder-name-of-forty-characters-------";
        MakeLiterally(root, true);
    }
    CBoxCapture boxes;
    CWatchLog log;
    CDirWatcher watcher;
    log.Install(watcher, true);
    watcher.SetDirectory(root.c_str());
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > 0 || boxes.Count() > 0; }));
    ASSERT_EQ(boxes.Count(), 0u) << boxes.Boxes()[0].text;

    std::vector<std::string> expected;
    std::string deep = root;
    for (int level = 0; level < 30; ++level) {
        deep += "\\level-" + std::to_string(100 + level);
        MakeLiterally(deep, true);
        MakeLiterally(deep + "\\f.txt", false);
        expected.push_back("2 " + deep);
        expected.push_back("2 " + deep + "\\f.txt");
    }
    ASSERT_GT(deep.size(), 400u);
    for (const char* name : {"trail.", "sp ", "nul", "com1"}) {
        const std::string folder = root + "\\" + name;
        MakeLiterally(folder, true);
        MakeLiterally(folder + "\\inside.txt", false);
        expected.push_back("2 " + folder);
        expected.push_back("2 " + folder + "\\inside.txt");
    }
    WaitUntil([&] { return Missing(log, expected).empty(); }, std::chrono::milliseconds(30000));
    EXPECT_EQ(Missing(log, expected), std::vector<std::string>{});
    EXPECT_EQ(boxes.Count(), 0u);
    watcher.Stop();
}

// A current folder beyond 260 characters is the folder watched when none is given, and the
// folder both programs start on: it comes back whole.
TEST(WindowsWatchTest, ACurrentFolderBeyond260Characters) {
    CTempDir dir;
    std::string deep = dir.Path();
    while (deep.size() <= 300) {
        deep += "\\a-folder-name-of-forty-characters-------";
        MakeLiterally(deep, true);
    }
    wchar_t previous[32768];
    ASSERT_GT(::GetCurrentDirectoryW(32768, previous), 0u);
    const std::wstring literal = L"\\\\?\\" + std::wstring(deep.begin(), deep.end());
    if (!::SetCurrentDirectoryW(literal.c_str())) {
        GTEST_SKIP() << "the system does not let the current folder be that long (error "
                     << ::GetLastError() << ")";
    }
    CString current;
    const BOOL got = GetCurrentDirectory(&current);
    ::SetCurrentDirectoryW(previous);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(current.View()), deep);
}

// The system's own calls come back however a test ends.
class WindowsCallTest : public ::testing::Test {
protected:
    void TearDown() override { RestoreSystemCalls(); }
};

std::atomic<DWORD> g_refusal{0};

HANDLE RefuseNotification(const wchar_t*, BOOL, DWORD) {
    ::SetLastError(g_refusal.load());
    return INVALID_HANDLE_VALUE;
}

// A drive without change notifications (WebDAV, some NAS) refuses them as a request it does not
// know: the tree is polled instead, the owner told once why, and changes are reported all the
// same. Any other refusal still ends the watch with the error box.
TEST_F(WindowsCallTest, ADriveThatCannotNotifyIsPolled) {
    struct Case {
        DWORD refusal;
        bool polled;
    };
    for (const Case& c : {Case{ERROR_INVALID_FUNCTION, true}, Case{ERROR_NOT_SUPPORTED, true},
                          Case{ERROR_ACCESS_DENIED, false}}) {
        SCOPED_TRACE(c.refusal);
        g_refusal = c.refusal;
        SystemCalls().findFirstChangeNotification = RefuseNotification;
        CTempDir dir;
        CBoxCapture boxes;
        CWatchLog log;
        CDirWatcher watcher;
        log.Install(watcher);
        watcher.m_dwPollMs = 300;
        watcher.SetDirectory(dir.Path().c_str());
        ASSERT_TRUE(watcher.Start());
        if (!c.polled) {
            ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; }));
            EXPECT_EQ(boxes.Boxes()[0].text.rfind("FindFirstChangeNotification Error N5\n", 0), 0u)
                << boxes.Boxes()[0].text;
            EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
            EXPECT_TRUE(log.Notices().empty());
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > 0 || boxes.Count() > 0; }));
        WriteFile(dir / "seen.txt");
        EXPECT_TRUE(log.HasChange("2 " + dir / "seen.txt"));
        EXPECT_EQ(boxes.Count(), 0u);
        const auto notices = log.Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, DIR_NOTICE_POLLING);
        EXPECT_EQ(notices[0].error, c.refusal);
        const std::string expected =
            dir.Path() +
            ": changes cannot be signalled (the drive does not report changes: "
            "FindFirstChangeNotification Error N" +
            std::to_string(c.refusal) + ", " + std::string(FormatSystemMessage(c.refusal).View()) +
            "); looking at the whole tree every 0.3 s";
        EXPECT_EQ(std::string(notices[0].text.View()), expected);
        watcher.Stop();
    }
}

DWORD FailingWait(HANDLE, DWORD) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}
BOOL FailingRearm(HANDLE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// A wait or a re-arm that fails ends the watch with the error box, instead of being taken for a
// time-out and spinning, or for a change.
TEST_F(WindowsCallTest, AFailedWaitOrRearmEndsTheWatch) {
    struct Case {
        const char* call;
        void (*inject)();
        bool needsChange;  // the call is made only once something changed
    };
    const Case cases[] = {
        {"wait", [] { SystemCalls().waitForSingleObject = FailingWait; }, false},
        {"re-arm", [] { SystemCalls().findNextChangeNotification = FailingRearm; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        CTempDir dir;
        CBoxCapture boxes;
        CWatchLog log;
        CDirWatcher watcher;
        log.Install(watcher);
        watcher.SetDirectory(dir.Path().c_str());
        ASSERT_TRUE(watcher.Start());
        ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > 0; }));
        c.inject();
        if (c.needsChange) {
            WriteFile(dir / "wakes.txt");
        }
        ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; }));
        const std::string head =
            "FindNextChangeNotification Error N" + std::to_string(ERROR_INVALID_HANDLE) + "\n";
        EXPECT_EQ(boxes.Boxes()[0].text.rfind(head, 0), 0u) << boxes.Boxes()[0].text;
        EXPECT_EQ(boxes.Boxes()[0].type, UINT(MB_ICONERROR));
        EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
        watcher.Stop();
        RestoreSystemCalls();
    }
}

// While g_cutFolder is set, the listing of the folder it names ends after its third entry with an
// error other than the end of the list, as a share that goes away or a failing disk ends it.
std::atomic<const std::wstring*> g_cutFolder{nullptr};
std::atomic<HANDLE> g_cutSearch{INVALID_HANDLE_VALUE};
std::atomic<int> g_cutEntries{0};
constexpr DWORD kCutError = ERROR_NETNAME_DELETED;

HANDLE ListFirstNotingTheCut(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* found,
                             FINDEX_SEARCH_OPS search, void* filter, DWORD flags) {
    const HANDLE handle = ::FindFirstFileExW(pattern, level, found, search, filter, flags);
    const std::wstring* cut = g_cutFolder.load();
    if (cut != nullptr && std::wstring_view(pattern) == *cut + L"\\*") {
        g_cutEntries = 1;
        g_cutSearch = handle;
    } else if (handle == g_cutSearch.load()) {
        g_cutSearch = INVALID_HANDLE_VALUE;  // the cut search was closed and its handle reused
    }
    return handle;
}

BOOL ListNextWithTheCut(HANDLE search, WIN32_FIND_DATAW* found) {
    if (search != INVALID_HANDLE_VALUE && search == g_cutSearch.load() && ++g_cutEntries > 3) {
        ::SetLastError(kCutError);
        return FALSE;
    }
    return ::FindNextFileW(search, found);
}

// A listing that fails part way is not the folder's contents: what the folder held is kept as
// last seen (the owner told once each way), so nothing in it is reported deleted, nor created
// again once it can be read; a root that cannot be listed ends the watch instead.
TEST_F(WindowsCallTest, AListingCutShortIsNotADeletion) {
    struct Case {
        const char* what;
        const char* cut;  // below the root; "" for the root itself
        bool every;
    };
    for (const Case& c :
         {Case{"a folder, first change", "\\sub", false},
          Case{"a folder, every change", "\\sub", true}, Case{"the root", "", true}}) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        const std::string root = dir / "root";
        kelvane::test::MakeDir(root);
        kelvane::test::MakeDir(root + "\\sub");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            WriteFile(root + "\\sub\\" + name);
        }
        const std::string cutFolder = root + c.cut;
        const std::wstring cutPattern =
            L"\\\\?\\" + std::wstring(cutFolder.begin(), cutFolder.end());  // ASCII
        SystemCalls().findFirstFileEx = ListFirstNotingTheCut;
        SystemCalls().findNextFile = ListNextWithTheCut;

        CBoxCapture boxes;
        CWatchLog log;
        CDirWatcher watcher;
        log.Install(watcher, c.every);
        watcher.SetDirectory(root.c_str());
        ASSERT_TRUE(watcher.Start());
        ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > 0; }));
        // The file made at the top wakes the watch, whose next look meets the cut.
        g_cutFolder = &cutPattern;
        const unsigned waits = watcher.GetWaitCount();
        WriteFile(root + "\\while-cut.txt");
        auto hasNotice = [&](int kind, DWORD error) {
            return WaitUntil([&] {
                for (const CDirNotice& notice : log.Notices()) {
                    if (notice.kind == kind && std::string(notice.path.View()) == cutFolder &&
                        notice.error == error) {
                        return true;
                    }
                }
                return false;
            });
        };
        if (*c.cut == '\0') {
            ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1; }));
            const std::string head =
                "FindNextChangeNotification Error N" + std::to_string(kCutError) + "\n";
            EXPECT_EQ(boxes.Boxes()[0].text.rfind(head, 0), 0u) << boxes.Boxes()[0].text;
            EXPECT_TRUE(WaitUntil([&] { return watcher.HasWorkerEnded() == TRUE; }));
            EXPECT_EQ(log.Changes(), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(hasNotice(DIR_NOTICE_UNREADABLE, kCutError));
            EXPECT_TRUE(log.HasChange("2 " + root + "\\while-cut.txt"));
            // Back to waiting, with a look taken while the cut held: the next one reads sub
            // whole again, and finds nothing in it changed.
            ASSERT_TRUE(WaitUntil([&] { return watcher.GetWaitCount() > waits; }));
            g_cutFolder = nullptr;
            WriteFile(root + "\\after.txt");
            EXPECT_TRUE(hasNotice(DIR_NOTICE_READABLE, 0));
            EXPECT_TRUE(log.HasChange("2 " + root + "\\after.txt"));
            EXPECT_EQ(log.Changes(), (std::vector<std::string>{"2 " + root + "\\while-cut.txt",
                                                               "2 " + root + "\\after.txt"}));
            EXPECT_EQ(boxes.Count(), 0u);
            EXPECT_EQ(log.Notices().size(), 2u);
        }
        watcher.Stop();
        g_cutFolder = nullptr;
        RestoreSystemCalls();
    }
}

}  // namespace
