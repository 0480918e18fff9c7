/*
 * Checks a single file record: how folder and name join into a path, how find data goes in and
 * comes out, what the attributes and the name say about the entry, and when two records count as
 * the same. Most tests run a table of cases through one loop and print the case on failure. Paths
 * are written with '/' and pass through Native, so one table serves systems with different
 * separators.
 */
#include "snapshot/file_dir_info.h"

#include <gtest/gtest.h>

#include <clocale>

#include "tests/support/records.h"

namespace {

using kelvane::test::FindData;
using kelvane::test::NativePath;
using kelvane::test::Record;

// A path written with '/', as this system writes it.
CString Native(const char* path) {
    return CString(NativePath(path));
}

// A separator is added unless the folder is empty or already ends with one. An empty name makes no
// difference to that, so "/w" and "" give "/w/".
TEST(JoinPathTest, SeparatorRule) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    // Written with '/' for this system's separator.
    const Case cases[] = {
        {"/", "a.txt", "/a.txt"},
        {"/w", "a.txt", "/w/a.txt"},
        {"/w/", "a.txt", "/w/a.txt"},
        {"", "a.txt", "a.txt"},
        {"/w", "", "/w/"},
        {"rel//dir", "b", "rel//dir/b"},  // no normalisation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinPath(Native(c.folder), c.name), Native(c.joined))
            << c.folder << " + " << c.name;
    }
    // The other system's separator is an ordinary character.
#ifdef _WIN32
    EXPECT_EQ(JoinPath("C:/w", "a.txt"), "C:/w\\a.txt");
#else
    EXPECT_EQ(JoinPath("C:\\w", "a.txt"), "C:\\w/a.txt");
#endif
}

TEST(CFileDirInfoTest, ConstructionAndAccessors) {
    // A default-constructed record has the root text default.txt, not an empty one, so an empty
    // root is no sign of an unfilled record.
    const CFileDirInfo slot;
    EXPECT_EQ(slot.GetRoot(), "default.txt");
    EXPECT_EQ(slot.GetAttributes(), 0u);
    EXPECT_EQ(slot.GetFileName(), "");

    // The size is split into two halves: 3 high and 42 low stand for 3 * 2^32 + 42 = 12884901930
    // bytes, and both halves must survive.
    WIN32_FIND_DATAA data = FindData("a.txt", FILE_ATTRIBUTE_NORMAL, 42, 7);
    data.nFileSizeHigh = 3;
    data.ftCreationTime.dwLowDateTime = 99;
    CFileDirInfo info(data, Native("/w"));
    EXPECT_EQ(info.GetFilePath(), Native("/w/a.txt"));
    DWORD high = 0, low = 0;
    info.GetFileSize(&high, &low);
    EXPECT_EQ(high, 3u);
    EXPECT_EQ(low, 42u);
    FILETIME written;
    EXPECT_EQ(info.GetLastWriteTime(&written), &written);
    EXPECT_EQ(written.dwLowDateTime, 7u);

    // Rebuilt whole but for the times that are never compared or shown.
    WIN32_FIND_DATAA copied;
    EXPECT_EQ(info.GetFindData(&copied), &copied);
    // The record does not keep the creation time, so the 99 set above comes back as zero. The
    // expected data is zeroed to match before the comparison of all bytes.
    data.ftCreationTime = FILETIME{};
    EXPECT_EQ(std::memcmp(&copied, &data, sizeof data), 0);  // all 320 bytes

    CFileDirInfo other;
    EXPECT_EQ(other.Assign(&info), &other);
    EXPECT_EQ(other.GetFilePath(), Native("/w/a.txt"));
    EXPECT_EQ(other.GetFolder(), info.GetFolder());  // one folder node, shared
    // Both records share a folder node at this point. Giving one a new root must leave that node
    // alone, or the path of info would change too.
    other.SetRoot(Native("/v"));
    other.SetFindData(FindData("b"));
    EXPECT_EQ(other.GetFilePath(), Native("/v/b"));
    EXPECT_EQ(info.GetFilePath(), Native("/w/a.txt"));
}

TEST(CFileDirInfoTest, AttributePredicates) {
    struct Case {
        DWORD attributes;
        BOOL directory, hidden, system;
    };
    // In the last case a plain bit test would answer TRUE to each question, so the predicates have
    // to rule out that value first.
    const Case cases[] = {
        {FILE_ATTRIBUTE_NORMAL, FALSE, FALSE, FALSE},
        {FILE_ATTRIBUTE_DIRECTORY, TRUE, FALSE, FALSE},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FALSE, TRUE, TRUE},
        {INVALID_FILE_ATTRIBUTES, FALSE, FALSE, FALSE},  // all bits set, but "unknown"
    };
    for (const Case& c : cases) {
        const CFileDirInfo info = Record("/w", "x", c.attributes);
        // EXPECT_EQ compares with TRUE, which is 1, so returning the masked bit itself, such as 16
        // for a directory, would fail.
        EXPECT_EQ(info.IsDirectory(), c.directory) << std::hex << c.attributes;
        EXPECT_EQ(info.IsHidden(), c.hidden) << std::hex << c.attributes;
        EXPECT_EQ(info.IsSystem(), c.system) << std::hex << c.attributes;
    }
    EXPECT_FALSE(Record("/w", "x", INVALID_FILE_ATTRIBUTES).IsTemporary());
    EXPECT_TRUE(Record("/w", "x.tmp", INVALID_FILE_ATTRIBUTES).IsTemporary());
    EXPECT_TRUE(Record("/w", "x", FILE_ATTRIBUTE_TEMPORARY).IsTemporary());
}

TEST(CFileDirInfoTest, TemporaryNames) {
    // The locale holds for the whole process, so it is set back to "C" at the end. The checks in
    // between are EXPECTs, which do not leave the function early.
    std::setlocale(LC_ALL, "C.UTF-8");
    // Case does not matter, and plan.tmpl and x.bakery show that an extension only has to begin
    // with tmp or bak. The first name counts by its prefix.
    for (const char* name : {"~$report.doc", "notes.TMP", "data.Bak", "plan.tmpl", "x.bakery",
                             "a.b.TmP", "x..BAK", "\xc3\x84.TMP", "\xc3\xa4.bak"}) {
        EXPECT_TRUE(Record("/w", name).IsTemporary()) << name;
        EXPECT_FALSE(Record("/w", name).IsTrackedFile()) << name;
    }
    // Near misses: an extension one letter short, no dot at all, a tilde in the middle, nothing
    // after the dot. The byte \xff is not valid UTF-8 and must not upset the check.
    for (const char* name :
         {"readme.tm", "bak", "tmp", "a~b", "end.", "x.tm", "\xff.tm", "\xc3\xa4.tm"}) {
        EXPECT_FALSE(Record("/w", name).IsTemporary()) << name;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(CFileDirInfoTest, DotsAndTrackedFiles) {
    struct Case {
        const char* name;
        DWORD attributes;
        BOOL dot, dotDot, tracked;
    };
    // Directory, hidden and system entries are not tracked, while read-only files are. The name
    // "..." is an ordinary file, so a leading dot alone neither makes a dot entry nor hides one.
    const Case cases[] = {
        {".", FILE_ATTRIBUTE_DIRECTORY, TRUE, FALSE, FALSE},
        {"..", FILE_ATTRIBUTE_DIRECTORY, FALSE, TRUE, FALSE},
        {"...", FILE_ATTRIBUTE_NORMAL, FALSE, FALSE, TRUE},
        {"a.txt", FILE_ATTRIBUTE_NORMAL, FALSE, FALSE, TRUE},
        {"a.txt", FILE_ATTRIBUTE_READONLY, FALSE, FALSE, TRUE},
        {"sub", FILE_ATTRIBUTE_DIRECTORY, FALSE, FALSE, FALSE},
        {".h", FILE_ATTRIBUTE_HIDDEN, FALSE, FALSE, FALSE},
        {"fifo", FILE_ATTRIBUTE_SYSTEM, FALSE, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        const CFileDirInfo info = Record("/w", c.name, c.attributes);
        EXPECT_EQ(info.IsDot(), c.dot) << c.name;
        EXPECT_EQ(info.IsDotDot(), c.dotDot) << c.name;
        EXPECT_EQ(info.IsDots(), (c.dot || c.dotDot) ? TRUE : FALSE) << c.name;
        EXPECT_EQ(info.IsTrackedFile(), c.tracked) << c.name;
    }
}

TEST(CFileDirInfoTest, SameAndDifferent) {
    std::setlocale(LC_ALL, "C.UTF-8");
    const CFileDirInfo base = Record("/w", "a.txt", FILE_ATTRIBUTE_NORMAL, 10, 20);
    WIN32_FIND_DATAA data = FindData("a.txt", FILE_ATTRIBUTE_NORMAL, 10, 20);
    data.ftCreationTime.dwLowDateTime = 1;  // creation and access times do not count
    data.ftLastAccessTime.dwHighDateTime = 2;
    const CFileDirInfo other(data, Native("/w/"));  // nor does a folder's trailing separator
    EXPECT_TRUE(base.IsSamePath(other));
    EXPECT_TRUE(base.IsSame(other));
    EXPECT_FALSE(base.IsDifferent(other));

    WIN32_FIND_DATAA high = FindData("a.txt", FILE_ATTRIBUTE_NORMAL, 10, 20);
    high.nFileSizeHigh = 1;
    const CFileDirInfo variants[] = {
        CFileDirInfo(high, Native("/w")),
        Record("/w", "a.txt", FILE_ATTRIBUTE_NORMAL, 11, 20),
        Record("/w", "a.txt", FILE_ATTRIBUTE_NORMAL, 10, 21),
        Record("/w", "a.txt", FILE_ATTRIBUTE_READONLY, 10, 20),
        Record("/w", "b.txt", FILE_ATTRIBUTE_NORMAL, 10, 20),
        Record("/w/x", "a.txt", FILE_ATTRIBUTE_NORMAL, 10, 20),
        // The mode and owner a POSIX system adds: permission bits, owner, group.
        CFileDirInfo(FindData("a.txt", FILE_ATTRIBUTE_NORMAL, 10, 20), Native("/w"),
                     CPosixAttributes{0100600, 0, 0}),
        CFileDirInfo(FindData("a.txt", FILE_ATTRIBUTE_NORMAL, 10, 20), Native("/w"),
                     CPosixAttributes{0, 1000, 0}),
        CFileDirInfo(FindData("a.txt", FILE_ATTRIBUTE_NORMAL, 10, 20), Native("/w"),
                     CPosixAttributes{0, 0, 1000}),
    };
    // Each variant departs from base in one respect only, so a comparison that forgets a field
    // fails for that variant. The first has an equal low size half and differs by 2^32 bytes.
    for (const CFileDirInfo& variant : variants) {
        EXPECT_TRUE(base.IsDifferent(variant)) << variant.GetFilePath();
        EXPECT_FALSE(base.IsSame(variant)) << variant.GetFilePath();
    }
    std::setlocale(LC_ALL, "C");
}

// Linux file systems tell names apart byte for byte: names that differ only in case, in any
// encoding, are different entries.
TEST(CFileDirInfoTest, CaseTwinsAreDifferentPaths) {
    std::setlocale(LC_ALL, "C.UTF-8");
    struct Case {
        const char* root;
        const char* name;
        const char* otherRoot;
        const char* otherName;
    };
    for (const Case& c : {Case{"/w", "report", "/w", "Report"}, Case{"/w", "a", "/W", "a"},
                          Case{"/w", "\xc3\xa4", "/w", "\xc3\x84"},  // a and A with umlaut
                          Case{"/w", "x\xff", "/w", "X\xff"}}) {
        // Size, time and attributes are equal in both records, so the path alone decides, and
        // IsSamePath and IsSame must give the same answer.
        const CFileDirInfo mine = Record(c.root, c.name, FILE_ATTRIBUTE_NORMAL, 10, 20);
        const CFileDirInfo theirs = Record(c.otherRoot, c.otherName, FILE_ATTRIBUTE_NORMAL, 10, 20);
        // One path where the file systems ignore case.
        const BOOL same = kelvane::test::kSystem.caseSensitivePaths ? FALSE : TRUE;
        EXPECT_EQ(mine.IsSamePath(theirs), same) << c.name << " " << c.otherName;
        EXPECT_EQ(mine.IsSame(theirs), same) << c.name << " " << c.otherName;
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace
