/*
 * Checks CompareFileLists, which reduces two snapshots to one kind of change and one record to
 * report. Most tests go through the fixture's Compare, which runs PlainCompareFileLists on the
 * same lists and demands the same answer. The long-list test calls CompareFileLists directly and
 * works out its answers while it builds the lists, then asks with the shared pool at 1, 2 and 16
 * threads. The last test also holds the report against DiffFileLists. Locale and pool size outlast
 * a test, so both are reset afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/thread_pool.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info_list.h"
#include "tests/support/plain_compare.h"
#include "tests/support/records.h"
#include "tests/support/snapshot.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::test::CSnapshot;
using kelvane::test::CTempDir;
using kelvane::test::MakeDir;
using kelvane::test::Record;
using kelvane::test::SetTimes;
using kelvane::test::WriteFile;

// The folder needs its own check because the find data carry the bare name: x.txt in /w and in
// /w/sub could otherwise pass for one record. memcmp also looks at the bytes behind a name's
// terminator, and x and y start uninitialised, so GetFindData has to fill the whole structure.
bool SameRecord(const CFileDirInfo& a, const CFileDirInfo& b) {
    WIN32_FIND_DATAA x, y;
    a.GetFindData(&x);
    b.GetFindData(&y);
    return std::memcmp(&x, &y, sizeof x) == 0 && a.GetRoot() == b.GetRoot();
}

class CompareFileListsTest : public ::testing::Test {
protected:
    // The lists hold non-ASCII letters in both cases, and the C case functions go by the locale.
    // It is process-wide, so TearDown restores "C", the locale a program starts in, for later
    // tests.
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    // Runs both versions and checks they agree; returns the kind and the reported record.
    int Compare(CSnapshot& before, CSnapshot& after, CFileDirInfo* result) {
        // Both slots start out default-constructed, with the root "default.txt"; the no-change
        // branch below relies on that text to see that CompareFileLists left its slot alone.
        CFileDirInfo plain;
        const int plainKind =
            kelvane::test::PlainCompareFileLists(&before.list, &after.list, &plain);
        CFileDirInfo fast;
        const int kind = CompareFileLists(&before.list, &after.list, &fast);
        EXPECT_EQ(kind, plainKind);
        if (kind != DIR_CHANGE_NONE) {
            EXPECT_TRUE(SameRecord(fast, plain))
                << fast.GetFilePath() << " vs " << plain.GetFilePath();
            result->Assign(&fast);
        } else {
            EXPECT_EQ(fast.GetRoot(), "default.txt");  // the slot is left as it was
        }
        return kind;
    }
};

TEST_F(CompareFileListsTest, CasesByHand) {
    // The last two arguments are the size and the last-write time: aBigger is a with size 5
    // instead of 1, subLater is sub with time 11 instead of 10. aRenamed keeps the size and time
    // of a, so the path alone sets them apart.
    const CFileDirInfo a = Record("/w", "a.txt", FILE_ATTRIBUTE_NORMAL, 1, 10);
    const CFileDirInfo b = Record("/w", "b.txt", FILE_ATTRIBUTE_NORMAL, 2, 10);
    const CFileDirInfo c = Record("/w", "c.txt", FILE_ATTRIBUTE_NORMAL, 3, 10);
    const CFileDirInfo sub = Record("/w", "sub", FILE_ATTRIBUTE_DIRECTORY, 0, 10);
    const CFileDirInfo subLater = Record("/w", "sub", FILE_ATTRIBUTE_DIRECTORY, 0, 11);
    const CFileDirInfo inSub = Record("/w/sub", "n.txt", FILE_ATTRIBUTE_NORMAL, 0, 11);
    const CFileDirInfo aBigger = Record("/w", "a.txt", FILE_ATTRIBUTE_NORMAL, 5, 10);
    const CFileDirInfo aRenamed = Record("/w", "q.txt", FILE_ATTRIBUTE_NORMAL, 1, 10);
    const CFileDirInfo aUpper = Record("/W", "A.TXT", FILE_ATTRIBUTE_NORMAL, 1, 10);
    const CFileDirInfo bBigger = Record("/w", "b.txt", FILE_ATTRIBUTE_NORMAL, 9, 10);
    const CFileDirInfo ctrl = Record("/w", "ctrl", FILE_ATTRIBUTE_NORMAL, 4, 10);
    // Case twins: two files on a file system that tells case apart. Where file systems ignore
    // case they are one path, and identical records are no change.
    const bool twins = kelvane::test::kSystem.caseSensitivePaths;
    const CFileDirInfo report = Record("/w", "report", FILE_ATTRIBUTE_NORMAL, 7, 10);
    const CFileDirInfo Report = Record("/w", "Report", FILE_ATTRIBUTE_NORMAL, 7, 10);

    struct Case {
        const char* what;
        std::vector<CFileDirInfo> before, after;
        int kind;
        const CFileDirInfo* reported;
    };
    // Where the paths at a position differ, the old record is expected as deleted if its path is
    // gone, otherwise the new one as created. From {sub, b, ctrl} to {sub, ctrl, a}, position 1
    // pairs b with ctrl; b is gone, so b is deleted. From {sub, ctrl, b} to {sub, a, ctrl} it
    // pairs ctrl with a; ctrl is still listed, so a is created.
    const std::vector<Case> cases = {
        {"two empty snapshots", {}, {}, DIR_CHANGE_NONE, nullptr},
        {"identical snapshots", {a, b, c}, {a, b, c}, DIR_CHANGE_NONE, nullptr},
        {"paths differ only in case",
         {a},
         {aUpper},
         twins ? DIR_CHANGE_DELETED : DIR_CHANGE_NONE,
         twins ? &a : nullptr},
        {"a case twin created",
         {Report},
         {report, Report},
         twins ? DIR_CHANGE_CREATED : DIR_CHANGE_NONE,
         twins ? &report : nullptr},
        {"the other twin created",
         {report},
         {report, Report},
         twins ? DIR_CHANGE_CREATED : DIR_CHANGE_NONE,
         twins ? &Report : nullptr},
        {"a case twin deleted",
         {report, Report},
         {Report},
         twins ? DIR_CHANGE_DELETED : DIR_CHANGE_NONE,
         twins ? &report : nullptr},
        {"the other twin deleted",
         {report, Report},
         {report},
         twins ? DIR_CHANGE_DELETED : DIR_CHANGE_NONE,
         twins ? &Report : nullptr},
        {"size changed", {a, b}, {aBigger, b}, DIR_CHANGE_CHANGED, &aBigger},
        // Equal counts with another path at the first difference: the first real difference,
        // never an untouched entry at a shifted position, nor a new one called changed.
        {"renamed in place", {a, b}, {aRenamed, b}, DIR_CHANGE_DELETED, &a},
        {"one removed and one added", {a, b}, {b, c}, DIR_CHANGE_DELETED, &a},
        {"one added in front, one removed behind", {b, c}, {a, b}, DIR_CHANGE_CREATED, &a},
        {"one removed, one added, an untouched file between",
         {sub, b, ctrl},
         {sub, ctrl, a},
         DIR_CHANGE_DELETED,
         &b},
        {"one added before an untouched file, one removed after it",
         {sub, ctrl, b},
         {sub, a, ctrl},
         DIR_CHANGE_CREATED,
         &a},
        {"the same entries listed in another order",
         {a, b, c},
         {c, a, b},
         DIR_CHANGE_NONE,
         nullptr},
        {"listed in another order, one of them changed",
         {a, b},
         {bBigger, a},
         DIR_CHANGE_CHANGED,
         &bBigger},
        {"added anywhere in the list", {a, c}, {a, b, c}, DIR_CHANGE_CREATED, &b},
        {"removed", {a, b, c}, {a, c}, DIR_CHANGE_DELETED, &b},
        {"two added: the first only", {a}, {b, a, c}, DIR_CHANGE_CREATED, &b},
        {"added in a sub-folder whose time changed",
         {sub, a},
         {subLater, inSub, a},
         DIR_CHANGE_CREATED,
         &inSub},
        {"removed from a sub-folder whose time changed",
         {subLater, inSub, a},
         {sub, a},
         DIR_CHANGE_DELETED,
         &inSub},
        // Every path still matches: fall back to the first record with no identical partner.
        {"a duplicate that differs", {a}, {a, aBigger}, DIR_CHANGE_CREATED, &aBigger},
        {"an exact duplicate", {a}, {a, a}, DIR_CHANGE_NONE, nullptr},
        {"everything gone", {a, b}, {}, DIR_CHANGE_DELETED, &a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSnapshot before, after;
        for (const CFileDirInfo& r : c.before)
            before.Add(r);
        for (const CFileDirInfo& r : c.after)
            after.Add(r);
        CFileDirInfo result;
        EXPECT_EQ(Compare(before, after, &result), c.kind);
        if (c.reported != nullptr) {
            EXPECT_TRUE(SameRecord(result, *c.reported)) << result.GetFilePath();
        }
    }
}

// The fast comparison and the plain one agree on random list pairs built to hit every branch:
// equal and unequal counts, duplicates, case variants (also of non-ASCII and invalid bytes),
// changed sizes, times and attributes.
TEST_F(CompareFileListsTest, AgreesWithThePlainRulesOnRandomLists) {
    // Eight roots and eight names make just 64 pairs, so equal paths and paths that differ in case
    // come up by chance even in short lists. "sub" is both a name and the last part of a root.
    const char* roots[] = {"/w", "/w/", "/W", "/w/sub", "/W/SUB", "", "/w/\xc3\xa4", "/W/\xc3\x84"};
    const char* names[] = {"a.txt",        "A.TXT", "b",     "\xc3\xa4.txt",
                           "\xc3\x84.TXT", "x\xff", "X\xff", "sub"};
    const DWORD attributes[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_DIRECTORY,
                                FILE_ATTRIBUTE_READONLY};
    std::mt19937 random(20261222);
    auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    std::vector<CString> rootTexts(std::begin(roots), std::end(roots));
    auto randomRecord = [&] {
        WIN32_FIND_DATAA data = kelvane::test::FindData(names[pick(8)], attributes[pick(3)],
                                                        DWORD(pick(2)), DWORD(pick(2)));
        // About one record in four gets the upper 32 bits of its size set: with a low half of 1
        // the size is then 4294967297 instead of 1, which a comparison of low halves would miss.
        // The time is treated alike.
        data.nFileSizeHigh = DWORD(pick(4) == 0);
        data.ftLastWriteTime.dwHighDateTime = DWORD(pick(4) == 0);
        return CFileDirInfo(data, rootTexts[std::size_t(pick(8))]);
    };

    // Indexed by the DIR_CHANGE_ value that Compare returns, so those four values have to lie
    // between 0 and 3.
    int kinds[4] = {0, 0, 0, 0};
    for (int round = 0; round < 20000; ++round) {
        std::vector<CFileDirInfo> first;
        for (int n = pick(10); n > 0; --n) {
            first.push_back(randomRecord());
        }
        std::vector<CFileDirInfo> second = first;
        if (pick(5) == 0) {
            second.clear();
            for (int n = pick(10); n > 0; --n) {
                second.push_back(randomRecord());
            }
        } else {
            for (int edits = pick(3); edits > 0; --edits) {
                const int what = pick(3);
                // May be one past the end: an insertion then appends, while an erase or a
                // replacement is dropped. In an empty list position 0 is already the end, so
                // nothing is erased or overwritten there.
                const std::size_t at = std::size_t(pick(int(second.size()) + 1));
                if (what == 0) {
                    second.insert(second.begin() + long(at), randomRecord());
                } else if (at < second.size()) {
                    if (what == 1) {
                        second.erase(second.begin() + long(at));
                    } else {
                        second[at] = randomRecord();
                    }
                }
            }
        }
        CSnapshot before, after;
        for (const CFileDirInfo& r : first)
            before.Add(r);
        for (const CFileDirInfo& r : second)
            after.Add(r);
        CFileDirInfo result;
        const int kind = Compare(before, after, &result);
        ++kinds[kind];
        if (HasFailure()) {
            FAIL() << "first disagreement in round " << round;
        }
    }
    // Agreement proves little for a kind that hardly comes up, so each of the four must occur more
    // than 100 times in the 20000 rounds. A change to the name pools or the edits can break this.
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_GT(kinds[kind], 100) << "kind " << kind << " barely exercised";
    }
}

// Lists long enough to be compared in slices on several threads, with one change (or two) at
// random places: each answer is known from how the lists were made, and is the same whatever the
// pool's size.
TEST_F(CompareFileListsTest, LongListsInSlices) {
    std::vector<CString> roots;
    // 5000 folders of 20 files give the 100000 records below; a larger count would index past the
    // end of roots. Record 345, for one, is e5.txt in /t/f17, since 345 / 20 is 17 and 345 % 20 is
    // 5.
    for (int folder = 0; folder < 5000; ++folder) {
        roots.emplace_back(("/t/f" + std::to_string(folder)).c_str());
    }
    auto record = [&roots](int i, DWORD size) {
        const std::string name = "e" + std::to_string(i % 20) + ".txt";
        return CFileDirInfo(kelvane::test::FindData(name.c_str(), FILE_ATTRIBUTE_NORMAL, size, 5),
                            roots[std::size_t(i / 20)]);
    };
    const int count = 100000;
    std::mt19937 random(8);
    for (int round = 0; round < 12; ++round) {
        const int at = int(random() % count);
        const int other = int(random() % count);
        const int what = round % 6;
        SCOPED_TRACE(what);
        CSnapshot before, after;
        // No generated file is called new.txt, so this path is new wherever it goes in. Mostly it
        // stands among records of other folders, as the records of /t/f17 are just 340 to 359.
        const CFileDirInfo extra = Record("/t/f17", "new.txt", FILE_ATTRIBUTE_NORMAL, 1, 5);
        int kind = DIR_CHANGE_NONE;
        CFileDirInfo expected;
        for (int i = 0; i < count; ++i) {
            const CFileDirInfo mine = record(i, 10);
            before.Add(mine);
            if (what == 0 && i == at) {  // created
                after.Add(extra);
                expected = extra;
                kind = DIR_CHANGE_CREATED;
            }
            if (what == 1 && i == at) {  // deleted
                expected = mine;
                kind = DIR_CHANGE_DELETED;
                continue;
            }
            if (what == 2 && i == at) {  // changed
                after.Add(record(i, 11));
                expected = record(i, 11);
                kind = DIR_CHANGE_CHANGED;
                continue;
            }
            if (what == 3 && (i == at || i == other)) {  // two created: the first is named
                const CFileDirInfo made = Record("/t/f9", std::to_string(i).c_str());
                after.Add(made);
                // The name is i itself, so two draws make two paths. The one at the lower index
                // comes first in the list and is the one to report, whichever draw it came from.
                if (i == std::min(at, other)) {
                    expected = made;
                }
                kind = DIR_CHANGE_CREATED;
            }
            if (what == 4 && i == at) {  // a second record for a path: only IsSame tells
                // Goes in front of the untouched size-10 record. Both lists then hold the same
                // paths, so the size-12 record is named for having no identical partner in before,
                // and its kind is created, not changed.
                after.Add(record(i, 12));
                expected = record(i, 12);
                kind = DIR_CHANGE_CREATED;
            }
            if (what == 5 && i == at) {  // an exact duplicate: nothing to name
                after.Add(mine);
            }
            after.Add(mine);
        }
        // Equal draws insert one file instead of two, which is not what this case is for, so the
        // round is left out.
        if (what == 3 && at == other) {
            continue;
        }
        for (int threads : {1, 2, 16}) {
            CThreadPool::Shared().SetThreadCount(threads);
            CFileDirInfo result;
            EXPECT_EQ(CompareFileLists(&before.list, &after.list, &result), kind) << threads;
            if (kind != DIR_CHANGE_NONE) {
                EXPECT_TRUE(SameRecord(result, expected))
                    << threads << ": " << result.GetFilePath() << " vs " << expected.GetFilePath();
            }
        }
        // The pool is shared, so without this the 16 threads of the last pass would stay set for
        // the tests that follow.
        CThreadPool::Shared().SetThreadCount(0);
    }
}

// Case twins on disk: each one created or deleted beside the other is named.
TEST_F(CompareFileListsTest, CaseTwinsOnDisk) {
    if (!kelvane::test::kSystem.caseSensitivePaths) {
        GTEST_SKIP() << "this system's file systems hold no two names that differ only in case";
    }
    CTempDir dir;
    MakeDir(dir / "sub");
    // Same content and same time, so the twins' records differ in the name alone and neither size
    // nor time can help to tell them apart.
    auto twin = [&dir](const char* name) {
        WriteFile(dir / name, "same");
        SetTimes(dir / name, 1000000000);
    };
    auto scan = [&dir](CSnapshot& snap) {
        SetTimes(dir / "sub", 1000000000);  // the folder's own record stays the same
        ScanDirectory((dir / "sub").c_str(), &snap.list);
    };
    struct Case {
        std::vector<const char*> before;
        const char* created;  // or, when null, deleted
        const char* deleted;
    };
    for (const Case& c :
         {Case{{"sub/Report"}, "sub/report", nullptr}, Case{{"sub/report"}, "sub/Report", nullptr},
          Case{{"sub/report", "sub/Report"}, nullptr, "sub/report"},
          Case{{"sub/report", "sub/Report"}, nullptr, "sub/Report"}}) {
        const char* name = c.created != nullptr ? c.created : c.deleted;
        SCOPED_TRACE(name);
        // The four cases share one folder, so what the previous one left is cleared first. The
        // results are not checked because either file may be missing, as both are in the first
        // case.
        unlink((dir / "sub/report").c_str());
        unlink((dir / "sub/Report").c_str());
        for (const char* existing : c.before) {
            twin(existing);
        }
        CSnapshot before;
        scan(before);
        if (c.created != nullptr) {
            twin(c.created);
        } else {
            ASSERT_EQ(unlink((dir / c.deleted).c_str()), 0);
        }
        CSnapshot after;
        scan(after);
        CFileDirInfo result;
        EXPECT_EQ(Compare(before, after, &result),
                  c.created != nullptr ? DIR_CHANGE_CREATED : DIR_CHANGE_DELETED);
        EXPECT_EQ(result.GetFilePath(), (dir / name).c_str());
    }
}

// The comparison on real snapshots, where creating or removing an entry changes its folder's
// last-write time too. The folder is first set back in time so that the change is certain.
TEST_F(CompareFileListsTest, NamesTheEntryNotItsFolder) {
    CTempDir dir;
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/x.txt");
    WriteFile(dir / "top.txt");
    SetTimes(dir / "sub", 1000000000);

    auto scan = [&dir](CSnapshot& snap) { ScanDirectory(dir.Path().c_str(), &snap.list); };
    CSnapshot initial;
    scan(initial);

    // The new entry also gives sub another last-write time, so the snapshots differ in two
    // records; the created file has to win over the changed folder.
    WriteFile(dir / "sub/new.txt");
    CSnapshot created;
    scan(created);
    CFileDirInfo result;
    EXPECT_EQ(Compare(initial, created, &result), DIR_CHANGE_CREATED);
    EXPECT_EQ(result.GetFilePath(), (dir / "sub/new.txt").c_str());

    // Creating new.txt moved the folder's time. Put back and scanned again, it is sure to differ
    // once x.txt is unlinked, so the deletion too has to win over a changed folder.
    SetTimes(dir / "sub", 1000000000);
    CSnapshot reset;
    scan(reset);
    ASSERT_EQ(unlink((dir / "sub/x.txt").c_str()), 0);
    CSnapshot deleted;
    scan(deleted);
    EXPECT_EQ(Compare(reset, deleted, &result), DIR_CHANGE_DELETED);
    EXPECT_EQ(result.GetFilePath(), (dir / "sub/x.txt").c_str());

    WriteFile(dir / "top.txt", "longer now");
    CSnapshot written;
    scan(written);
    EXPECT_EQ(Compare(deleted, written, &result), DIR_CHANGE_CHANGED);
    EXPECT_EQ(result.GetFilePath(), (dir / "top.txt").c_str());
}

}  // namespace

namespace {

// One entry deleted and another created in a folder whose time is then put back (as tar, rsync
// -a and cp -a leave it): equal counts, and the entries after the change sit at shifted places.
// The report is a real difference, the first of its kind that every-change mode lists, and never
// the untouched file.
TEST_F(CompareFileListsTest, EqualCountsNameARealDifference) {
    CTempDir dir;
    MakeDir(dir / "d");
    WriteFile(dir / "d/ctrl", "c");
    WriteFile(dir / "d/b", "b");
    SetTimes(dir / "d", 1000000000);
    auto scan = [&dir](CSnapshot& snap) { ScanDirectory(dir.Path().c_str(), &snap.list); };
    CSnapshot before;
    scan(before);
    // b goes and a comes while ctrl stays, so the counts match but entries need not pair up by
    // position. With the folder's time put back, a and b are the real differences left.
    kelvane::test::RemoveFile(dir / "d/b");
    WriteFile(dir / "d/a", "a");
    SetTimes(dir / "d", 1000000000);
    CSnapshot after;
    scan(after);
    ASSERT_EQ(before.list.GetCount(), after.list.GetCount());

    CFileDirInfo result;
    const int kind = Compare(before, after, &result);
    std::vector<CFileDirChange> changes;
    DiffFileLists(before.list, after.list, &changes);
    // The expected kind is not fixed: whichever one Compare returned must also be listed by
    // DiffFileLists, with the same record first among those of that kind. The pointer refers into
    // changes, which must stay unmodified while it is used.
    const CFileDirChange* firstOfKind = nullptr;
    for (const CFileDirChange& change : changes) {
        if (change.kind == kind) {
            firstOfKind = &change;
            break;
        }
    }
    ASSERT_NE(firstOfKind, nullptr) << "kind " << kind << " is no real difference";
    EXPECT_TRUE(SameRecord(result, firstOfKind->info)) << result.GetFilePath();
    EXPECT_NE(result.GetFilePath(), (dir / "d/ctrl").c_str());
}

}  // namespace
