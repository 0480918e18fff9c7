// Re-lists and the comparison of what they replaced.
//
// A snapshot is in tree order: each folder's record right before its contents, which are its own
// entries, each entered folder among them followed by its contents. So a folder's contents are
// one range of the list, and the index keeps that range for every folder. Re-listing a folder
// lines its new entries up with the old ones by name: entries kept stay where they are (a kept
// sub-folder with all its contents), and each run of entries gone, replaced or new between two
// kept ones becomes one edit of the list. Only the records of edits differ between the list
// before and after, which is what lets the comparison look at those alone.
#include "snapshot/snapshot_patch.h"

#include <algorithm>
#include <memory>
#include <queue>
#include <utility>

#include "platform/last_error.h"
#include "platform/path.h"
#include "platform/path_identity.h"
#include "snapshot/list_comparison.h"

namespace {

using kelvane::snapshot::HasSameFields;
using kelvane::snapshot::HasSamePath;
using kelvane::snapshot::IsSameEntry;

bool IsEnteredFolder(const CFileDirInfo& info) {
    return info.IsDirectory() && !info.IsLink();
}

const CFileDirInfo& At(const CFileDirInfoList& list, std::size_t i) {
    return *list.begin()[std::ptrdiff_t(i)];
}

// Copies of a scan's records, for a snapshot that keeps them past the scan's own list.
void CopyRecords(const CFileDirInfoList& from, std::vector<CFileDirInfo*>* to) {
    to->reserve(to->size() + std::size_t(from.GetCount()));
    for (CFileDirInfo* element : from) {
        to->push_back(new CFileDirInfo(*element));
    }
}

// A scan's list whose records go with it.
struct CScratchList {
    CFileDirInfoList list;
    ~CScratchList() { ClearFileList(&list); }
};

}  // namespace

void CSnapshotPatch::Clear() noexcept {
    for (CRange& range : ranges) {
        for (CFileDirInfo* info : range.removed) {
            DeleteFileDirInfo(info);
        }
    }
    ranges.clear();
    listed.clear();
    gone.clear();
    beforeCount = afterCount = 0;
}

namespace {

struct CRecordPathHash {
    std::size_t operator()(const CString& path) const noexcept {
        CPathTextHash hash;
        hash.Add(path.View());
        return std::size_t(hash.Value());
    }
};
struct CRecordPathEqual {
    bool operator()(const CString& a, const CString& b) const noexcept {
        return IsSamePathText(a, b) != FALSE;
    }
};
// The records on one side of a patch, by full path. Paths are unique in a snapshot, and a path
// of a record outside the patch's ranges is the same record on both sides, so a path taken out
// that is not put back somewhere in the ranges is gone from the whole list, and the other way.
using CRecordsByPath =
    std::unordered_map<CString, const CFileDirInfo*, CRecordPathHash, CRecordPathEqual>;

void MapPaths(const CSnapshotPatch& patch, bool removed, CRecordsByPath* map) {
    for (const CSnapshotPatch::CRange& range : patch.ranges) {
        for (const CFileDirInfo* info : removed ? range.removed : range.added) {
            map->emplace(info->GetFilePath(), info);
        }
    }
}

// 0: the other side lacks the path; 1: it has it with other fields; 2: the same entry.
int LevelOf(const CFileDirInfo& info, const CRecordsByPath& other) {
    const auto found = other.find(info.GetFilePath());
    if (found == other.end()) {
        return 0;
    }
    return HasSameFields(*found->second, info) ? 2 : 1;
}

}  // namespace

void DiffPatch(const CSnapshotPatch& patch, std::vector<CFileDirChange>* out) {
    CRecordsByPath before;
    CRecordsByPath after;
    MapPaths(patch, true, &before);
    MapPaths(patch, false, &after);
    for (const CSnapshotPatch::CRange& range : patch.ranges) {
        for (const CFileDirInfo* info : range.removed) {
            if (after.count(info->GetFilePath()) == 0) {
                out->push_back(CFileDirChange{DIR_CHANGE_DELETED, *info});
            }
        }
    }
    for (const int kind : {DIR_CHANGE_CREATED, DIR_CHANGE_CHANGED}) {
        for (const CSnapshotPatch::CRange& range : patch.ranges) {
            for (const CFileDirInfo* info : range.added) {
                const int level = LevelOf(*info, before);
                if ((kind == DIR_CHANGE_CREATED && level == 0) ||
                    (kind == DIR_CHANGE_CHANGED && level == 1)) {
                    out->push_back(CFileDirChange{kind, *info});
                }
            }
        }
    }
}

// CompareFileLists, position by position where the counts are equal and by lookups otherwise.
// The lists agree everywhere outside the ranges (at the same places up to the first range whose
// counts differ, and counted from the back after the last one), so the first position at which
// they differ is in a range, and only the records of ranges can be the ones the lookups pick.
int ComparePatch(const CSnapshotPatch& patch, CFileDirInfo* result) {
    CRecordsByPath before;
    CRecordsByPath after;
    MapPaths(patch, true, &before);
    MapPaths(patch, false, &after);
    struct CFound {
        std::size_t at = std::size_t(-1);
        const CFileDirInfo* info = nullptr;
    };
    auto firstAt = [&](bool removed, int level) {
        CFound found;
        for (const CSnapshotPatch::CRange& range : patch.ranges) {
            const auto& records = removed ? range.removed : range.added;
            for (std::size_t j = 0; j < records.size(); ++j) {
                if (LevelOf(*records[j], removed ? after : before) == level) {
                    return CFound{(removed ? range.before : range.after) + j, records[j]};
                }
            }
        }
        return found;
    };
    if (patch.beforeCount == patch.afterCount) {
        bool shifted = false;
        for (const CSnapshotPatch::CRange& range : patch.ranges) {
            const std::size_t common = std::min(range.removed.size(), range.added.size());
            for (std::size_t j = 0; j < common; ++j) {
                if (IsSameEntry(*range.removed[j], *range.added[j])) {
                    continue;
                }
                if (HasSamePath(*range.removed[j], *range.added[j])) {
                    result->Assign(range.added[j]);
                    return DIR_CHANGE_CHANGED;
                }
                shifted = true;
                break;
            }
            if (shifted || range.removed.size() != range.added.size()) {
                shifted = true;
                break;
            }
        }
        if (!shifted) {
            return DIR_CHANGE_NONE;
        }
        const CFound candidates[] = {firstAt(true, 0), firstAt(false, 0), firstAt(false, 1)};
        const int kinds[] = {DIR_CHANGE_DELETED, DIR_CHANGE_CREATED, DIR_CHANGE_CHANGED};
        int first = -1;
        for (int i = 0; i < 3; ++i) {
            if (candidates[i].info != nullptr &&
                (first < 0 || candidates[i].at < candidates[first].at)) {
                first = i;
            }
        }
        if (first < 0) {
            return DIR_CHANGE_NONE;
        }
        result->Assign(candidates[first].info);
        return kinds[first];
    }
    const bool grew = patch.afterCount > patch.beforeCount;
    CFound found = firstAt(!grew, 0);
    if (found.info == nullptr) {
        found = firstAt(!grew, 1);
    }
    if (found.info == nullptr) {
        return DIR_CHANGE_NONE;
    }
    result->Assign(found.info);
    return grew ? DIR_CHANGE_CREATED : DIR_CHANGE_DELETED;
}

std::size_t CSnapshotFolders::CPathHash::operator()(const CString& path) const noexcept {
    CPathTextHash hash;
    hash.Add(path.View());
    return std::size_t(hash.Value());
}

bool CSnapshotFolders::CPathEqual::operator()(const CString& a, const CString& b) const noexcept {
    return IsSamePathText(a, b) != FALSE;
}

void CSnapshotFolders::Clear() noexcept {
    m_slots.clear();
    m_free.clear();
    m_byPath.clear();
    m_byIdentity.clear();
    m_bBuilt = false;
    m_bAmbiguous = false;
}

std::size_t CSnapshotFolders::AddSlot(CSlot slot) {
    std::size_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
        m_slots[index] = std::move(slot);
    } else {
        index = m_slots.size();
        m_slots.push_back(std::move(slot));
    }
    const CSlot& added = m_slots[index];
    if (!m_byPath.emplace(added.path, index).second) {
        m_bAmbiguous = true;  // cannot be in a consistent snapshot
    }
    if (!(added.identity == CFolderIdentity{}) &&
        !m_byIdentity.emplace(added.identity, index).second) {
        m_bAmbiguous = true;
    }
    return index;
}

bool CSnapshotFolders::IndexTree(CFileDirInfo* const* records, std::size_t count, std::size_t base,
                                 std::size_t topSlot, const CListedFolders& folders) {
    std::unordered_map<CString, CFolderIdentity, CPathHash, CPathEqual> listed;
    listed.reserve(folders.size());
    for (const CListedFolder& folder : folders) {
        listed.emplace(folder.path.Get(), folder.identity);
    }
    std::vector<std::size_t> open{topSlot};
    for (std::size_t i = 0; i < count; ++i) {
        const auto& info = *records[i];
        const CString root = info.GetRoot();
        while (!open.empty() && !(m_slots[open.back()].path == root)) {
            m_slots[open.back()].end = base + i;
            open.pop_back();
        }
        if (open.empty()) {
            return false;
        }
        if (IsEnteredFolder(info)) {
            CSlot slot;
            slot.path = JoinPath(root, info.GetFileName());
            const auto found = listed.find(slot.path);
            slot.identity = found != listed.end() ? found->second : CFolderIdentity{};
            slot.record = base + i;
            slot.depth = m_slots[open.back()].depth + 1;
            open.push_back(AddSlot(std::move(slot)));
        }
    }
    for (const std::size_t slot : open) {
        m_slots[slot].end = base + count;
    }
    return true;
}

void CSnapshotFolders::Build(const CString& root, const CFileDirInfoList& list,
                             const CListedFolders& folders) {
    Clear();
    if (folders.empty()) {
        return;
    }
    CSlot top;
    top.path = root;
    top.identity = folders.front().identity;
    const std::size_t topSlot = AddSlot(std::move(top));
    const std::size_t count = std::size_t(list.GetCount());
    if (!IndexTree(count == 0 ? nullptr : &*list.begin(), count, 0, topSlot, folders)) {
        Clear();
        return;
    }
    m_bBuilt = true;
}

bool CSnapshotFolders::PathOf(const CFolderIdentity& identity, CString* path) const {
    const auto found = m_byIdentity.find(identity);
    if (found == m_byIdentity.end()) {
        return false;
    }
    *path = m_slots[found->second].path;
    return true;
}

// A new folder found by a re-list, listed in full: its record's place among its edit's records,
// and what its scan listed.
struct CSnapshotFolders::CNewFolder {
    std::size_t offset = 0;  // of its record in the edit's records
    std::size_t contents = 0;
    CListedFolders listed;
    unsigned depth = 0;
};

// One edit of the list: positions [first, first + count) of the list as it was, by records.
// A new entry at the very end of a folder's contents and one right after that folder in its
// parent are put in at the same place: the owner's range and depth tell which comes first and
// whose contents it grows.
struct CSnapshotFolders::CEdit {
    std::size_t first = 0;
    std::size_t count = 0;
    std::vector<CFileDirInfo*> records;
    std::vector<CNewFolder> folders;
    std::size_t ownerRecord = kNoRecord;
    std::size_t ownerEnd = 0;
    unsigned ownerDepth = 0;
};

struct CSnapshotFolders::CPending {
    std::vector<CEdit> edits;
    std::vector<std::size_t> requeue;  // kept folders whose own record says to look inside
    ~CPending() {
        for (CEdit& edit : edits) {
            for (CFileDirInfo* record : edit.records) {
                DeleteFileDirInfo(record);
            }
        }
    }
};

void CSnapshotFolders::KillSubtree(const CFileDirInfoList& list, std::size_t slot) {
    CSlot& top = m_slots[slot];
    top.live = false;
    m_killed.push_back(slot);
    for (std::size_t i = top.record + 1; i < top.end; ++i) {
        const CFileDirInfo& info = At(list, i);
        if (IsEnteredFolder(info)) {
            const auto found = m_byPath.find(info.GetFilePath());
            if (found != m_byPath.end() && m_slots[found->second].live) {
                m_slots[found->second].live = false;
                m_killed.push_back(found->second);
            }
        }
    }
}

CRelisted CSnapshotFolders::RelistOne(std::size_t slot, const CFileDirInfoList& list,
                                      const CRelistScan& scan, CPending* pending) {
    const CSlot folder = m_slots[slot];
    const std::size_t begin = folder.record == kNoRecord ? 0 : folder.record + 1;

    // Its entries as the snapshot holds them, each with the range of its contents.
    struct COld {
        std::size_t at;
        std::size_t end;
        std::size_t slot;  // kNoRecord unless an entered folder
    };
    std::vector<COld> olds;
    std::unordered_map<CString, std::size_t, CPathHash, CPathEqual> oldByName;
    for (std::size_t i = begin; i < folder.end;) {
        const CFileDirInfo& info = At(list, i);
        COld old{i, i + 1, kNoRecord};
        if (IsEnteredFolder(info)) {
            const auto found = m_byPath.find(info.GetFilePath());
            if (found == m_byPath.end() || m_slots[found->second].record != i) {
                return CRelisted::kFullLook;  // the index does not match the list
            }
            old.slot = found->second;
            old.end = m_slots[found->second].end;
        }
        oldByName.emplace(info.GetFileName(), olds.size());
        olds.push_back(old);
        i = old.end;
    }

    // Its entries now, one level.
    CScratchList fresh;
    CListedFolders top;
    CUnreadFolders unread;
    CScanOptions options;
    options.folders = &top;
    options.unread = &unread;
    options.running = scan.running;
    options.filter = scan.filter;
    options.allFiles = scan.allFiles;
    options.oneLevel = true;
    ScanDirectoryEx(folder.path, &fresh.list, options);
    if (scan.running != nullptr && !scan.running->load()) {
        return CRelisted::kStopped;
    }
    if (top.empty()) {
        // Gone since it was named: what named it named its parent too, whose re-list (now or in
        // the next look) takes it out. Anything else is for a full look to tell.
        return IsGoneError(GetLastError()) && folder.record != kNoRecord ? CRelisted::kPatched
                                                                         : CRelisted::kFullLook;
    }
    if (!(top.front().identity == folder.identity) || !unread.empty()) {
        return CRelisted::kFullLook;
    }

    // Entries kept by name must still come in the order they came: then every edit is a run
    // between two of them, and the kept ones (with their contents) stay where they are.
    const std::size_t freshCount = std::size_t(fresh.list.GetCount());
    std::vector<std::size_t> match(freshCount, kNoRecord);
    std::size_t last = 0;
    bool anyMatched = false;
    for (std::size_t j = 0; j < freshCount; ++j) {
        const auto found = oldByName.find(At(fresh.list, j).GetFileName());
        if (found == oldByName.end()) {
            continue;
        }
        if (anyMatched && found->second <= last) {
            return CRelisted::kFullLook;
        }
        match[j] = found->second;
        last = found->second;
        anyMatched = true;
    }

    CEdit run;
    // What the run holds goes with it when the re-list cannot be finished.
    struct CRunGuard {
        CEdit& run;
        ~CRunGuard() {
            for (CFileDirInfo* record : run.records) {
                DeleteFileDirInfo(record);
            }
        }
    } guard{run};
    auto startRun = [&] {
        run = CEdit{};
        run.ownerRecord = folder.record;
        run.ownerEnd = folder.end;
        run.ownerDepth = folder.depth;
    };
    startRun();
    std::size_t nextOld = 0;  // olds before it are kept or in an edit
    // Closes the run of entries before olds[upTo] (olds.size(): the end of the folder).
    auto closeRun = [&](std::size_t upTo) {
        const std::size_t at = upTo < olds.size() ? olds[upTo].at : folder.end;
        run.first = nextOld < upTo ? olds[nextOld].at : at;
        run.count = at - run.first;
        for (std::size_t k = nextOld; k < upTo; ++k) {
            if (olds[k].slot != kNoRecord) {
                KillSubtree(list, olds[k].slot);
            }
        }
        if (run.count != 0 || !run.records.empty()) {
            pending->edits.push_back(std::move(run));
        }
        startRun();
        nextOld = upTo;
    };

    for (std::size_t j = 0; j < freshCount; ++j) {
        const CFileDirInfo& now = At(fresh.list, j);
        const std::size_t k = match[j];
        bool kept = false;
        if (k != kNoRecord) {
            const CFileDirInfo& was = At(list, olds[k].at);
            const bool wasEntered = olds[k].slot != kNoRecord;
            const bool isEntered = IsEnteredFolder(now);
            if (wasEntered && isEntered) {
                // The same name may be another folder now (moved away and another moved in).
                CFolderIdentity identity;
                kept = ReadFolderIdentity(JoinPath(folder.path, now.GetFileName()), &identity) &&
                       identity == m_slots[olds[k].slot].identity;
            } else {
                kept = !wasEntered && !isEntered;
            }
            if (kept) {
                closeRun(k);
                nextOld = k + 1;
                if (!IsSameEntry(was, now)) {
                    CEdit changed;
                    changed.first = olds[k].at;
                    changed.count = 1;
                    changed.ownerRecord = folder.record;
                    changed.ownerEnd = folder.end;
                    changed.ownerDepth = folder.depth;
                    changed.records.push_back(new CFileDirInfo(now));
                    pending->edits.push_back(std::move(changed));
                    // Its mode or owner changed: it may have become unreadable, or readable.
                    if (wasEntered && !was.IsSameAttributes(now)) {
                        pending->requeue.push_back(olds[k].slot);
                    }
                }
                continue;
            }
        }
        // New, or in place of what had its name: the entry and, for a folder, all it holds.
        run.records.push_back(new CFileDirInfo(now));
        if (!IsEnteredFolder(now)) {
            continue;
        }
        CNewFolder added;
        added.offset = run.records.size() - 1;
        added.depth = folder.depth + 1;
        CScratchList contents;
        CUnreadFolders contentsUnread;
        CScanOptions full;
        full.folders = &added.listed;
        full.unread = &contentsUnread;
        full.running = scan.running;
        full.filter = scan.filter;
        full.allFiles = scan.allFiles;
        full.onOpened = scan.onOpened;
        const CString path = JoinPath(folder.path, now.GetFileName());
        ScanDirectoryEx(path, &contents.list, full);
        if (scan.running != nullptr && !scan.running->load()) {
            return CRelisted::kStopped;
        }
        if (added.listed.empty() ? !IsGoneError(GetLastError()) : !contentsUnread.empty()) {
            return CRelisted::kFullLook;  // unknown is not deleted: a full look keeps it
        }
        // Gone again at once: a full look would list its record alone, and so does this.
        CopyRecords(contents.list, &run.records);
        added.contents = std::size_t(contents.list.GetCount());
        run.folders.push_back(std::move(added));
    }
    closeRun(olds.size());
    return CRelisted::kPatched;
}

CRelisted CSnapshotFolders::Relist(const std::vector<CFolderIdentity>& named,
                                   CFileDirInfoList* list, const CRelistScan& scan,
                                   CSnapshotPatch* patch) {
    patch->Clear();
    patch->beforeCount = patch->afterCount = std::size_t(list->GetCount());
    if (!m_bBuilt || m_bAmbiguous) {
        return CRelisted::kFullLook;
    }
    // Outer folders first: a folder whose parent's re-list replaced it is not re-listed again.
    using CQueued = std::pair<std::size_t, std::size_t>;  // record + 1 (the top folder 0), slot
    std::priority_queue<CQueued, std::vector<CQueued>, std::greater<>> queue;
    std::vector<bool> queued(m_slots.size(), false);
    auto push = [&](std::size_t slot) {
        if (!queued[slot]) {
            queued[slot] = true;
            const std::size_t record = m_slots[slot].record;
            queue.emplace(record == kNoRecord ? 0 : record + 1, slot);
        }
    };
    // A folder whose entries changed has a new time of its own, on its record in its parent's
    // listing, which the system names no folder for: the parent is re-listed too.
    for (const CFolderIdentity& identity : named) {
        const auto found = m_byIdentity.find(identity);
        if (found == m_byIdentity.end()) {
            continue;
        }
        push(found->second);
        const std::size_t record = m_slots[found->second].record;
        if (record != kNoRecord) {
            const auto parent = m_byPath.find(At(*list, record).GetRoot());
            if (parent == m_byPath.end()) {
                return CRelisted::kFullLook;
            }
            push(parent->second);
        }
    }
    // Slots are taken out while edits are made; if it cannot be done, they all come back.
    m_killed.clear();
    CPending pending;
    auto undo = [&](CRelisted why) {
        for (const std::size_t slot : m_killed) {
            m_slots[slot].live = true;
        }
        m_killed.clear();
        return why;
    };
    while (!queue.empty()) {
        const std::size_t slot = queue.top().second;
        queue.pop();
        if (!m_slots[slot].live) {
            continue;
        }
        const CRelisted done = RelistOne(slot, *list, scan, &pending);
        if (done != CRelisted::kPatched) {
            return undo(done);
        }
        for (const std::size_t again : pending.requeue) {
            push(again);
        }
        pending.requeue.clear();
    }
    std::vector<CEdit>& edits = pending.edits;
    if (edits.empty()) {
        m_killed.clear();
        return CRelisted::kPatched;
    }
    std::sort(edits.begin(), edits.end(), [](const CEdit& a, const CEdit& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        if (a.count != b.count) {
            return a.count < b.count;
        }
        return a.ownerDepth > b.ownerDepth;  // the inner folder's new last entry first
    });

    // What the patch takes out, then the list patched.
    std::vector<CFileDirInfoList::CRangeEdit> ranges;
    ranges.reserve(edits.size());
    std::ptrdiff_t shift = 0;
    for (CEdit& edit : edits) {
        CSnapshotPatch::CRange range;
        range.before = edit.first;
        range.after = std::size_t(std::ptrdiff_t(edit.first) + shift);
        for (std::size_t i = edit.first; i < edit.first + edit.count; ++i) {
            range.removed.push_back(const_cast<CFileDirInfo*>(&At(*list, i)));
        }
        for (CFileDirInfo* record : edit.records) {
            range.added.push_back(record);
        }
        shift += std::ptrdiff_t(edit.records.size()) - std::ptrdiff_t(edit.count);
        ranges.push_back({edit.first, edit.count, edit.records});
        patch->ranges.push_back(std::move(range));
    }
    list->ReplaceRanges(ranges);
    bool moved = false;  // whether any place after an edit moved
    for (CEdit& edit : edits) {
        moved = moved || edit.records.size() != edit.count;
        edit.records.clear();  // the list's now
    }
    patch->afterCount = std::size_t(list->GetCount());

    // The index follows: folders gone, places moved, folders new.
    for (const std::size_t index : m_killed) {
        CSlot& slot = m_slots[index];
        if (!(slot.identity == CFolderIdentity{})) {
            patch->gone.push_back(slot.identity);
            const auto found = m_byIdentity.find(slot.identity);
            if (found != m_byIdentity.end() && found->second == index) {
                m_byIdentity.erase(found);
            }
        }
        m_byPath.erase(slot.path);
        slot = CSlot{};
        slot.live = false;
        m_free.push_back(index);
    }
    m_killed.clear();
    if (moved) {
        // Prefix sums of what edits add, by where each ends; a place moves by what the edits
        // before it add.
        std::vector<std::size_t> ends;
        std::vector<std::ptrdiff_t> grown{0};
        for (const CEdit& edit : edits) {
            ends.push_back(edit.first + edit.count);
            grown.push_back(grown.back() +
                            std::ptrdiff_t(patch->ranges[ends.size() - 1].added.size()) -
                            std::ptrdiff_t(edit.count));
        }
        // Most folders lie wholly before the first edit or after the last one: those are told
        // by a comparison or two, without a search.
        const std::size_t firstAt = edits.front().first;
        const std::size_t lastEnd = ends.back();
        for (CSlot& slot : m_slots) {
            if (!slot.live || slot.end < firstAt) {
                continue;
            }
            const std::size_t oldRecord = slot.record;
            const std::size_t oldEnd = slot.end;
            if (oldRecord != kNoRecord && oldRecord >= lastEnd && oldEnd > lastEnd) {
                slot.record = std::size_t(std::ptrdiff_t(oldRecord) + grown.back());
                slot.end = std::size_t(std::ptrdiff_t(oldEnd) + grown.back());
                continue;
            }
            if (oldRecord != kNoRecord && oldRecord >= firstAt) {
                const std::size_t before = std::size_t(
                    std::upper_bound(ends.begin(), ends.end(), oldRecord) - ends.begin());
                slot.record = std::size_t(std::ptrdiff_t(oldRecord) + grown[before]);
            }
            // Edits that begin before its end, and those put in right at its end by itself or a
            // folder inside it.
            std::size_t within =
                std::size_t(std::lower_bound(edits.begin(), edits.end(), oldEnd,
                                             [](const CEdit& edit, std::size_t end) {
                                                 return edit.first < end;
                                             }) -
                            edits.begin());
            while (within < edits.size() && edits[within].first == oldEnd &&
                   edits[within].count == 0 &&
                   (oldRecord == kNoRecord || (edits[within].ownerRecord != kNoRecord &&
                                               edits[within].ownerRecord >= oldRecord)) &&
                   edits[within].ownerEnd <= oldEnd) {
                ++within;
            }
            slot.end = std::size_t(std::ptrdiff_t(oldEnd) + grown[within]);
        }
    }
    for (std::size_t e = 0; e < edits.size(); ++e) {
        CEdit& edit = edits[e];
        const std::size_t base = patch->ranges[e].after;
        for (CNewFolder& added : edit.folders) {
            CSlot slot;
            slot.record = base + added.offset;
            const CFileDirInfo& info = *patch->ranges[e].added[added.offset];
            slot.path = JoinPath(info.GetRoot(), info.GetFileName());
            slot.identity =
                added.listed.empty() ? CFolderIdentity{} : added.listed.front().identity;
            slot.depth = added.depth;
            slot.end = slot.record + 1 + added.contents;
            const std::size_t index = AddSlot(std::move(slot));
            if (!IndexTree(&*list->begin() + std::ptrdiff_t(base + added.offset + 1),
                           added.contents, base + added.offset + 1, index, added.listed)) {
                m_bAmbiguous = true;  // cannot happen for a scan's own records; full looks
            }
            for (CListedFolder& listed : added.listed) {
                patch->listed.push_back(std::move(listed));
            }
        }
    }
    return CRelisted::kPatched;
}
