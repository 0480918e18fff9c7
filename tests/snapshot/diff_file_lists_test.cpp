/*
 * Checks DiffFileLists, which compares two lists of file records and reports deletions, creations
 * and changes, in that order. A small fixed case pins the kinds and their order. Random snapshots
 * are then checked against PlainDiff, a slow but obvious search, and the changes are replayed on a
 * map of the old records to see that they lead to the new ones. A last case with 60000 records
 * compares a run on the pool with one on a single thread. The replays rely on no path occurring
 * twice in a list.
 */
#include "snapshot/diff_file_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/thread_pool.h"
#include "snapshot/snapshot.h"
#include "tests/support/records.h"
#include "tests/support/system_facts.h"

namespace {

using kelvane::test::IdentityKey;

using kelvane::test::Record;

// The differences as plainly stated: for each record, a search of the other list by path.
std::vector<CFileDirChange> PlainDiff(const CFileDirInfoList& before,
                                      const CFileDirInfoList& after) {
    auto find = [](const CFileDirInfoList& list, const CFileDirInfo& info) -> const CFileDirInfo* {
        for (CFileDirInfo* element : list) {
            const auto* other = static_cast<const CFileDirInfo*>(element);
            if (info.IsSamePath(*other)) {
                return other;
            }
        }
        return nullptr;
    };
    std::vector<CFileDirChange> changes;
    // The three passes set the order that the tests compare by position: deletions as in the first
    // list, then creations and then changes as in the second.
    for (CFileDirInfo* element : before) {
        const auto* info = static_cast<const CFileDirInfo*>(element);
        if (find(after, *info) == nullptr) {
            changes.push_back(CFileDirChange{DIR_CHANGE_DELETED, *info});
        }
    }
    for (CFileDirInfo* element : after) {
        const auto* info = static_cast<const CFileDirInfo*>(element);
        if (find(before, *info) == nullptr) {
            changes.push_back(CFileDirChange{DIR_CHANGE_CREATED, *info});
        }
    }
    for (CFileDirInfo* element : after) {
        const auto* info = static_cast<const CFileDirInfo*>(element);
        const CFileDirInfo* old = find(before, *info);
        if (old != nullptr && !old->IsSame(*info)) {
            changes.push_back(CFileDirChange{DIR_CHANGE_CHANGED, *info});
        }
    }
    return changes;
}

// The whole struct is compared byte for byte, even past the name's terminator, so GetFindData has
// to write every byte of the uninitialized x and y. The find data holds no folder, hence the
// separate comparison of the roots.
bool SameRecord(const CFileDirInfo& a, const CFileDirInfo& b) {
    WIN32_FIND_DATAA x, y;
    a.GetFindData(&x);
    b.GetFindData(&y);
    return std::memcmp(&x, &y, sizeof x) == 0 && a.GetRoot() == b.GetRoot();
}

// Only kind and path go into the text, which keeps a failure readable. Changes that differ in size
// or time look alike here, so the tests use SameRecord for those.
std::string Describe(const std::vector<CFileDirChange>& changes) {
    std::string text;
    for (const CFileDirChange& change : changes) {
        text += std::to_string(change.kind) + " " + std::string(change.info.GetFilePath()) + "\n";
    }
    return text;
}

void Fill(CSnapshot* snapshot, const std::vector<CFileDirInfo>& records) {
    for (const CFileDirInfo& record : records) {
        snapshot->list.AddTail(new CFileDirInfo(record));
    }
}

// A deleted folder and the file in it are two deletions. a.txt grows from 1 to 9 bytes and counts
// as changed. b.txt and c.txt share size and time, yet the rename comes out as a deletion plus a
// creation.
TEST(DiffFileListsTest, KindsAndOrder) {
    const CFileDirInfo sub = Record("/w", "sub", FILE_ATTRIBUTE_DIRECTORY, 0, 10);
    const CFileDirInfo inSub = Record("/w/sub", "x.txt", FILE_ATTRIBUTE_NORMAL, 1, 10);
    const CFileDirInfo a = Record("/w", "a.txt", FILE_ATTRIBUTE_NORMAL, 1, 10);
    const CFileDirInfo aLonger = Record("/w", "a.txt", FILE_ATTRIBUTE_NORMAL, 9, 10);
    const CFileDirInfo b = Record("/w", "b.txt", FILE_ATTRIBUTE_NORMAL, 2, 10);
    const CFileDirInfo renamed = Record("/w", "c.txt", FILE_ATTRIBUTE_NORMAL, 2, 10);
    CSnapshot before;
    CSnapshot after;
    Fill(&before, {sub, inSub, a, b});
    Fill(&after, {aLonger, renamed});
    std::vector<CFileDirChange> changes;
    DiffFileLists(before.list, after.list, &changes);
    // Describe prints the kinds as numbers: 1 deleted, 2 created, 3 changed.
    EXPECT_EQ(Describe(changes),
              kelvane::test::NativePath("1 /w/sub\n1 /w/sub/x.txt\n1 /w/b.txt\n2 "
                                        "/w/c.txt\n3 /w/a.txt\n"));

    changes.clear();
    DiffFileLists(after.list, after.list, &changes);
    EXPECT_TRUE(changes.empty());
}

// Random snapshots and random edits of them, with case twins among the names: the fast version
// gives exactly the plain one's changes, and they turn the first snapshot into the second.
TEST(DiffFileListsTest, AgreesWithThePlainVersion) {
    std::mt19937 random(20261222);
    // Five folders and eight names allow at most 40 paths, so draws collide often. Twins such as a
    // and A, in names and folders alike, test how paths are told apart.
    const char* names[] = {"a", "A", "b", "B.txt", "c.txt", "d", "e.dat", "F"};
    const char* roots[] = {"/w", "/w/a", "/w/A", "/w/a/b", "/w/d"};
    for (int round = 0; round < 300; ++round) {
        // Unique paths, in some order of their own.
        std::map<std::string, CFileDirInfo> unique;
        const int size = int(random() % 40);
        for (int i = 0; i < size; ++i) {
            const CFileDirInfo record =
                Record(roots[random() % 5], names[random() % 8],
                       random() % 4 == 0 ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                       DWORD(random() % 3), DWORD(random() % 3));
            // emplace keeps the first record when a key comes up again, so no path occurs twice.
            // PlainDiff stops at its first match and could not tell duplicates apart.
            unique.emplace(IdentityKey(std::string(record.GetFilePath())), record);
        }
        std::vector<CFileDirInfo> old;
        for (const auto& [path, record] : unique) {
            old.push_back(record);
        }
        std::shuffle(old.begin(), old.end(), random);
        std::vector<CFileDirInfo> now;
        std::map<std::string, bool> taken;
        for (const CFileDirInfo& record : old) {
            switch (random() % 6) {
                case 0:
                    break;  // deleted
                case 1: {
                    CFileDirInfo changed = record;
                    WIN32_FIND_DATAA data;
                    changed.GetFindData(&data);
                    // Adding 1 or 2, never 0, makes sure the size differs; old sizes are 0 to 2,
                    // so nothing wraps.
                    data.nFileSizeLow += 1 + DWORD(random() % 2);
                    changed.SetFindData(data);
                    now.push_back(changed);
                    taken[IdentityKey(std::string(record.GetFilePath()))] = true;
                    break;
                }
                default:
                    now.push_back(record);
                    taken[IdentityKey(std::string(record.GetFilePath()))] = true;
            }
        }
        for (int i = int(random() % 6); i > 0; --i) {
            const CFileDirInfo record = Record(roots[random() % 5], names[random() % 8],
                                               FILE_ATTRIBUTE_NORMAL, 7, DWORD(random() % 3));
            // operator[] gives false for a path not seen yet, and that includes one deleted above.
            // Such a path may come back here with size 7, which no old record has, and must then
            // be reported as changed, not as created.
            if (!taken[IdentityKey(std::string(record.GetFilePath()))]) {
                taken[IdentityKey(std::string(record.GetFilePath()))] = true;
                now.insert(now.begin() + std::ptrdiff_t(random() % (now.size() + 1)), record);
            }
        }

        CSnapshot before;
        CSnapshot after;
        Fill(&before, old);
        Fill(&after, now);
        const std::vector<CFileDirChange> expected = PlainDiff(before.list, after.list);
        std::vector<CFileDirChange> changes;
        DiffFileLists(before.list, after.list, &changes);
        // Equal texts also mean equally many changes, so the loop below can index both vectors.
        // ASSERT ends the test here if they differ.
        ASSERT_EQ(Describe(changes), Describe(expected)) << "round " << round;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            ASSERT_TRUE(SameRecord(changes[i].info, expected[i].info)) << "round " << round;
        }

        std::map<std::string, CFileDirInfo> replayed;
        for (const CFileDirInfo& record : old) {
            replayed.emplace(IdentityKey(std::string(record.GetFilePath())), record);
        }
        for (const CFileDirChange& change : changes) {
            const std::string path = IdentityKey(std::string(change.info.GetFilePath()));
            if (change.kind == DIR_CHANGE_DELETED) {
                ASSERT_EQ(replayed.erase(path), 1u) << path;
            } else {
                // A changed path must already be in the map and a created one must not, so a
                // change reported under the wrong kind fails here.
                ASSERT_EQ(replayed.count(path), change.kind == DIR_CHANGE_CHANGED ? 1u : 0u)
                    << path;
                replayed.insert_or_assign(path, change.info);
            }
        }
        // The paths in now are unique, so equal sizes plus a match for each of its records prove
        // that the replay left nothing over.
        ASSERT_EQ(replayed.size(), now.size()) << "round " << round;
        for (const CFileDirInfo& record : now) {
            const auto found = replayed.find(IdentityKey(std::string(record.GetFilePath())));
            ASSERT_TRUE(found != replayed.end() && SameRecord(found->second, record))
                << "round " << round;
        }
    }
}

// Lists long enough to be walked in slices on the pool: the same changes as on one thread, and
// they replay the first list into the second.
TEST(DiffFileListsTest, LongListsGiveTheSameOnAnyNumberOfThreads) {
    std::mt19937 random(99);
    const char* roots[] = {"/w", "/w/a", "/w/a/b", "/w/c"};
    std::vector<CFileDirInfo> old;
    // i / 15000 runs from 0 to 3, which puts 15000 records in a row into each folder. The index
    // makes each name unique, so plain paths can serve as map keys below.
    for (int i = 0; i < 60000; ++i) {
        old.push_back(Record(roots[i / 15000], ("f" + std::to_string(i)).c_str(),
                             FILE_ATTRIBUTE_NORMAL, DWORD(i % 7), 10));
    }
    std::vector<CFileDirInfo> now;
    for (std::size_t i = 0; i < old.size(); ++i) {
        // Of 1000 rolls, 0 to 2 delete the record, 3 to 5 enlarge it and 6 to 8 add a new one
        // after it. That makes about 540 changes, well above the 300 required below.
        const unsigned roll = random() % 1000;
        if (roll < 3) {
            continue;  // deleted
        }
        now.push_back(old[i]);
        if (roll < 6) {
            WIN32_FIND_DATAA data;
            now.back().GetFindData(&data);
            data.nFileSizeLow += 100;
            now.back().SetFindData(data);
        } else if (roll < 9) {
            now.push_back(Record(roots[random() % 4], ("new" + std::to_string(i)).c_str()));
        }
    }
    CSnapshot before;
    CSnapshot after;
    Fill(&before, old);
    Fill(&after, now);

    std::vector<CFileDirChange> pooled;
    DiffFileLists(before.list, after.list, &pooled);
    CThreadPool::Shared().SetThreadCount(1);
    std::vector<CFileDirChange> alone;
    DiffFileLists(before.list, after.list, &alone);
    // The pool is shared with other tests, so its count goes back to 0 before the first ASSERT,
    // which would leave the function on failure and skip the reset.
    CThreadPool::Shared().SetThreadCount(0);
    EXPECT_GT(pooled.size(), 300u);
    ASSERT_EQ(Describe(pooled), Describe(alone));

    std::map<std::string, CFileDirInfo> replayed;
    for (const CFileDirInfo& record : old) {
        replayed.emplace(std::string(record.GetFilePath()), record);
    }
    for (const CFileDirChange& change : pooled) {
        const std::string path(change.info.GetFilePath());
        if (change.kind == DIR_CHANGE_DELETED) {
            ASSERT_EQ(replayed.erase(path), 1u) << path;
        } else {
            ASSERT_EQ(replayed.count(path), change.kind == DIR_CHANGE_CHANGED ? 1u : 0u) << path;
            replayed.insert_or_assign(path, change.info);
        }
    }
    ASSERT_EQ(replayed.size(), now.size());
    for (const CFileDirInfo& record : now) {
        const auto found = replayed.find(std::string(record.GetFilePath()));
        ASSERT_TRUE(found != replayed.end() && SameRecord(found->second, record));
    }
}

}  // namespace
