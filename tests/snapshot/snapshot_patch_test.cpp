// Re-lists against full looks: a churn of random operations on a real tree, each step's folders
// named by the real notification; after each re-list the patched snapshot must be the full
// look's, record for record and in order, and what the patch says changed must be exactly what
// the comparisons of the two whole lists say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/change_notification.h"
#include "platform/range_edits.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info_list.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_patch.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvane::test::CTempDir;
using kelvane::test::WriteFile;

// Besides names, the filter takes in attributes, sizes and write times, so that a rewrite or a
// chmod that adds and removes no entry still names its folder.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE;

// What the comparisons look at: the path and every field they compare.
std::string Describe(const CFileDirInfo& info) {
    DWORD high = 0;
    DWORD low = 0;
    info.GetFileSize(&high, &low);
    FILETIME written;
    info.GetLastWriteTime(&written);
    return std::string(info.GetFilePath().View()) + " a" + std::to_string(info.GetAttributes()) +
           " s" + std::to_string(low) + " t" + std::to_string(written.dwLowDateTime) + ":" +
           std::to_string(written.dwHighDateTime) + " m" +
           std::to_string(info.GetPosixAttributes().dwMode);
}

// Each list becomes plain strings, so one EXPECT_EQ checks contents and order together and prints
// the records that differ.
std::vector<std::string> Lines(const CFileDirInfoList& list) {
    std::vector<std::string> lines;
    for (const CFileDirInfo* element : list) {
        lines.push_back(Describe(*element));
    }
    return lines;
}

// The kind goes in front, so a right record reported under the wrong kind of change still fails.
std::vector<std::string> Lines(const std::vector<CFileDirChange>& changes) {
    std::vector<std::string> lines;
    for (const CFileDirChange& change : changes) {
        lines.push_back(std::to_string(change.kind) + " " + Describe(change.info));
    }
    return lines;
}

// A deep copy: the list holds pointers and Relist edits the records' list in place, so the state
// before it has to live in objects of its own.
void CopyList(const CFileDirInfoList& from, CFileDirInfoList* to) {
    for (const CFileDirInfo* element : from) {
        to->AddTail(new CFileDirInfo(*element));
    }
}

// Random operations of the kinds a working folder sees, folders moved, removed and copied whole
// among them.
class CChurn {
public:
    // The seed fixes the draws, but the entry that a draw picks also depends on the order in which
    // the file system lists the folders.
    CChurn(std::string root, unsigned seed) : m_root(std::move(root)), m_rng(seed) {}

    // One to six operations run with no look between them, so a look may meet a folder that was
    // made, filled and moved since the last one.
    void Step() {
        const int operations = Pick(1, 6);
        for (int i = 0; i < operations; ++i) {
            Operate();
        }
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    // The counter never goes back, so a name is not handed out twice and the target of a rename or
    // copy cannot exist already.
    std::string Name() { return "n" + std::to_string(m_next++); }

    // The folder list starts with the root and so is never empty; the file list can be, which is
    // why the cases that take a file test it first.
    std::vector<fs::path> Entries(bool folders) {
        std::vector<fs::path> found;
        if (folders) {
            found.push_back(m_root);
        }
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            if (entry.is_directory() == folders) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
    template <class T>
    const T& Any(const std::vector<T>& items) {
        // items must not be empty: Pick(0, -1) would be an invalid range for the distribution.
        return items[std::size_t(Pick(0, int(items.size()) - 1))];
    }

    void Operate() {
        // Both lists are read anew for each operation, as the one before may have removed or moved
        // any path in them, and read whole before the tree is changed, as changing it under a
        // running iterator gives unspecified results.
        const std::vector<fs::path> folders = Entries(true);
        const std::vector<fs::path> files = Entries(false);
        const fs::path into = Any(folders);
        switch (Pick(0, 9)) {
            case 0:
                WriteFile((into / Name()).string(), "new");
                break;
            case 1:
                if (!files.empty()) {
                    WriteFile(Any(files).string(), std::string(std::size_t(Pick(1, 40)), 'x'));
                }
                break;
            case 2:
                if (!files.empty()) {
                    fs::remove(Any(files));
                }
                break;
            // The folder and its contents appear within one step, so the re-list has to find what
            // lies below a folder it has not seen before.
            case 3: {
                const fs::path made = into / Name();
                fs::create_directory(made);
                for (int i = Pick(0, 3); i > 0; --i) {
                    WriteFile((made / Name()).string(), "in");
                }
                if (Pick(0, 1) == 1) {
                    fs::create_directory(made / Name());
                }
                break;
            }
            case 4:  // rm -rf
                // The root stays, since the later steps and looks need it.
                if (into != m_root) {
                    fs::remove_all(into);
                }
                break;
            case 5: {  // a whole folder moved to another parent, under a new name
                const fs::path to = Any(folders);
                // The paths are compared component by component, and stop reaches the end of into
                // when into is to itself or lies above it. With into /r/a, a target /r/a/b is
                // refused while /r/ab is allowed; a rename of a folder into itself would fail and
                // throw.
                const auto [stop, _] =
                    std::mismatch(into.begin(), into.end(), to.begin(), to.end());
                if (into != m_root && stop != into.end()) {
                    fs::rename(into, to / Name());
                }
                break;
            }
            case 6:
                if (!files.empty()) {
                    // The target folder may be the file's own, which makes this a plain rename, or
                    // another one, which makes it a move.
                    fs::rename(Any(files), into / Name());
                }
                break;
            case 7: {  // cp -r
                const fs::path to = Any(folders);
                // The root is a prefix of every folder, so it is never the source of a copy.
                const auto [stop, _] =
                    std::mismatch(into.begin(), into.end(), to.begin(), to.end());
                if (stop != into.end()) {  // not into itself
                    fs::copy(into, to / Name(), fs::copy_options::recursive);
                }
                break;
            }
            case 8:
                // A chmod leaves size and write time alone, so only the mode and attributes can
                // show it; when the file already has the drawn mode, nothing changes at all.
                if (!files.empty()) {
                    ::chmod(Any(files).c_str(), Pick(0, 1) == 1 ? 0444 : 0644);
                }
                break;
            case 9:  // a hidden file and a temporary one: filtered out either way
                // The files are filtered, but creating them still updates the write time of the
                // folder they are in.
                WriteFile((into / (".h" + Name())).string(), "h");
                WriteFile((into / (Name() + ".tmp")).string(), "t");
                break;
        }
    }

    fs::path m_root;
    std::mt19937 m_rng;
    int m_next = 0;
};

// Carries one snapshot, its folder index and its watches from look to look. The three must
// describe the same tree after each Look, since the next one builds on them.
class CPatchedTree {
public:
    explicit CPatchedTree(const std::string& root) : m_root(root.c_str()) {
        EXPECT_TRUE(m_notification.Open(m_root, kFilter));
        // Set before the first FullLook, which copies the hook into its scan options; Relist gets
        // it through m_scan. The hook holds this, so the object must stay where it was made.
        m_scan.onOpened = [this](const CListedFolder& folder) {
            m_notification.WatchListedFolder(folder);
        };
        FullLook(&m_snapshot);
    }

    void FullLook(CSnapshot* snapshot) {
        snapshot->Clear();
        CListedFolders folders;
        CScanOptions options;
        // One list of scanned folders feeds both Reconcile and Build, so the watches and the index
        // cover the same folders.
        options.folders = &folders;
        options.onOpened = m_scan.onOpened;
        ScanDirectoryEx(m_root, &snapshot->list, options);
        ASSERT_FALSE(folders.empty());
        EXPECT_TRUE(m_notification.Reconcile(folders));
        m_index.Build(m_root, snapshot->list, folders);
        ASSERT_TRUE(m_index.IsBuilt());
    }

    // One look after a step of the churn: re-listed where the system named folders, checked
    // against a full look of the tree as it is.
    void Look() {
        // The wake either names the folders to re-list or, with bAnything, says that they are not
        // known, and then only a full look will do.
        CChangeWake wake;
        ASSERT_TRUE(m_notification.Rearm(&wake));
        CFileDirInfoList before;
        CopyList(m_snapshot.list, &before);
        CSnapshot full;
        CListedFolders folders;
        // No onOpened here: this scan is the yardstick and must not add watches to the
        // notification under test.
        CScanOptions options;
        options.folders = &folders;
        ScanDirectoryEx(m_root, &full.list, options);
        std::vector<CFileDirChange> expected;
        // The expected changes come from the two whole lists, worked out before Relist touches the
        // snapshot.
        DiffFileLists(before, full.list, &expected);
        CFileDirInfo first;
        const int firstKind = CompareFileLists(&before, &full.list, &first);

        CSnapshotPatch patch;
        const CRelisted relisted =
            wake.bAnything ? CRelisted::kFullLook
                           : m_index.Relist(wake.folders, &m_snapshot.list, m_scan, &patch);
        if (relisted == CRelisted::kFullLook) {
            ++fullLooks;
            // A re-list that gives up must not leave a half-edited list behind.
            EXPECT_EQ(Lines(m_snapshot.list), Lines(before)) << "left as it was";
            // This rebuilds the index along with the list, so the next step can be re-listed
            // again.
            FullLook(&m_snapshot);
        } else {
            ASSERT_EQ(relisted, CRelisted::kPatched);
            ++relists;
            EXPECT_EQ(Lines(m_snapshot.list), Lines(full.list));
            std::vector<CFileDirChange> changes;
            // DiffPatch and ComparePatch see only the patch, so it has to carry everything that
            // the whole-list comparisons find.
            DiffPatch(patch, &changes);
            EXPECT_EQ(Lines(changes), Lines(expected));
            CFileDirInfo one;
            const int kind = ComparePatch(patch, &one);
            EXPECT_EQ(kind, firstKind);
            // With no change there is no record to compare, and with unequal kinds the records
            // would only repeat the failure.
            if (kind != DIR_CHANGE_NONE && kind == firstKind) {
                EXPECT_EQ(Describe(one), Describe(first));
            }
            bool fullNext = false;
            // Watches follow the patch alone: folders it listed and folders it lost. A true
            // fullNext would ask for a full look next time, which a good patch should not need.
            EXPECT_TRUE(m_notification.UpdateWatches(patch.listed, patch.gone, &fullNext));
            EXPECT_FALSE(fullNext);
            // The watches are those of the folders now in the tree, as after a full look.
            EXPECT_EQ(m_notification.GetWatchedFolderCount(), int(folders.size()));
        }
        ClearFileList(&before);
    }

    int relists = 0;
    int fullLooks = 0;

private:
    CString m_root;
    CChangeNotification m_notification;
    CSnapshot m_snapshot;
    // Positions here refer to m_snapshot.list, so the two are rebuilt or patched together.
    CSnapshotFolders m_index;
    CRelistScan m_scan;
};

class SnapshotPatchTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(SnapshotPatchTest, ReListsGiveWhatFullLooksGive) {
    CTempDir dir;
    for (const char* folder : {"a", "a/b", "a/b/c", "d", "e", "e/f"}) {
        // create_directory makes one level only, so parents stand before their children in the
        // list.
        fs::create_directory(dir / folder);
    }
    for (const char* file : {"a/1", "a/b/2", "a/b/c/3", "d/4", "e/f/5", "6"}) {
        WriteFile(dir / file, "seed");
    }
    // Made after the seed files, so the first full look records them and the watches are in place
    // before the churn starts.
    CPatchedTree tree(dir.Path());
    CChurn churn(dir.Path(), GetParam());
    // The first failure ends the run, as later steps would start from a wrong snapshot. A full run
    // of 60 steps needs at least 46 re-lists, which leaves room for 14 full looks.
    for (int step = 0; step < 60 && !HasFailure(); ++step) {
        churn.Step();
        tree.Look();
    }
    // Full looks are for what a re-list cannot do exactly; most steps are re-listed.
    EXPECT_GT(tree.relists, 45) << tree.fullLooks << " full looks";
}

INSTANTIATE_TEST_SUITE_P(Seeds, SnapshotPatchTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

// Random edits of one list, growing and shrinking it in places, against building the result
// anew.
TEST(ReplaceRangesTest, OnePassGivesWhatBuildingAnewGives) {
    std::mt19937 rng(7);
    // Lists use objects 0 to 58 and insertions start at 100. At most 60 edits of up to 3 new
    // elements reach index 279, well inside 400.
    std::vector<int> objects(400);
    for (int round = 0; round < 200; ++round) {
        const std::size_t size = rng() % 60;
        std::vector<int*> list;
        for (std::size_t i = 0; i < size; ++i) {
            list.push_back(&objects[i]);
        }
        std::vector<CRangeEdit<int>> edits;
        std::vector<int*> expected;
        std::size_t fresh = 100;
        std::vector<std::vector<int*>> withs;
        withs.reserve(64);
        // at also takes the value size, where count comes out as 0 and the edit appends to the
        // list.
        for (std::size_t at = 0; at <= size;) {
            if (rng() % 4 != 0) {
                if (at < size) {
                    expected.push_back(&objects[at]);
                }
                ++at;
                continue;
            }
            // The range is cut at the end of the list: with size 10, at 8 and a draw of 3, two
            // elements are replaced.
            const std::size_t count = std::min<std::size_t>(rng() % 4, size - at);
            withs.emplace_back();
            for (std::size_t k = rng() % 4; k > 0; --k) {
                withs.back().push_back(&objects[fresh++]);
            }
            // Positions are those of the list before any edit, in rising order and without
            // overlap. An edit may replace nothing with nothing.
            edits.push_back({at, count, withs.back().data(), withs.back().size()});
            expected.insert(expected.end(), withs.back().begin(), withs.back().end());
            at += count;
            // After an insertion at 5, element 5 is kept and the next edit can start at 6 at the
            // earliest.
            if (count == 0) {  // the place after an insertion is no edit's start
                if (at < size) {
                    expected.push_back(&objects[at]);
                }
                ++at;
            }
        }
        ReplaceRanges(&list, edits.data(), edits.size());
        ASSERT_EQ(list, expected) << "round " << round;
    }
}

}  // namespace
