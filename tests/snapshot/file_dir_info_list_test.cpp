// Where records live: a scan's in blocks its list holds, others on their own; what a list frees,
// and what stays valid after it is gone.
#include "snapshot/file_dir_info_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/records.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::MakeDir;
using kelvane::test::Record;
using kelvane::test::WriteFile;

// A small tree: top/a.txt, top/sub/{b.txt,c.txt}, top/sub/deeper/d.txt.
void MakeTree(const CTempDir& dir) {
    WriteFile(dir / "a.txt");
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/b.txt");
    WriteFile(dir / "sub/c.txt");
    MakeDir(dir / "sub/deeper");
    WriteFile(dir / "sub/deeper/d.txt");
}

const CFileDirInfo* FindPath(const CFileDirInfoList& list, const std::string& path) {
    for (const CFileDirInfo* info : list) {
        if (info->GetFilePath() == path.c_str()) {
            return info;
        }
    }
    return nullptr;
}

// Every folder node a list's records use is freed with it, those of block records (held by the
// blocks' storage) and those of records made with new (held by each record) alike.
TEST(ClearFileListTest, FreesBlockAndHeapRecordsAlike) {
    EXPECT_FALSE(ClearFileList(nullptr));
    const std::size_t before = CFolderNode::GetLiveCount();
    {
        CFileDirInfoList list;
        EXPECT_FALSE(ClearFileList(&list));

        CTempDir dir;
        MakeTree(dir);
        list.AddTail(new CFileDirInfo(Record("/elsewhere", "first")));
        ASSERT_EQ(ScanDirectory(dir.Path().c_str(), &list), 7);
        list.AddTail(new CFileDirInfo(Record("/elsewhere", "last")));
        EXPECT_GT(CFolderNode::GetLiveCount(), before);
        EXPECT_TRUE(ClearFileList(&list));
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_FALSE(ClearFileList(&list));
    }
    EXPECT_EQ(CFolderNode::GetLiveCount(), before);
}

TEST(ClearFileListTest, NullElementIsABrokenInvariant) {
    const std::size_t before = CFolderNode::GetLiveCount();
    CTempDir dir;
    MakeTree(dir);
    CFileDirInfoList list;
    list.AddTail(new CFileDirInfo(Record("/elsewhere", "kept")));
    list.AddTail(nullptr);
    ASSERT_GT(ScanDirectory(dir.Path().c_str(), &list), 2);
    try {
        ClearFileList(&list);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "pFDI == NULL");
    }
    // Nothing leaks and nothing dangles.
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(CFolderNode::GetLiveCount(), before);
}

// What a change handler gets is a copy: it owns its name and holds its folder, so it outlives
// the snapshot, as does a record copied with new.
TEST(FileDirInfoListTest, CopiesOutliveTheirSnapshot) {
    CTempDir dir;
    MakeTree(dir);
    const std::string path = dir / "sub/deeper/d.txt";
    CFileDirInfo value;
    CFileDirInfo* copy = nullptr;
    {
        CFileDirInfoList list;
        ASSERT_EQ(ScanDirectory(dir.Path().c_str(), &list), 6);
        const CFileDirInfo* found = FindPath(list, path);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->IsInBlock());
        value = *found;
        copy = new CFileDirInfo(*found);
        EXPECT_FALSE(copy->IsInBlock());
        EXPECT_TRUE(ClearFileList(&list));
    }
    EXPECT_EQ(value.GetFilePath(), path.c_str());
    EXPECT_EQ(copy->GetFilePath(), path.c_str());
    EXPECT_EQ(copy->GetRoot(), (dir / "sub/deeper").c_str());

    // And it still matches the same entry in a later snapshot, by path and as a whole.
    CFileDirInfoList later;
    ASSERT_EQ(ScanDirectory(dir.Path().c_str(), &later), 6);
    const CFileDirInfo* again = FindPath(later, path);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(copy->IsSamePath(*again));
    EXPECT_TRUE(copy->IsSame(*again));
    EXPECT_FALSE(copy->IsSamePath(*FindPath(later, dir / "sub/c.txt")));
    DeleteFileDirInfo(copy);
    ClearFileList(&later);
}

// Patching a snapshot in place: the records of one folder re-listed on their own replace those
// the snapshot had, the list taken from going away at once; records moved one by one into
// another list bring their storage with them.
TEST(FileDirInfoListTest, ReplacedRangesAndMovedRecordsStayValid) {
    const std::size_t before = CFolderNode::GetLiveCount();
    CTempDir dir;
    MakeTree(dir);
    CFileDirInfoList list;
    ASSERT_EQ(ScanDirectory(dir.Path().c_str(), &list), 6);
    // In scan order: a.txt, sub, sub/b.txt, sub/c.txt, sub/deeper, sub/deeper/d.txt (the top
    // folder's own entries in the system's order).
    std::size_t first = 0;
    while (first < std::size_t(list.GetCount()) &&
           (*(list.begin() + std::ptrdiff_t(first)))->GetRoot() != (dir / "sub").c_str()) {
        ++first;
    }
    ASSERT_LT(first, std::size_t(list.GetCount()));
    std::size_t last = first;
    while (last < std::size_t(list.GetCount()) &&
           (*(list.begin() + std::ptrdiff_t(last)))->GetFilePath().Find((dir / "sub/").c_str()) ==
               0) {
        ++last;
    }
    ASSERT_EQ(last - first, 4u);  // b.txt, c.txt, deeper, deeper/d.txt in some order

    WriteFile(dir / "sub/e.txt");
    {
        CFileDirInfoList relisted;
        ASSERT_EQ(ScanDirectory((dir / "sub").c_str(), &relisted), 5);
        relisted.AddTail(new CFileDirInfo(Record("/elsewhere", "by hand")));
        list.ReplaceRange(first, last, &relisted);
        EXPECT_EQ(relisted.GetCount(), 0);
    }
    EXPECT_EQ(list.GetCount(), 6 - 4 + 6);
    EXPECT_NE(FindPath(list, dir / "sub/e.txt"), nullptr);
    EXPECT_NE(FindPath(list, dir / "sub/deeper/d.txt"), nullptr);
    EXPECT_NE(FindPath(list, dir / "a.txt"), nullptr);

    // One record taken out and freed, one moved on its own into a list that outlives this one.
    CFileDirInfoList other;
    {
        CFileDirInfoList keep;
        for (CFileDirInfo* info : list) {
            keep.AddTail(info);
        }
        list.RemoveAll();
        CFileDirInfo* dropped = *keep.begin();
        for (auto it = keep.begin() + 1; it != keep.end(); ++it) {
            if ((*it)->GetFilePath() == (dir / "sub/e.txt").c_str()) {
                other.AddTail(*it);
            } else {
                list.AddTail(*it);
            }
        }
        DeleteFileDirInfo(dropped);
        keep.RemoveAll();
        ClearFileList(&list);
    }
    ASSERT_EQ(other.GetCount(), 1);
    EXPECT_EQ((*other.begin())->GetFilePath(), (dir / "sub/e.txt").c_str());
    ClearFileList(&other);
    EXPECT_EQ(CFolderNode::GetLiveCount(), before);
}

}  // namespace
