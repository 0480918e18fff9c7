#include "platform/linux/mark_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/last_error.h"
#include "platform/linux/event_queue.h"
#include "platform/linux/file_system_kind.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/system_calls.h"
#include "platform/posix/retry.h"
#include "platform/posix/unique_fd.h"

namespace kelvane::linux_notify {

namespace {

using kelvane::posix::CUniqueFd;
using kelvane::posix::RetryOnSignal;

std::uint64_t MaskFor(DWORD filter) {
    // Entries made, removed and moved, folders among them: what keeps the tree's shape known.
    std::uint64_t mask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ONDIR;
    if ((filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) != 0) {
        mask |= FAN_ATTRIB;
    }
    if ((filter & FILE_NOTIFY_CHANGE_SIZE) != 0) {
        mask |= FAN_MODIFY;
    }
    if ((filter & FILE_NOTIFY_CHANGE_LAST_WRITE) != 0) {
        mask |= FAN_MODIFY | FAN_CLOSE_WRITE;  // writes through a mapping only show on close
    }
    return mask;
}

constexpr std::size_t kMaxKnownHandles = 1 << 16;

std::string FsidKey(const __kernel_fsid_t& fsid) {
    return std::string(reinterpret_cast<const char*>(&fsid), sizeof fsid);
}

class CMarkBackend final : public CChangeBackend, public CFolderWatchSet {
public:
    bool Open(const CString& folder, const CFolderIdentity& identity, DWORD filter) {
        m_fd.Reset(SystemCalls().fanotifyInit.load()(
            FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK,
            O_RDONLY | O_CLOEXEC));
        if (!m_fd.IsValid()) {
            SetLastError(DWORD(errno));
            return false;
        }
        m_mask = MaskFor(filter);
        m_root = identity;
        m_tree.insert(identity);
        if (!Mark(folder.IsEmpty() ? std::string(".") : std::string(folder.View()),
                  identity.device)) {
            return false;
        }
        m_mounts.Open();
        return true;
    }

    // It covers whole file systems: the folders listed only tell it which events are the tree's.
    CNotifyReach GetReach() const noexcept override { return CNotifyReach::kWholeTree; }
    CFolderWatchSet* GetFolderWatches() noexcept override { return this; }

    // Nothing to watch folder by folder: Reconcile's listing is all it needs.
    void WatchListedFolder(const CListedFolder& /*folder*/) override {}

    CReconciled Reconcile(const CListedFolders& folders) override {
        std::unordered_set<CFolderIdentity> tree;
        tree.reserve(folders.size());
        for (const CListedFolder& folder : folders) {
            tree.insert(folder.identity);
            // Another file system mounted in the tree: it gets a mark of its own.
            // One that cannot be marked (no file handles, as with FUSE) is looked at on the
            // polling clock instead.
            if (m_marked.count(folder.identity.device) == 0 &&
                !Mark(std::string(folder.path.Get().View()), folder.identity.device)) {
                m_marked.insert(folder.identity.device);  // not again on every pass
                m_bUnsignalled = true;
            }
        }
        tree.insert(m_root);
        m_tree = std::move(tree);
        return CReconciled::kDone;
    }
    CReconciled Update(const CListedFolders& added,
                       const std::vector<CFolderIdentity>& gone) override {
        for (const CFolderIdentity& folder : gone) {
            if (!(folder == m_root)) {
                m_tree.erase(folder);
            }
        }
        for (const CListedFolder& folder : added) {
            m_tree.insert(folder.identity);
            if (m_marked.count(folder.identity.device) == 0 &&
                !Mark(std::string(folder.path.Get().View()), folder.identity.device)) {
                m_marked.insert(folder.identity.device);
                m_bUnsignalled = true;
            }
        }
        return CReconciled::kDone;
    }
    int GetWatchCount() const noexcept override { return int(m_marked.size()); }

    DWORD Wait(DWORD milliseconds) override {
        if (m_pending.bSignalled) {
            return WAIT_OBJECT_0;
        }
        const CMountTable::CWaited waited = m_mounts.WaitBeside(m_fd.Get(), milliseconds);
        if (waited.mountsChanged) {
            // What was known by device and file system may be another's now; the scan that
            // follows marks the tree's file systems again.
            m_marked.clear();
            m_mountFds.clear();
            m_folderOfHandle.clear();
            m_pending.bSignalled = true;
            m_pending.bAnything = true;
        }
        // Events of the rest of the file system wake the poll too: Collect drops them, and
        // the front waits again when none was the tree's.
        return waited.result;
    }

    bool Collect(CBackendNews* news) override {
        if (!Read(&m_pending)) {
            return false;
        }
        Hand(news);
        return true;
    }
    bool Rearm(CBackendNews* news) override { return Collect(news); }

    bool WantsPolling() const override { return m_bUnsignalled; }

private:
    // Marks the file system path is on; false, with the last error set, when it cannot.
    bool Mark(const std::string& path, std::uint64_t device) {
        if (SystemCalls().fanotifyMark.load()(m_fd.Get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                              m_mask, AT_FDCWD, path.c_str()) != 0) {
            SetLastError(DWORD(errno));
            return false;
        }
        m_marked.insert(device);
        m_bUnsignalled = m_bUnsignalled || IsUnsignalledFileSystem(path);
        // Handles are opened relative to a folder of their file system, open for reading (the
        // system takes no O_PATH descriptor for it).
        CUniqueFd at(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statfs info;
        if (at.IsValid() && ::fstatfs(at.Get(), &info) == 0) {
            __kernel_fsid_t fsid;
            std::memcpy(&fsid, &info.f_fsid, sizeof fsid);
            m_mountFds[FsidKey(fsid)] = std::move(at);
        }
        return true;
    }

    // The folder a handle names, found once per handle (a handle is never reused for another
    // folder, so what it named, or that it names nothing any more, stays true); false when it
    // is gone or of a file system we did not mark. Most events of a busy file system are
    // elsewhere, so a known handle costs one look-up and no allocation.
    bool FolderOf(const __kernel_fsid_t& fsid, const struct file_handle& handle,
                  CFolderIdentity* folder) {
        if (handle.handle_bytes > MAX_HANDLE_SZ) {
            return false;
        }
        char key[sizeof fsid + sizeof handle.handle_type + MAX_HANDLE_SZ];
        std::memcpy(key, &fsid, sizeof fsid);
        std::memcpy(key + sizeof fsid, &handle.handle_type, sizeof handle.handle_type);
        std::memcpy(key + sizeof fsid + sizeof handle.handle_type, handle.f_handle,
                    handle.handle_bytes);
        const std::string_view keyView(
            key, sizeof fsid + sizeof handle.handle_type + handle.handle_bytes);
        const auto known = m_folderOfHandle.find(keyView);
        if (known != m_folderOfHandle.end()) {
            *folder = known->second;
            return !(known->second == CFolderIdentity{});
        }
        const auto at = m_mountFds.find(FsidKey(fsid));
        if (at == m_mountFds.end()) {
            return false;
        }
        alignas(struct file_handle) char copy[sizeof(struct file_handle) + MAX_HANDLE_SZ];
        std::memcpy(copy, &handle, sizeof(struct file_handle) + handle.handle_bytes);
        const CUniqueFd opened(RetryOnSignal([&] {
            return ::open_by_handle_at(
                at->second.Get(), reinterpret_cast<struct file_handle*>(copy), O_PATH | O_CLOEXEC);
        }));
        // Every folder of the whole file system that sees a change comes here once: a bound
        // keeps a long watch of a busy one from growing without end.
        if (m_folderOfHandle.size() >= kMaxKnownHandles) {
            m_folderOfHandle.clear();
        }
        struct stat info;
        if (!opened.IsValid() || ::fstat(opened.Get(), &info) != 0) {
            if (errno == ESTALE) {
                // Gone since (its parent's own event tells of that): remembered as nothing.
                m_folderOfHandle.emplace(std::string(keyView), CFolderIdentity{});
            }
            return false;
        }
        *folder = CFolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
        m_folderOfHandle.emplace(std::string(keyView), *folder);
        return true;
    }

    void Hand(CBackendNews* news) {
        news->bSignalled = news->bSignalled || m_pending.bSignalled;
        news->bAnything = news->bAnything || m_pending.bAnything;
        news->nOverflows += m_pending.nOverflows;
        news->folders.insert(news->folders.end(), m_pending.folders.begin(),
                             m_pending.folders.end());
        m_pending = CBackendNews{};
    }

    // Reads every queued event into *news, keeping those of the tree's folders.
    bool Read(CBackendNews* news) {
        alignas(struct fanotify_event_metadata) char buffer[64 * 1024];
        return ReadQueueUntilEmpty(m_fd.Get(), buffer, sizeof buffer, [&](std::size_t got) {
            // Records are packed to 4 bytes, and the header wants 8: each is copied out.
            for (std::size_t offset = 0; offset + sizeof(struct fanotify_event_metadata) <= got;) {
                struct fanotify_event_metadata event;
                std::memcpy(&event, buffer + offset, sizeof event);
                if (event.event_len < sizeof event || offset + event.event_len > got) {
                    break;
                }
                Take(event, buffer + offset, news);
                offset += event.event_len;
            }
        });
    }

    void Take(const struct fanotify_event_metadata& event, const char* record, CBackendNews* news) {
        if ((event.mask & FAN_Q_OVERFLOW) != 0) {
            ++news->nOverflows;
            news->bSignalled = true;
            news->bAnything = true;
            return;
        }
        const char* at = record + event.metadata_len;
        const char* end = record + event.event_len;
        while (at + sizeof(struct fanotify_event_info_header) <= end) {
            const auto* info = reinterpret_cast<const struct fanotify_event_info_fid*>(at);
            if (info->hdr.len == 0) {
                break;
            }
            at += info->hdr.len;
            if (info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME &&
                info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID) {
                continue;
            }
            const auto* handle = reinterpret_cast<const struct file_handle*>(info->handle);
            CFolderIdentity folder;
            if (!FolderOf(info->fsid, *handle, &folder) || m_tree.count(folder) == 0) {
                continue;  // outside the tree
            }
            news->bSignalled = true;
            const char* name =
                reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
            const bool self =
                info->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID || std::strcmp(name, ".") == 0;
            if (!self) {
                news->folders.push_back(folder);
            } else if (!(folder == m_root)) {
                // A folder's own change, reported on the folder: its record is in its parent,
                // which the event does not name.
                news->bAnything = true;
            }
        }
    }

    CUniqueFd m_fd;
    std::uint64_t m_mask = 0;
    CFolderIdentity m_root;
    // The folders the last scan listed: events elsewhere on the marked file systems are not ours.
    std::unordered_set<CFolderIdentity> m_tree;
    std::unordered_set<std::uint64_t> m_marked;  // devices whose file system has a mark
    // A folder of each marked file system, by its id, to open event handles from.
    std::unordered_map<std::string, CUniqueFd> m_mountFds;
    // Each event folder's handle, found once: churn elsewhere costs a look-up per event.
    struct CKeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };
    std::unordered_map<std::string, CFolderIdentity, CKeyHash, std::equal_to<>> m_folderOfHandle;
    bool m_bUnsignalled = false;
    CMountTable m_mounts;
    CBackendNews m_pending;
};

}  // namespace

std::unique_ptr<CChangeBackend> OpenMarkBackend(const CString& folder,
                                                const CFolderIdentity& identity, DWORD filter) {
    auto backend = std::make_unique<CMarkBackend>();
    if (!backend->Open(folder, identity, filter)) {
        return nullptr;
    }
    return backend;
}

}  // namespace kelvane::linux_notify
