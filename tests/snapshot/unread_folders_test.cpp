/*
 * Runs KeepUnreadFolders on small hand-made snapshots and checks both arguments that it changes:
 * the new list, which regains the last known records below a folder that could not be read, and
 * the unread list, which takes over earlier unread folders below it. The first test then hands the
 * merged list to DiffFileLists to show that kept records cause no differences. The second passes
 * an empty unread list and expects both to stay as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info_list.h"
#include "tests/support/records.h"
#include "tests/support/snapshot.h"
#include "tests/support/system_facts.h"

namespace {

using kelvane::test::CSnapshot;
using kelvane::test::NativePath;
using kelvane::test::Record;

CUnreadFolder Unread(const char* path) {
    return CUnreadFolder{NativePath(path).c_str(), 13};
}

std::vector<std::string> NativePaths(std::initializer_list<const char*> paths) {
    std::vector<std::string> native;
    for (const char* path : paths) {
        native.push_back(NativePath(path));
    }
    return native;
}

// What an unreadable folder held last is kept, in place, and only that: not a sibling whose name
// it begins, not a folder the earlier snapshot never had.
TEST(KeepUnreadFoldersTest, KeepsTheLastKnownContentsInPlace) {
    CSnapshot previous;
    for (const CFileDirInfo& r : {
             Record("/w", "a.txt"),
             Record("/w", "sub", FILE_ATTRIBUTE_DIRECTORY, 0, 1),
             Record("/w/sub", "x.txt", FILE_ATTRIBUTE_NORMAL, 4),
             Record("/w/sub", "deep", FILE_ATTRIBUTE_DIRECTORY),
             Record("/w/sub/deep", "y.txt"),
             Record("/w", "sub2", FILE_ATTRIBUTE_DIRECTORY),
             Record("/w/sub2", "q.txt"),
         }) {
        previous.Add(r);
    }
    // This folder lies below sub, so while sub is unread nothing new can be learnt about it and
    // its entry has to be carried over.
    const CUnreadFolders previousUnread = {Unread("/w/sub/deep/locked")};

    CSnapshot now;
    for (const CFileDirInfo& r : {
             Record("/w", "a.txt"),
             Record("/w", "sub", FILE_ATTRIBUTE_DIRECTORY, 0, 2),  // its mode or time changed
             Record("/w", "sub2", FILE_ATTRIBUTE_DIRECTORY),
             Record("/w", "never-seen", FILE_ATTRIBUTE_DIRECTORY),
             Record("/w", "z.txt"),
         }) {
        now.Add(r);
    }
    // sub2 was read: its contents are gone for real.
    CUnreadFolders unread = {Unread("/w/never-seen"), Unread("/w/sub")};
    // The unread folders are not in the order of the list, so each must be found by its path.
    KeepUnreadFolders(previous.list, previousUnread, &now.list, &unread);

    EXPECT_EQ(now.Paths(),
              NativePaths({"/w/a.txt", "/w/sub", "/w/sub/x.txt", "/w/sub/deep", "/w/sub/deep/y.txt",
                           "/w/sub2", "/w/never-seen", "/w/z.txt"}));
    // The two given entries keep their places, even never-seen, for which there was nothing to
    // keep; the carried one comes last.
    ASSERT_EQ(unread.size(), 3u);
    EXPECT_EQ(unread[0].path, NativePath("/w/never-seen").c_str());
    EXPECT_EQ(unread[1].path, NativePath("/w/sub").c_str());
    EXPECT_EQ(unread[2].path, NativePath("/w/sub/deep/locked").c_str());

    // So the differences are what really changed, and nothing below sub.
    std::vector<CFileDirChange> changes;
    DiffFileLists(previous.list, now.list, &changes);
    std::vector<std::string> lines;
    for (const CFileDirChange& change : changes) {
        lines.push_back(std::to_string(change.kind) + " " + std::string(change.info.GetFilePath()));
    }
    // Deleted, created, then changed: sub itself differs by its last value, 1 before and 2 now.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1 " + NativePath("/w/sub2/q.txt"), "2 " + NativePath("/w/never-seen"),
                         "2 " + NativePath("/w/z.txt"), "3 " + NativePath("/w/sub")}));
}

TEST(KeepUnreadFoldersTest, NothingUnreadLeavesTheListAlone) {
    CSnapshot previous;
    previous.Add(Record("/w", "a.txt"));
    CSnapshot now;
    now.Add(Record("/w", "b.txt"));
    CUnreadFolders unread;
    // The earlier unread folder is not carried over either, as no folder above it is unread now.
    KeepUnreadFolders(previous.list, {Unread("/w/gone")}, &now.list, &unread);
    EXPECT_EQ(now.Paths(), NativePaths({"/w/b.txt"}));
    EXPECT_TRUE(unread.empty());
}

}  // namespace
