#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/dir_enumerator.h"
#include "platform/last_error.h"
#include "platform/thread_pool.h"
#include "snapshot/file_dir_info_list.h"
#include "platform/folder_node.h"
#include "snapshot/record_store.h"

namespace {

struct CSegment;

// One folder being walked: its node (shared by all its records, held by the walk's store) and
// what is left of its entries, unless the rest was handed to another thread as a part of its
// own. Its path is written out only where something asks for it: a deep chain's frames would
// hold its depth squared.
struct CScanFrame {
    const CFolderNode* folder;
    CDirEnumerator entries;
    CSegment* handedTo = nullptr;
};

// How many of the deepest folders on a walk's stack stay open, so that their sub-folders are
// opened relative to them; deeper chains than this cost a descriptor each nowhere.
constexpr std::size_t kOpenLevels = 8;

// The last error of a scan that gave up because its caller asked it to.
#ifdef _WIN32
constexpr DWORD kScanStopped = ERROR_CANCELLED;
#else
constexpr DWORD kScanStopped = ECANCELED;
#endif

// Entries the calling thread walks alone before it lets other threads help: a small tree is done
// sooner than a helper wakes.
constexpr int kEntriesBeforeSharing = 2048;

// The whole path of the sub-folder name of parent, written out only where it is opened by it.
CString SubFolderPath(const CFolderNode* parent, const CString& name) {
    return JoinPath(parent->GetPath(), name);
}

// Opens a sub-folder of the top frame, letting go of the stack's open folders and trying again by
// the whole path when descriptors ran out. The one-thread walk; the parallel one shares its
// descriptors (CScan::OpenShared).
CDirEnumerator OpenSubFolder(std::vector<CScanFrame>& stack, const CFolderNode* parent,
                             const CString& name) {
    const CDirEnumerator& above = stack.back().entries;
    CDirEnumerator entries(above.CanOpenByName() ? CString() : SubFolderPath(parent, name), &above,
                           name);
    if (!entries.IsOpen() && entries.IsOutOfHandles()) {
        for (CScanFrame& frame : stack) {
            frame.entries.ReleaseFolder();
        }
        entries = CDirEnumerator(SubFolderPath(parent, name), nullptr, name);
    }
    if (entries.IsOpen() && stack.size() >= kOpenLevels) {
        stack[stack.size() - kOpenLevels].entries.ReleaseFolder();
    }
    return entries;
}

// The records of one part of the tree in scan order, and where the parts that other threads
// walked go between them. Its store holds its records until the list takes a share of it.
struct CSegment {
    struct CSplice {
        std::size_t record;  // the part goes before the store's record of this index
        std::size_t folder;  // and before folders[folder]
        CSegment* part;
    };

    // Its records, in order, and the folders they are in.
    CRecordStore* store = CRecordStore::Make();
    CListedFolders folders;
    CUnreadFolders unread;
    std::vector<CSplice> splices;
    // For a part: the folder whose remaining entries it walks.
    const CFolderNode* seedFolder = nullptr;
    CDirEnumerator seedEntries{CDirEnumerator::Closed()};

    CSegment() = default;
    CSegment(const CSegment&) = delete;
    CSegment& operator=(const CSegment&) = delete;
    ~CSegment() { store->Release(); }
};

// One scan. A walk descends depth first on its own heap stack, exactly as a single thread would.
// When a pool thread is idle, the walk hands it the rest of the shallowest folder on its stack
// that still has sub-folders ahead (the biggest piece of work it knows of) as a part of its own,
// and goes on below; when it gets back to that folder, the part goes in there. Stitching the parts
// back in at their places gives the one-thread order.
class CScan {
public:
    explicit CScan(const CScanOptions& options)
        : m_pool(CThreadPool::Shared()),
          m_group(m_pool),
          m_onOpened(options.onOpened),
          m_pRunning(options.running),
          m_filter(options.filter),
          m_bAllFiles(options.allFiles),
          m_bOneLevel(options.oneLevel),
          m_bKeepFolders(options.folders != nullptr),
          m_bParallel(m_pool.GetThreadCount() > 1) {}

    ~CScan() {
        // Parts still running (the scan failed) stop at their next folder; they end before the
        // segments they write into go.
        m_bFailed.store(true, std::memory_order_relaxed);
        try {
            m_group.Wait();
        } catch (...) {
            // The scan's own failure is already on its way to the caller.
        }
    }

    // FALSE, with the last error set and nothing handed over, when the top folder cannot be
    // read completely.
    bool Run(const CString& folder, CDirEnumerator top, CFileDirInfoList* list,
             CListedFolders* folders, CUnreadFolders* unread) {
        const CFolderNode* root = CFolderNode::MakeRoot(folder.View());
        m_root.store->KeepFolder(root);
        Opened(m_root, root, top);
        if (!top.Read()) {
            SetLastError(top.GetListError());
            return false;
        }
        if (m_bParallel && top.HoldsFolder()) {
            m_handles.store(1);
        }
        Walk(m_root, root, std::move(top), true);
        m_group.Wait();
        if (m_bStopped.load()) {
            SetLastError(DWORD(kScanStopped));
            return false;
        }
        Stitch(list, folders, unread);
        return true;
    }

private:
    // Whether the caller has asked the scan to give up; the walks then end as a failed one does.
    bool IsStopped() {
        if (m_pRunning == nullptr || m_pRunning->load(std::memory_order_relaxed)) {
            return false;
        }
        m_bStopped.store(true, std::memory_order_relaxed);
        m_bFailed.store(true, std::memory_order_relaxed);
        return true;
    }

    void Opened(CSegment& segment, const CFolderNode* path, const CDirEnumerator& entries) {
        if (m_onOpened) {
            m_onOpened(
                CListedFolder{CFolderPath(path), entries.GetIdentity(), entries.GetDescriptor()});
        }
        if (m_bKeepFolders) {
            segment.folders.push_back(CListedFolder{CFolderPath(path), entries.GetIdentity()});
        }
    }

    // Hands the rest of the shallowest folder with sub-folders ahead to an idle thread. Folders
    // below *from have none ahead and never will again (the walk lowers it as it pops), so each
    // is looked at about once.
    void ShareShallowest(std::vector<CScanFrame>& stack, std::size_t* from) {
        for (; *from < stack.size(); ++*from) {
            CScanFrame& frame = stack[*from];
            if (frame.handedTo == nullptr && frame.entries.HasFolderAhead()) {
                CSegment* part = NewSegment();
                frame.folder->AddRef();
                part->store->KeepFolder(frame.folder);
                part->seedFolder = frame.folder;
                part->seedEntries = std::move(frame.entries);
                // A queued part holds no descriptor: nothing may run it while every walker waits
                // for one. Its folder was read; its sub-folders are opened by their paths.
                Release(part->seedEntries);
                frame.handedTo = part;
                m_group.Run([this, part] { WalkPart(part); });
                ++*from;
                return;
            }
        }
    }

    CSegment* NewSegment() {
        auto segment = std::make_unique<CSegment>();
        std::lock_guard<std::mutex> hold(m_segmentsLock);
        m_parts.push_back(std::move(segment));
        return m_parts.back().get();
    }

    void WalkPart(CSegment* part) {
        if (m_bFailed.load(std::memory_order_relaxed) || IsStopped()) {
            return;
        }
        try {
            Walk(*part, part->seedFolder, std::move(part->seedEntries), false);
        } catch (...) {
            m_bFailed.store(true, std::memory_order_relaxed);
            throw;
        }
    }

    void Walk(CSegment& segment, const CFolderNode* folder, CDirEnumerator top, bool onCaller) {
        std::vector<CScanFrame> stack;
        stack.push_back(CScanFrame{folder, std::move(top)});
        // A walk that ends early (the scan failed) gives its descriptors back too.
        struct CGiveBack {
            CScan& scan;
            std::vector<CScanFrame>& stack;
            ~CGiveBack() {
                for (CScanFrame& frame : stack) {
                    scan.Release(frame.entries);
                }
            }
        } giveBack{*this, stack};
        std::size_t shareFrom = 0;
        std::size_t heldFrom = 0;  // frames below it hold no descriptor
        int walked = 0;
        CFoundEntry found;
        while (!stack.empty()) {
            CScanFrame& frame = stack.back();
            if (frame.handedTo != nullptr) {
                segment.splices.push_back(CSegment::CSplice{
                    segment.store->GetCount(), segment.folders.size(), frame.handedTo});
                stack.pop_back();
                shareFrom = std::min(shareFrom, stack.size());
                heldFrom = std::min(heldFrom, stack.size());
                continue;
            }
            if (!frame.entries.Next(&found)) {
                if (frame.entries.GetListError() != 0) {
                    segment.unread.push_back(
                        CUnreadFolder{frame.folder->GetPath(), frame.entries.GetListError()});
                }
                Release(frame.entries);
                stack.pop_back();
                heldFrom = std::min(heldFrom, stack.size());
                // Folders pushed in its place later are new: ShareShallowest looks at them.
                shareFrom = std::min(shareFrom, stack.size());
                continue;
            }
            if (onCaller && m_bParallel && ++walked == kEntriesBeforeSharing) {
                m_pool.StartThreads();
                m_bSharing.store(true, std::memory_order_relaxed);
            }
            // Decided on before anything is stored: most of what is turned down costs nothing.
            const CFileDirInfo view = CFileDirInfo::MakeView(found, frame.folder);
            if (view.IsDots()) {
                continue;
            }
            if (view.IsDirectory()) {
                if (m_bFailed.load(std::memory_order_relaxed) || IsStopped()) {
                    return;
                }
                if (m_filter && !m_filter(view, view.GetFilePath())) {
                    continue;  // nor entered: its cost is gone with it
                }
                // A junction or folder link is listed but not entered: it may lead back up the
                // tree. A listing of one level enters nothing.
                if (view.IsLink() || m_bOneLevel) {
                    segment.store->Add(view);
                    continue;
                }
                const CString name(found.name);
                const CFolderNode* parent = frame.folder;
                CDirEnumerator entries = m_bParallel ? OpenShared(stack, &heldFrom, parent, name)
                                                     : OpenSubFolder(stack, parent, name);
                if (entries.IsOpen()) {
                    const CFolderNode* node = CFolderNode::MakeChild(parent, found.name);
                    segment.store->KeepFolder(node);
                    // The folder's record and its node share one copy of the name.
                    segment.store->Add(view, node->GetName().data());
                    Opened(segment, node, entries);
                    stack.push_back(CScanFrame{node, std::move(entries)});
                } else {
                    const DWORD error = GetLastError();
                    segment.store->Add(view);
                    if (!IsGoneError(error)) {
                        segment.unread.push_back(CUnreadFolder{SubFolderPath(parent, name), error});
                    }
                }
                if (m_bParallel && m_bSharing.load(std::memory_order_relaxed) &&
                    m_pool.HasIdleThread()) {
                    ShareShallowest(stack, &shareFrom);
                }
            } else if ((m_bAllFiles || view.IsTrackedFile()) &&
                       (!m_filter || m_filter(view, view.GetFilePath()))) {
                segment.store->Add(view);
            }
        }
    }

    // The parallel walk's descriptors: every walker and every part of one scan draws on the same
    // limit, so running out is not the end of a folder while another walker can give one back.
    // The state packs the descriptors the walkers hold or are opening (low half) with a count of
    // every change to them (high half), so a failed open can tell whether it was alone.
    static constexpr std::uint64_t kHandleEvent = std::uint64_t(1) << 32;

    static std::uint32_t InUse(std::uint64_t state) noexcept { return std::uint32_t(state); }

    void Release(CDirEnumerator& entries) noexcept {
        if (m_bParallel && entries.HoldsFolder()) {
            entries.ReleaseFolder();
            GiveBack();
        }
    }

    void GiveBack() noexcept {
        m_handles.fetch_add(kHandleEvent - 1);
        if (m_nHandleWaiters.load() > 0) {
            { std::lock_guard<std::mutex> hold(m_handlesLock); }
            m_handleReturned.notify_all();
        }
    }

    // Opens a sub-folder of the top frame as OpenSubFolder does, within the shared limit: out of
    // descriptors, the walker lets go of its own, asks the others to keep fewer, and waits for one
    // to come back; the folder is unreadable only when no descriptor of the scan was open or on
    // its way while it tried, as it would be on one thread.
    CDirEnumerator OpenShared(std::vector<CScanFrame>& stack, std::size_t* heldFrom,
                              const CFolderNode* folder, const CString& name) {
        for (;;) {
            const std::uint64_t before = m_handles.fetch_add(kHandleEvent + 1);
            const CDirEnumerator& above = stack.back().entries;
            CDirEnumerator entries(above.CanOpenByName() ? CString() : SubFolderPath(folder, name),
                                   &above, name);
            if (entries.IsOpen()) {
                m_handles.fetch_add(kHandleEvent);
                // Keep the deepest levels open, as many as the scan allows each walker now.
                const std::size_t levels = std::size_t(m_nOpenLevels.load());
                for (; *heldFrom + levels <= stack.size(); ++*heldFrom) {
                    Release(stack[*heldFrom].entries);
                }
                return entries;
            }
            const std::uint64_t after = m_handles.fetch_add(kHandleEvent - 1) + kHandleEvent - 1;
            if (!entries.IsOutOfHandles() || m_bFailed.load(std::memory_order_relaxed)) {
                return entries;
            }
            for (CScanFrame& frame : stack) {
                Release(frame.entries);
            }
            *heldFrom = stack.size();
            int levels = m_nOpenLevels.load();
            while (levels > 1 && !m_nOpenLevels.compare_exchange_weak(levels, levels / 2)) {
            }
            const std::uint64_t now = m_handles.load();
            if (now != after) {
                continue;  // something changed while it tried: at once again
            }
            if (InUse(now) == 0 && after - before == 2 * kHandleEvent) {
                return entries;  // alone, with nothing to wait for
            }
            ++m_nHandleWaiters;
            {
                std::unique_lock<std::mutex> hold(m_handlesLock);
                m_handleReturned.wait_for(hold, std::chrono::milliseconds(10), [&] {
                    return m_handles.load() != now || m_bFailed.load(std::memory_order_relaxed);
                });
            }
            --m_nHandleWaiters;
        }
    }

    // Hands the records over in scan order, each part where its walk was handed off; without
    // recursion, as parts nest as deep as the tree.
    void Stitch(CFileDirInfoList* list, CListedFolders* folders, CUnreadFolders* unread) {
        if (unread != nullptr) {
            const std::size_t first = unread->size();
            auto take = [unread](CSegment& segment) {
                for (CUnreadFolder& folder : segment.unread) {
                    unread->push_back(std::move(folder));
                }
            };
            take(m_root);
            for (const auto& part : m_parts) {
                take(*part);
            }
            std::sort(unread->begin() + std::ptrdiff_t(first), unread->end(),
                      [](const CUnreadFolder& a, const CUnreadFolder& b) {
                          return a.path.View() < b.path.View();
                      });
        }
        // Every store goes to the list, and room for every record, before any is handed over:
        // nothing can fail half way.
        std::size_t total = std::size_t(list->GetCount()) + m_root.store->GetCount();
        for (const auto& part : m_parts) {
            total += part->store->GetCount();
        }
        list->Reserve(total);
        list->HoldStore(m_root.store);
        for (const auto& part : m_parts) {
            list->HoldStore(part->store);
        }
        struct CCursor {
            CSegment* segment;
            std::size_t record, folder, splice;
        };
        std::vector<CCursor> cursors{CCursor{&m_root, 0, 0, 0}};
        while (!cursors.empty()) {
            CCursor& cursor = cursors.back();
            CSegment& segment = *cursor.segment;
            const bool spliced = cursor.splice < segment.splices.size();
            const std::size_t recordEnd =
                spliced ? segment.splices[cursor.splice].record : segment.store->GetCount();
            const std::size_t folderEnd =
                spliced ? segment.splices[cursor.splice].folder : segment.folders.size();
            for (; cursor.record < recordEnd; ++cursor.record) {
                list->AddTail(segment.store->At(cursor.record));
            }
            if (folders != nullptr) {
                for (; cursor.folder < folderEnd; ++cursor.folder) {
                    folders->push_back(std::move(segment.folders[cursor.folder]));
                }
            }
            if (spliced) {
                CSegment* part = segment.splices[cursor.splice++].part;
                cursors.push_back(CCursor{part, 0, 0, 0});
            } else {
                cursors.pop_back();
            }
        }
    }

    CThreadPool& m_pool;
    CSegment m_root;
    std::mutex m_segmentsLock;
    std::vector<std::unique_ptr<CSegment>> m_parts;
    CTaskGroup m_group;
    const std::function<void(const CListedFolder&)>& m_onOpened;
    const std::atomic<bool>* const m_pRunning;
    const CScanFilter& m_filter;
    const bool m_bAllFiles;
    const bool m_bOneLevel;
    const bool m_bKeepFolders;
    const bool m_bParallel;
    std::atomic<bool> m_bSharing{false};
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bStopped{false};
    std::atomic<std::uint64_t> m_handles{0};
    std::atomic<int> m_nOpenLevels{int(kOpenLevels)};
    std::atomic<int> m_nHandleWaiters{0};
    std::mutex m_handlesLock;
    std::condition_variable m_handleReturned;
};

}  // namespace

int ScanDirectoryEx(const CString& folder, CFileDirInfoList* list, const CScanOptions& options) {
    CDirEnumerator top(folder);
    if (!top.IsOpen()) {
        return 0;
    }
    CScan scan(options);
    if (!scan.Run(folder, std::move(top), list, options.folders, options.unread)) {
        return 0;
    }
    return list->GetCount();
}

int ScanDirectory(CString folder, CFileDirInfoList* list) {
    return ScanDirectoryEx(folder, list, nullptr);
}

BOOL ClearFileList(CFileDirInfoList* list) {
    if (list == nullptr || list->IsEmpty()) {
        if (list != nullptr) {
            list->ReleaseStorage();
        }
        return FALSE;
    }
    // Block records go with their blocks; only records made on their own are deleted one by one.
    bool sawNull = false;
    for (CFileDirInfo* info : *list) {
        if (info == nullptr) {
            sawNull = true;
        } else if (!info->IsInBlock()) {
            delete info;
        }
    }
    // Empty the list before reporting a null element, so it is never left holding freed records.
    list->RemoveAll();
    list->ReleaseStorage();
    if (sawNull) {
        throw std::logic_error("pFDI == NULL");
    }
    return TRUE;
}
