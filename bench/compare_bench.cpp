// CompareFileLists on synthetic snapshots of 1k to 1M records, one case per branch it can take,
// beside the plain position-and-search version that the tests use as the oracle.
//
// The snapshots look like real ones: records in scan order, 10 to 30 entries per folder, six
// levels, and every record of one folder in the same folder node, as ScanDirectory makes them. The two sides of a comparison are built separately, so they share no
// buffers, just as two scans do not. Most changes sit at the end of their list, the worst place
// for a search; "added in the middle" and "added at both ends" show what the place costs the
// comparison that lines the lists up from both ends (at both ends: nothing lines up).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "snapshot/file_dir_info_list.h"
#include "tests/support/plain_compare.h"

namespace {

enum class ECase {
    Identical,
    ChangedAtEnd,
    Added,
    Removed,
    SamePathsOneDiffers,
    AddedInTheMiddle,
    AddedAtBothEnds
};

int ExpectedKind(ECase which) {
    switch (which) {
        case ECase::Identical:
            return DIR_CHANGE_NONE;
        case ECase::ChangedAtEnd:
            return DIR_CHANGE_CHANGED;
        case ECase::Added:
        case ECase::SamePathsOneDiffers:
        case ECase::AddedInTheMiddle:
        case ECase::AddedAtBothEnds:
            return DIR_CHANGE_CREATED;
        case ECase::Removed:
            return DIR_CHANGE_DELETED;
    }
    return -1;
}

WIN32_FIND_DATAA MakeFindData(const std::string& name, DWORD attributes, DWORD size,
                              std::uint64_t written) {
    WIN32_FIND_DATAA data{};
    data.dwFileAttributes = attributes;
    data.nFileSizeLow = size;
    data.ftLastWriteTime.dwLowDateTime = DWORD(written);
    data.ftLastWriteTime.dwHighDateTime = DWORD(written >> 32);
    data.ftCreationTime = data.ftLastWriteTime;
    data.ftLastAccessTime = data.ftLastWriteTime;
    std::strncpy(data.cFileName, name.c_str(), MAX_PATH - 1);
    return data;
}

// Appends exactly count records to list; the same count always gives the same records.
class CSyntheticScan {
public:
    CSyntheticScan(int count, CFileDirInfoList* list)
        : m_random(std::uint32_t(count)), m_nLeft(count), m_pList(list) {
        const CFolderNode* top = CFolderNode::MakeRoot("/home/user/projects");
        while (m_nLeft > 0) {
            AddFolder(top, 0);
        }
        top->Release();
    }

private:
    std::string Name(int minLength, int maxLength) {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
        const int length = minLength + int(m_random() % unsigned(maxLength - minLength + 1));
        std::string name(1, char('a' + m_random() % 26));
        while (int(name.size()) < length) {
            name.push_back(kChars[m_random() % (sizeof kChars - 1)]);
        }
        return name;
    }

    void Add(const std::string& name, DWORD attributes, DWORD size, const CFolderNode* root) {
        const std::uint64_t written = 133500000000000000ULL + m_random() % 10000000000ULL;
        m_pList->AddTail(new CFileDirInfo(MakeFindData(name, attributes, size, written), root));
        --m_nLeft;
    }

    // The folder's record goes in under parent, then its entries, sub-folders entered in place.
    void AddFolder(const CFolderNode* parent, int depth) {
        const std::string name = Name(8, 16);
        Add(name, FILE_ATTRIBUTE_DIRECTORY, 0, parent);
        const CFolderNode* path = CFolderNode::MakeChild(parent, name);
        const int entries = 10 + int(m_random() % 21);
        for (int i = 0; i < entries && m_nLeft > 0; ++i) {
            if (depth < 5 && m_random() % 6 == 0) {
                AddFolder(path, depth + 1);
            } else {
                Add(Name(4, 16) + ".txt", FILE_ATTRIBUTE_NORMAL, DWORD(m_random() % 100000), path);
            }
        }
        path->Release();
    }

    std::mt19937 m_random;
    int m_nLeft;
    CFileDirInfoList* m_pList;
};

// A new record in the folder of the list's last record.
void AppendNewFile(CFileDirInfoList* list, DWORD size) {
    const auto* last = static_cast<const CFileDirInfo*>(*(list->end() - 1));
    list->AddTail(new CFileDirInfo(
        MakeFindData("zz-appeared-late.txt", FILE_ATTRIBUTE_NORMAL, size, 1), last->GetFolder()));
}

// A new record at position at, in the folder of the record before it.
void InsertNewFile(CFileDirInfoList* list, int at, const char* name) {
    std::vector<CFileDirInfo*> records(list->begin(), list->end());
    const auto* before = static_cast<const CFileDirInfo*>(records[std::size_t(at - 1)]);
    records.insert(
        records.begin() + at,
        new CFileDirInfo(MakeFindData(name, FILE_ATTRIBUTE_NORMAL, 10, 1), before->GetFolder()));
    list->RemoveAll();
    for (CFileDirInfo* record : records) {
        list->AddTail(record);
    }
}

struct CSnapshotPair {
    CFileDirInfoList before;
    CFileDirInfoList after;

    CSnapshotPair(int count, ECase which) {
        CSyntheticScan(count, &before);
        CSyntheticScan(count, &after);
        auto* lastAfter = static_cast<CFileDirInfo*>(*(after.end() - 1));
        switch (which) {
            case ECase::Identical:
                break;
            case ECase::ChangedAtEnd: {
                WIN32_FIND_DATAA data;
                lastAfter->GetFindData(&data);
                ++data.nFileSizeLow;
                lastAfter->SetFindData(data);
                break;
            }
            case ECase::Added:
                AppendNewFile(&after, 10);
                break;
            case ECase::Removed:
                AppendNewFile(&before, 10);
                break;
            case ECase::AddedInTheMiddle:
                InsertNewFile(&after, count / 2, "zz-appeared-late.txt");
                break;
            case ECase::AddedAtBothEnds:
                // Everything between the two lies between the runs that line up.
                InsertNewFile(&after, 1, "zz-appeared-first.txt");
                AppendNewFile(&after, 10);
                break;
            case ECase::SamePathsOneDiffers: {
                // A second record for the last path, with another size: every path of after is
                // in before, so only the IsSame pass can name it.
                WIN32_FIND_DATAA data;
                lastAfter->GetFindData(&data);
                ++data.nFileSizeLow;
                after.AddTail(new CFileDirInfo(data, lastAfter->GetFolder()));
                break;
            }
        }
    }
    ~CSnapshotPair() {
        ClearFileList(&before);
        ClearFileList(&after);
    }
    CSnapshotPair(const CSnapshotPair&) = delete;
    CSnapshotPair& operator=(const CSnapshotPair&) = delete;
};

using kelvane::test::PlainCompareFileLists;

template <int (*Compare)(CFileDirInfoList*, CFileDirInfoList*, CFileDirInfo*)>
void RunComparison(benchmark::State& state, ECase which) {
    const int count = int(state.range(0));
    CSnapshotPair pair(count, which);
    CFileDirInfo result;
    int kind = -1;
    for (auto _ : state) {
        kind = Compare(&pair.before, &pair.after, &result);
        benchmark::DoNotOptimize(kind);
        benchmark::ClobberMemory();
    }
    if (kind != ExpectedKind(which)) {
        state.SkipWithError("the comparison named the wrong kind of change");
        return;
    }
    state.SetComplexityN(count);
    state.counters["per_record"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CompareFileLists(benchmark::State& state, ECase which) {
    RunComparison<CompareFileLists>(state, which);
}

void BM_PlainCompareFileLists(benchmark::State& state, ECase which) {
    RunComparison<PlainCompareFileLists>(state, which);
}

void Sizes(benchmark::internal::Benchmark* bench) {
    // A second at least, so that even the 1M cases are timed over a few comparisons.
    // Wall-clock time: the comparison runs on the thread pool.
    bench->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
    bench->UseRealTime();
    bench->Complexity(benchmark::oN);
}

// The plain search is quadratic when the counts differ; beyond 10k records it takes minutes.
void PlainSearchSizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);
    bench->Complexity(benchmark::oNSquared);
}

}  // namespace

BENCHMARK_CAPTURE(BM_CompareFileLists, identical, ECase::Identical)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_CompareFileLists, changed_at_end, ECase::ChangedAtEnd)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_CompareFileLists, added, ECase::Added)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_CompareFileLists, removed, ECase::Removed)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_CompareFileLists, same_paths_one_differs, ECase::SamePathsOneDiffers)
    ->Apply(Sizes);
BENCHMARK_CAPTURE(BM_CompareFileLists, added_in_the_middle, ECase::AddedInTheMiddle)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_CompareFileLists, added_at_both_ends, ECase::AddedAtBothEnds)->Apply(Sizes);

// Equal counts compare position by position in both versions, so the plain one stays linear.
BENCHMARK_CAPTURE(BM_PlainCompareFileLists, identical, ECase::Identical)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlainCompareFileLists, changed_at_end, ECase::ChangedAtEnd)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlainCompareFileLists, added, ECase::Added)->Apply(PlainSearchSizes);
BENCHMARK_CAPTURE(BM_PlainCompareFileLists, removed, ECase::Removed)->Apply(PlainSearchSizes);
BENCHMARK_CAPTURE(BM_PlainCompareFileLists, same_paths_one_differs, ECase::SamePathsOneDiffers)
    ->Apply(PlainSearchSizes);

BENCHMARK_MAIN();
