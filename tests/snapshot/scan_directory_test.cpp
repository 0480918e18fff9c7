#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dir_enumerator.h"
#include "platform/last_error.h"
#include "platform/thread_pool.h"
#include "snapshot/file_dir_info_list.h"
#include "tests/support/records.h"
#include "tests/support/snapshot.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/child.h"
#endif

namespace {

using kelvane::test::CSnapshot;
using kelvane::test::CTempDir;
using kelvane::test::kSystem;
using kelvane::test::MakeDir;
using kelvane::test::MakeHidden;
using kelvane::test::NativePath;
using kelvane::test::SetTimes;
using kelvane::test::WriteFile;

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ScanDirectoryTest, KeepsFoldersAndTrackedFilesInListingOrder) {
    CTempDir dir;
    WriteFile(dir / "a.txt", "abc");
    WriteFile(dir / "~a.txt");
    WriteFile(dir / ".h.txt");
    MakeHidden(dir / ".h.txt");
    WriteFile(dir / "old.bak");
    MakeDir(dir / ".sub");  // hidden folders are kept and entered
    MakeHidden(dir / ".sub");
    WriteFile(dir / ".sub/b.txt");
    WriteFile(dir / ".sub/.c");
    MakeHidden(dir / ".sub/.c");
    MakeDir(dir / "x.tmp");  // so are folders named like temporary files
    WriteFile(dir / "x.tmp/d.txt");
    WriteFile(dir / "z.txt");

    CSnapshot snap;
    EXPECT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), 6);
    const std::vector<std::string> paths = snap.Paths();
    EXPECT_EQ(Sorted(paths), Sorted({dir / "a.txt", dir / ".sub", dir / ".sub/b.txt", dir / "x.tmp",
                                     dir / "x.tmp/d.txt", dir / "z.txt"}));

    // Each folder's record comes right before its contents.
    for (const char* folder : {".sub", "x.tmp"}) {
        const auto at = std::find(paths.begin(), paths.end(), dir / folder);
        ASSERT_NE(at, paths.end());
        ASSERT_NE(at + 1, paths.end());
        EXPECT_EQ(
            *(at + 1),
            dir / (folder + std::string(std::string(folder) == ".sub" ? "/b.txt" : "/d.txt")));
    }
    // The top folder's entries keep the order in which the system lists them.
    std::vector<std::string> expectedTop;
    for (const std::string& name : kelvane::test::ListNames(dir.Path())) {
        if (name == "a.txt" || name == ".sub" || name == "x.tmp" || name == "z.txt") {
            expectedTop.push_back(dir / name);
        }
    }
    std::vector<std::string> top;
    for (const std::string& path : paths) {
        if (path.rfind(kPathSeparator) == dir.Path().size()) {
            top.push_back(path);
        }
    }
    EXPECT_EQ(top, expectedTop);

    const CFileDirInfo* file = snap.Find(dir / "a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetRoot(), dir.Path().c_str());
    EXPECT_EQ(file->GetAttributes(), kSystem.plainFile);
    DWORD high = 1, low = 0;
    file->GetFileSize(&high, &low);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 3u);
    const CFileDirInfo* hidden = snap.Find(dir / ".sub");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->GetAttributes(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    hidden->GetFileSize(&high, &low);
    EXPECT_EQ(low, 0u);  // folders have no size
}

TEST(ScanDirectoryTest, RecordsCarryTimesAndReadOnly) {
    CTempDir dir;
    WriteFile(dir / "r.txt");
    SetTimes(dir / "r.txt", 1000000000);  // 2001-09-09
    kelvane::test::MakeReadOnly(dir / "r.txt");
    CSnapshot snap;
    ASSERT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), 1);
    const CFileDirInfo* info = snap.Find(dir / "r.txt");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetAttributes(), kSystem.readOnlyFile);
    FILETIME written;
    info->GetLastWriteTime(&written);
    const unsigned long long ticks = (1000000000ULL + 11644473600ULL) * 10000000ULL;
    EXPECT_EQ(written.dwLowDateTime, DWORD(ticks));
    EXPECT_EQ(written.dwHighDateTime, DWORD(ticks >> 32));
}

TEST(ScanDirectoryTest, CountsAndUntouchedLists) {
    CTempDir dir;
    MakeDir(dir / "empty");
    MakeDir(dir / "w");
    WriteFile(dir / "w/a.txt");
    MakeDir(dir / "w/sub");
    WriteFile(dir / "w/sub/b.txt");

    CSnapshot snap;
    snap.list.AddTail(
        new CFileDirInfo(kelvane::test::Record(NativePath("/elsewhere").c_str(), "kept")));
    EXPECT_EQ(ScanDirectory((dir / "empty").c_str(), &snap.list), 1);
    EXPECT_EQ(ScanDirectory((dir / "missing").c_str(), &snap.list), 0);
    EXPECT_EQ(ScanDirectory((dir / "w/a.txt").c_str(), &snap.list), 0);  // not a folder
    EXPECT_EQ(snap.list.GetCount(), 1);

    // A folder given with a trailing separator yields single separators.
    EXPECT_EQ(ScanDirectory((dir / "w/").c_str(), &snap.list), 4);
    EXPECT_EQ(Sorted(snap.Paths()), Sorted({NativePath("/elsewhere/kept"), dir / "w/a.txt",
                                            dir / "w/sub", dir / "w/sub/b.txt"}));
}

// A filter is asked before a record is kept and before a folder is entered: a folder it turns
// down is neither listed nor opened, and nothing below it is asked about. allFiles keeps what the
// built-in filter leaves out.
TEST(ScanDirectoryTest, AFilteredFolderIsNeitherKeptNorEntered) {
    CTempDir dir;
    WriteFile(dir / "a.txt");
    WriteFile(dir / "notes.tmp");
    MakeDir(dir / "src");
    WriteFile(dir / "src/main.c");
    MakeDir(dir / "node_modules");
    for (const std::string package : {"left", "right"}) {
        MakeDir(dir / ("node_modules/" + package));
        MakeDir(dir / ("node_modules/" + package + "/lib"));
        WriteFile(dir / ("node_modules/" + package + "/lib/index.js"));
    }
    struct Case {
        const char* what;
        bool filtered;
        bool allFiles;
        std::vector<std::string> paths;  // below dir, sorted
        std::size_t folders;             // listed, the top one included
    };
    const Case cases[] = {
        {"nothing asked",
         false,
         false,
         {"a.txt", "node_modules", "node_modules/left", "node_modules/left/lib",
          "node_modules/left/lib/index.js", "node_modules/right", "node_modules/right/lib",
          "node_modules/right/lib/index.js", "src", "src/main.c"},
         7},
        {"node_modules turned down", true, false, {"a.txt", "src", "src/main.c"}, 2},
        {"and all files", true, true, {"a.txt", "notes.tmp", "src", "src/main.c"}, 2},
    };
    const std::string excluded = dir / "node_modules";
    for (const Case& c : cases) {
        std::mutex askedLock;
        std::vector<std::string> asked;
        CListedFolders folders;
        CScanOptions options;
        options.folders = &folders;
        options.allFiles = c.allFiles;
        if (c.filtered) {
            options.filter = [&](const CFileDirInfo& info, const CString& path) {
                EXPECT_EQ(std::string(path.View()), std::string(info.GetFilePath().View()));
                std::lock_guard<std::mutex> hold(askedLock);
                asked.emplace_back(path.View());
                return std::string(path.View()) != excluded;
            };
        }
        CSnapshot snap;
        ScanDirectoryEx(dir.Path().c_str(), &snap.list, options);
        std::vector<std::string> expected;
        for (const std::string& path : c.paths) {
            expected.push_back(dir / path);
        }
        EXPECT_EQ(Sorted(snap.Paths()), expected) << c.what;
        EXPECT_EQ(folders.size(), c.folders) << c.what;
        for (const std::string& path : asked) {
            EXPECT_FALSE(path.starts_with(JoinPath(excluded.c_str(), "").View())) << path;
        }
    }
}

#ifdef _WIN32
// The manifest makes UTF-8 the ANSI code page: names that no legacy code page spells are listed
// as they are, and their folders entered, instead of coming back as '?'.
TEST(ScanDirectoryTest, NamesOutsideTheLegacyCodePage) {
    ASSERT_EQ(::GetACP(), UINT(CP_UTF8)) << "the program's manifest did not take";
    CTempDir dir;
    const std::string folder = "\xce\xa9\xe2\x82\xac";        // Greek Omega, euro sign
    const std::string file = "\xe6\x97\xa5\xe6\x9c\xac.txt";  // two CJK characters
    MakeDir(dir / folder);
    WriteFile(dir / (folder + "/" + file));
    CSnapshot snap;
    EXPECT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), 2);
    EXPECT_EQ(snap.Paths(), (std::vector<std::string>{dir / folder, dir / (folder + "/" + file)}));
}

// Made through the wide calls with the "\\?\" prefix, as Linux tools and WSL can make them: no
// name is rewritten and no length below the file system's is refused.
void MakeLiterally(const std::wstring& path, bool folder) {
    const std::wstring literal = L"\\\\?\\" + path;
    if (folder) {
        ASSERT_TRUE(::CreateDirectoryW(literal.c_str(), nullptr)) << ::GetLastError();
    } else {
        const HANDLE file = ::CreateFileW(literal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        ::CloseHandle(file);
    }
}

// A 30-level tree whose paths pass 400 characters, and folders whose names the path syntax would
// rewrite (a trailing dot or space) or take for a device: all listed, entered, under their names.
TEST(ScanDirectoryTest, LongPathsAndNamesThePathSyntaxWouldRewrite) {
    CTempDir dir;
    const std::wstring root(dir.Path().begin(), dir.Path().end());  // ASCII
    std::vector<std::string> expected;
    std::wstring deep = root;
    std::string deepNarrow = dir.Path();
    for (int level = 0; level < 30; ++level) {
        const std::string name = "level-" + std::to_string(100 + level) + "-abcdef";
        deep += L"\\" + std::wstring(name.begin(), name.end());
        deepNarrow += "\\" + name;
        MakeLiterally(deep, true);
        MakeLiterally(deep + L"\\f.txt", false);
        expected.push_back(deepNarrow);
        expected.push_back(deepNarrow + "\\f.txt");
    }
    ASSERT_GT(deepNarrow.size(), 400u);
    for (const char* name : {"trail.", "sp ", "nul", "com1"}) {
        const std::wstring folder = root + L"\\" + std::wstring(name, name + std::strlen(name));
        MakeLiterally(folder, true);
        MakeLiterally(folder + L"\\inside.txt", false);
        expected.push_back(dir / name);
        expected.push_back(dir / name + "\\inside.txt");
    }
    CSnapshot snap;
    ScanDirectory(dir.Path().c_str(), &snap.list);
    EXPECT_EQ(Sorted(snap.Paths()), Sorted(expected));
    // A root beyond 260 characters can be listed too.
    CSnapshot deepSnap;
    EXPECT_EQ(ScanDirectory(deepNarrow.c_str(), &deepSnap.list), 1);
}

TEST(ScanDirectoryTest, TemporaryByAttributeIsLeftOut) {
    CTempDir dir;
    WriteFile(dir / "kept.txt");
    WriteFile(dir / "scratch.txt");
    ::SetFileAttributesA((dir / "scratch.txt").c_str(), FILE_ATTRIBUTE_TEMPORARY);
    if ((::GetFileAttributesA((dir / "scratch.txt").c_str()) & FILE_ATTRIBUTE_TEMPORARY) == 0) {
        GTEST_SKIP() << "the file system does not keep the temporary attribute (Wine cannot "
                        "set it)";
    }
    CSnapshot snap;
    EXPECT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), 1);
    EXPECT_EQ(snap.Paths(), (std::vector<std::string>{dir / "kept.txt"}));
}

TEST(ScanDirectoryTest, FolderLinksAreListedButNotEntered) {
    CTempDir dir;
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/f.txt");
    // A link back up the tree: entering it would never end.
    if (!::CreateSymbolicLinkA((dir / "sub/up").c_str(), dir.Path().c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        ::GetFileAttributesA((dir / "sub/up").c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "cannot make a folder link here (Wine's CreateSymbolicLinkA reports "
                        "success and makes none)";
    }
    CSnapshot snap;
    EXPECT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), 3);
    EXPECT_EQ(Sorted(snap.Paths()), Sorted({dir / "sub", dir / "sub/f.txt", dir / "sub/up"}));
    const CFileDirInfo* up = snap.Find(dir / "sub/up");
    ASSERT_NE(up, nullptr);
    EXPECT_NE(up->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}
#else

TEST(ScanDirectoryTest, LinksAreEntriesAndNeverFollowed) {
    CTempDir dir;
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/f.txt");
    ASSERT_EQ(symlink("..", (dir / "sub/up").c_str()), 0);  // a loop if it were followed
    ASSERT_EQ(symlink("f.txt", (dir / "sub/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);  // a system entry: left out

    CSnapshot snap;
    EXPECT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), 5);
    EXPECT_EQ(Sorted(snap.Paths()), Sorted({dir / "sub", dir / "sub/f.txt", dir / "sub/up",
                                            dir / "sub/link.txt", dir / "dangling"}));
    const CFileDirInfo* up = snap.Find(dir / "sub/up");
    ASSERT_NE(up, nullptr);
    EXPECT_FALSE(up->IsDirectory());
}

// What the enumerator makes of each kind of entry, the attributes a Windows record would carry:
// links become reparse points (symbolic-link tag), so they are shown as links and never entered.
TEST(ScanDirectoryTest, AttributesOfEachKindOfEntry) {
    CTempDir dir;
    WriteFile(dir / "file");
    WriteFile(dir / "ro");
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
    WriteFile(dir / ".hidden");
    MakeDir(dir / "dir");
    MakeDir(dir / ".hdir");
    MakeDir(dir / "rodir");
    ASSERT_EQ(chmod((dir / "rodir").c_str(), 0555), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("file", (dir / "tofile").c_str()), 0);
    ASSERT_EQ(symlink("dir", (dir / "todir").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("file", (dir / ".hlink").c_str()), 0);

    struct Case {
        DWORD attributes;
        DWORD tag;
    };
    const std::map<std::string, Case> expected = {
        {"file", {FILE_ATTRIBUTE_NORMAL, 0}},
        {"ro", {FILE_ATTRIBUTE_READONLY, 0}},
        {".hidden", {FILE_ATTRIBUTE_HIDDEN, 0}},
        {"dir", {FILE_ATTRIBUTE_DIRECTORY, 0}},
        {".hdir", {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, 0}},
        {"rodir", {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 0}},
        {"fifo", {FILE_ATTRIBUTE_SYSTEM, 0}},
        {"tofile", {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK}},
        {"todir", {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK}},
        {"dangling", {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK}},
        {".hlink", {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN, IO_REPARSE_TAG_SYMLINK}},
    };
    CDirEnumerator entries(dir.Path().c_str());
    ASSERT_TRUE(entries.IsOpen());
    std::map<std::string, Case> seen;
    WIN32_FIND_DATAA data;
    while (entries.Next(&data)) {
        if (std::string(data.cFileName) != "." && std::string(data.cFileName) != "..") {
            seen[data.cFileName] = Case{data.dwFileAttributes, data.dwReserved0};
        }
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [name, want] : expected) {
        EXPECT_EQ(seen[name].attributes, want.attributes) << name;
        EXPECT_EQ(seen[name].tag, want.tag) << name;
    }
}

// Builds depth nested folders with names of the given length below base, by descriptor (so any
// path length works), and a file in the deepest one. Returns the deepest folder's path.
std::string MakeDeepTree(const std::string& base, int depth, std::size_t nameLength) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = base;
    for (int level = 0; level < depth; ++level) {
        std::string name(nameLength, char('a' + level % 26));
        name += nameLength == 0 ? std::string(1, char('a' + level % 26)) : std::to_string(level);
        EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = child;
        path += "/" + name;
    }
    const int file = openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    close(file);
    close(fd);
    return path;
}

TEST(ScanDirectoryTest, TreeDeeperThanTheOpenFileLimit) {
    CTempDir dir;
    const int depth = 3000;
    const std::string deepest = MakeDeepTree(dir.Path(), depth, 2);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    CSnapshot snap;
    const int count = ScanDirectory(dir.Path().c_str(), &snap.list);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(count, depth + 1);
    EXPECT_NE(snap.Find(deepest + "/leaf.txt"), nullptr);
}

// The walk keeps its stack on the heap: a chain far deeper than any thread's stack would hold
// recursion for, scanned on a thread with a small stack of its own.
TEST(ScanDirectoryTest, ChainOfTwentyThousandFolders) {
    CTempDir dir;
    const int depth = 20000;
    const std::string deepest = MakeDeepTree(dir.Path(), depth, 0);

    int count = 0;
    bool leafFound = false;
    std::size_t folderCount = 0;
    const std::string root = dir.Path();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    struct Job {
        const std::string* root;
        const std::string* deepest;
        int* count;
        bool* leafFound;
        std::size_t* folderCount;
    } job{&root, &deepest, &count, &leafFound, &folderCount};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      CSnapshot snap;
                      CListedFolders folders;
                      *j->count = ScanDirectoryEx(j->root->c_str(), &snap.list, &folders);
                      const auto* last = static_cast<CFileDirInfo*>(*(snap.list.end() - 1));
                      *j->leafFound = last->GetFilePath() == (*j->deepest + "/leaf.txt").c_str();
                      *j->folderCount = folders.size();
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(count, depth + 1);
    EXPECT_TRUE(leafFound);
    EXPECT_EQ(folderCount, std::size_t(depth) + 1);
}

// Folders are kept as nodes, so a chain of the longest names costs its entries, not its depth
// squared (the figure is in bench/, kelvane-scan --rss); every record still has its whole path.
TEST(ScanDirectoryTest, ChainOf4000LongestNames) {
    CTempDir dir;
    const int depth = 4000;
    const std::string deepest = MakeDeepTree(dir.Path(), depth, 251);  // 251 + up to 4 digits
    ASSERT_GT(deepest.size(), std::size_t(depth) * 255);

    CSnapshot snap;
    ASSERT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), depth + 1);
    const CFileDirInfo* leaf = *(snap.list.end() - 1);
    EXPECT_EQ(leaf->GetFilePath(), (deepest + "/leaf.txt").c_str());
    EXPECT_EQ(leaf->GetRoot(), deepest.c_str());
    const CFileDirInfo* bottom = *(snap.list.end() - 2);
    EXPECT_EQ(bottom->GetFileName().GetLength(), 255);
    EXPECT_EQ(bottom->GetFilePath(), deepest.c_str());
}

TEST(ScanDirectoryTest, PathsLongerThanPathMax) {
    CTempDir dir;
    const int depth = 40;  // 40 names of about 200 bytes: paths beyond 8,000 bytes
    const std::string deepest = MakeDeepTree(dir.Path(), depth, 200);
    ASSERT_GT(deepest.size(), 8000u);

    CSnapshot snap;
    EXPECT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), depth + 1);
    EXPECT_NE(snap.Find(deepest + "/leaf.txt"), nullptr);
    // The long folder itself can be scanned from its full path.
    CSnapshot inner;
    EXPECT_EQ(ScanDirectory(deepest.c_str(), &inner.list), 1);
}

TEST(ScanDirectoryTest, NamesThatAreNotUtf8) {
    std::setlocale(LC_ALL, "C.UTF-8");
    CTempDir dir;
    const std::string name = "caf\xe9\xff.txt";  // Latin-1 bytes, invalid in UTF-8
    WriteFile(dir / name);
    CSnapshot snap;
    ASSERT_EQ(ScanDirectory(dir.Path().c_str(), &snap.list), 1);
    const auto* info = static_cast<CFileDirInfo*>(*snap.list.begin());
    EXPECT_EQ(info->GetFileName(), name.c_str());
    EXPECT_TRUE(info->IsTrackedFile());
    EXPECT_TRUE(info->IsSame(*info));
    std::setlocale(LC_ALL, "C");
}

TEST(ScanDirectoryExTest, ListsEachFolderWithWhatWasOpened) {
    CTempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    MakeDir(dir / "c");
    WriteFile(dir / "a/f.txt");

    CSnapshot snap;
    snap.list.AddTail(new CFileDirInfo(kelvane::test::Record("/elsewhere", "kept")));
    CListedFolders folders;
    folders.push_back(CListedFolder{"/elsewhere", {}});
    std::vector<std::string> opened;
    const int count =
        ScanDirectoryEx(dir.Path().c_str(), &snap.list, &folders, [&](const CListedFolder& folder) {
            opened.emplace_back(folder.path.Get().GetString());
            // Written after the open, before the listing: seen.
            WriteFile(std::string(folder.path.Get().GetString()) + "/new.txt");
        });
    // Four folders, each with new.txt, and a/f.txt, behind the record that was there.
    EXPECT_EQ(count, 1 + 3 + 4 + 1);
    EXPECT_NE(snap.Find(dir / "new.txt"), nullptr);
    EXPECT_NE(snap.Find(dir / "a/b/new.txt"), nullptr);

    // The top folder first, then the folders in the order of their records.
    std::vector<std::string> expected{"/elsewhere", dir.Path()};
    for (CFileDirInfo* element : snap.list) {
        auto* info = static_cast<CFileDirInfo*>(element);
        if (info->IsDirectory()) {
            expected.emplace_back(info->GetFilePath().GetString());
        }
    }
    std::vector<std::string> listed;
    for (const CListedFolder& folder : folders) {
        listed.emplace_back(folder.path.Get().GetString());
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 1, listed.end()), opened);
    for (std::size_t i = 1; i < folders.size(); ++i) {
        struct stat info;
        ASSERT_EQ(stat(folders[i].path.Get().GetString(), &info), 0);
        EXPECT_EQ(folders[i].identity, (CFolderIdentity{info.st_dev, info.st_ino}));
    }
    EXPECT_NE(folders[1].identity, folders[2].identity);
}

TEST(ScanDirectoryExTest, EmptyTopFolderIsListed) {
    CTempDir dir;
    CSnapshot snap;
    CListedFolders folders;
    EXPECT_EQ(ScanDirectoryEx(dir.Path().c_str(), &snap.list, &folders), 0);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].path, dir.Path().c_str());
}

TEST(ScanDirectoryExTest, TopFolderThatCannotBeListedSaysWhy) {
    CTempDir dir;
    WriteFile(dir / "file");
    struct Case {
        std::string path;
        DWORD error;
    };
    for (const Case& c : {Case{dir / "missing", ENOENT}, Case{dir / "file", ENOTDIR}}) {
        CSnapshot snap;
        snap.list.AddTail(new CFileDirInfo(kelvane::test::Record("/elsewhere", "kept")));
        CListedFolders folders(1);
        SetLastError(0);
        EXPECT_EQ(ScanDirectoryEx(c.path.c_str(), &snap.list, &folders), 0) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        EXPECT_EQ(snap.list.GetCount(), 1);
        EXPECT_EQ(folders.size(), 1u);
    }

    // Out of descriptors: the top folder cannot even be opened.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int probe = open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    close(probe);
    struct rlimit low = saved;
    low.rlim_cur = rlim_t(probe);  // every lower number is taken
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    CSnapshot snap;
    CListedFolders folders;
    const int count = ScanDirectoryEx(dir.Path().c_str(), &snap.list, &folders);
    const DWORD error = GetLastError();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error, DWORD(EMFILE));
    EXPECT_TRUE(folders.empty());
}

// Runs fn in a child process as an unprivileged user; 77 when no such user can be taken on.
template <class Fn>
int RunAsNobody(Fn fn) {
    return kelvane::test::RunInChild(
        [] { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); }, fn);
}

// A folder that cannot be opened (mode 0) or whose entries cannot be examined (read but no search
// permission) contributes none of its contents and is named as unread, never passed off as empty;
// as the top folder it cannot be listed at all.
TEST(ScanDirectoryTest, FolderThatCannotBeReadIsNamed) {
    for (const mode_t mode : {mode_t(0), mode_t(0444)}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        CTempDir dir;
        chmod(dir.Path().c_str(), 0755);
        MakeDir(dir / "locked");
        WriteFile(dir / "locked/secret.txt");
        WriteFile(dir / "open.txt");
        chmod((dir / "locked").c_str(), mode);

        const std::string root = dir.Path();
        const int status = RunAsNobody([&root] {
            CSnapshot snap;
            CListedFolders folders;
            CUnreadFolders unread;
            CScanOptions options;
            options.folders = &folders;
            options.unread = &unread;
            const int count = ScanDirectoryEx(root.c_str(), &snap.list, options);
            if (count != 2 || snap.Find(root + "/locked") == nullptr ||
                snap.Find(root + "/locked/secret.txt") != nullptr) {
                return 1;
            }
            if (unread.size() != 1 || unread[0].path != (root + "/locked").c_str() ||
                unread[0].error != DWORD(EACCES)) {
                return 2;
            }
            // The plain scan leaves it out the same way.
            CSnapshot plain;
            if (ScanDirectory(root.c_str(), &plain.list) != 2) {
                return 3;
            }
            // As the top folder: nothing at all, and why.
            CSnapshot top;
            CListedFolders topFolders;
            CUnreadFolders topUnread;
            CScanOptions topOptions;
            topOptions.folders = &topFolders;
            topOptions.unread = &topUnread;
            if (ScanDirectoryEx((root + "/locked").c_str(), &top.list, topOptions) != 0 ||
                GetLastError() != DWORD(EACCES) || !top.list.IsEmpty() || !topFolders.empty() ||
                !topUnread.empty()) {
                return 4;
            }
            return 0;
        });
        if (status == 77) {
            GTEST_SKIP() << "cannot drop to an unprivileged user";
        }
        EXPECT_EQ(status, 0);
    }
}

#endif  // _WIN32

// A scan told to give up does so within one folder on each thread, hands back nothing, and says
// why; the count of folders it opened afterwards is the bound.
TEST(ScanDirectoryTest, GivesUpWhenAskedWithinOneFolder) {
    CTempDir dir;
    constexpr int kFolders = 3000;
    for (int i = 0; i < kFolders / 30; ++i) {
        const std::string outer = dir / ("d" + std::to_string(i));
        MakeDir(outer);
        for (int j = 0; j < 29; ++j) {
            MakeDir(outer + "/e" + std::to_string(j));
        }
    }
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CThreadPool::Shared().SetThreadCount(threads);
        std::atomic<bool> running{true};
        std::atomic<int> opened{0};
        std::atomic<int> openedAfterStop{0};
        CScanOptions options;
        options.onOpened = [&](const CListedFolder&) {
            if (!running.load()) {
                ++openedAfterStop;
            } else if (++opened == 100) {
                running = false;
            }
        };
        options.running = &running;
        CListedFolders folders;
        options.folders = &folders;
        CSnapshot snap;
        EXPECT_EQ(ScanDirectoryEx(dir.Path().c_str(), &snap.list, options), 0);
#ifdef _WIN32
        EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
#else
        EXPECT_EQ(GetLastError(), DWORD(ECANCELED));
#endif
        EXPECT_TRUE(snap.list.IsEmpty());
        EXPECT_TRUE(folders.empty());
        EXPECT_LE(openedAfterStop.load(), threads) << "kept on scanning after it was told to stop";
    }
    CThreadPool::Shared().SetThreadCount(0);
}

}  // namespace
