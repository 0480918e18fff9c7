#include "platform/linux/inotify_backend.h"

#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/last_error.h"
#include "platform/linux/file_system_kind.h"
#include "platform/linux/inotify_queue.h"
#include "platform/linux/inotify_watch_set.h"
#include "platform/linux/limit_text.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/system_calls.h"

namespace kelvane::linux_notify {

namespace {

// Root removal, moves and the folders that appear and go: needed to keep the watches complete
// whatever the filter asks for.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

std::uint32_t MaskFor(DWORD filter) {
    std::uint32_t mask = kSelfEvents | IN_ONLYDIR | IN_EXCL_UNLINK;
    mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
    if ((filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) != 0) {
        mask |= IN_DELETE;
    }
    if ((filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) != 0) {
        mask |= IN_ATTRIB;
    }
    if ((filter & FILE_NOTIFY_CHANGE_SIZE) != 0) {
        mask |= IN_MODIFY;
    }
    if ((filter & FILE_NOTIFY_CHANGE_LAST_WRITE) != 0) {
        mask |= IN_MODIFY | IN_CLOSE_WRITE;  // writes through a mapping only show on close
    }
    return mask;
}

class CInotifyBackend final : public CChangeBackend, public CFolderWatchSet {
public:
    bool Open(const CString& folder, const CFolderIdentity& identity, DWORD filter,
              bool mayTurnToPolling, bool* limitReached) {
        m_bMayTurnToPolling = mayTurnToPolling;
        if (!m_queue.Open(limitReached)) {
            return false;
        }
        const std::string root = folder.IsEmpty() ? std::string(".") : std::string(folder.View());
        const std::uint32_t mask = MaskFor(filter);
        m_rootWd = m_queue.AddWatch(root, mask, true);
        if (m_rootWd < 0) {
            const int error = errno;
            *limitReached = IsWatchLimitError(error);
            SetWatchError(error);
            return false;
        }
        m_rootUnsignalled = IsUnsignalledFileSystem(root);
        m_watches.emplace(m_queue, mask, identity, m_rootWd);
        m_mounts.Open();
        return true;
    }

    CNotifyReach GetReach() const noexcept override { return CNotifyReach::kPerFolder; }
    CFolderWatchSet* GetFolderWatches() noexcept override { return this; }

    void WatchListedFolder(const CListedFolder& folder) override { m_watches->Feed(folder); }

    CReconciled Reconcile(const CListedFolders& folders) override {
        std::unordered_set<int> removed;
        const int limit = m_watches->Reconcile(folders, &removed);
        // Removing watches queues an event for each, which would wake the caller for nothing;
        // what else was queued meanwhile signals all the same.
        if (!removed.empty() && !Read(&m_pending, &removed)) {
            return CReconciled::kFailed;
        }
        if (limit != 0) {
            SetWatchError(limit);
            return m_bMayTurnToPolling ? CReconciled::kLimitReached : CReconciled::kFailed;
        }
        return CReconciled::kDone;
    }
    CReconciled Update(const CListedFolders& added,
                       const std::vector<CFolderIdentity>& gone) override {
        std::unordered_set<int> removed;
        const int limit = m_watches->Update(added, gone, &removed);
        if (!removed.empty() && !Read(&m_pending, &removed)) {
            return CReconciled::kFailed;
        }
        if (limit != 0) {
            SetWatchError(limit);
            return m_bMayTurnToPolling ? CReconciled::kLimitReached : CReconciled::kFailed;
        }
        return CReconciled::kDone;
    }
    int GetWatchCount() const noexcept override { return m_watches->Count(); }

    DWORD Wait(DWORD milliseconds) override {
        if (m_pending.bSignalled) {
            return WAIT_OBJECT_0;
        }
        const CMountTable::CWaited waited = m_mounts.WaitBeside(m_queue.Descriptor(), milliseconds);
        if (waited.result == WAIT_FAILED) {
            return WAIT_FAILED;
        }
        // The mount table tells of a change once: it is remembered until the re-arm.
        if (waited.mountsChanged) {
            m_bMountsChanged = true;
            m_pending.bSignalled = true;
            m_pending.bAnything = true;
        }
        return (waited.events || m_pending.bSignalled) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    bool Collect(CBackendNews* news) override {
        if (!Read(&m_pending, nullptr)) {
            return false;
        }
        Hand(news);
        return true;
    }

    bool Rearm(CBackendNews* news) override {
        if (!Read(&m_pending, nullptr)) {
            return false;
        }
        if (std::exchange(m_bMountsChanged, false)) {
            std::unordered_set<int> removed;
            m_watches->ForgetOtherDevices(&removed);
            if (!removed.empty() && !Read(&m_pending, &removed)) {
                return false;
            }
        }
        Hand(news);
        return true;
    }

    bool WantsPolling() const override { return m_rootUnsignalled || m_watches->AnyUnsignalled(); }

private:
    // Moves what was read so far to the front.
    void Hand(CBackendNews* news) {
        news->bSignalled = news->bSignalled || m_pending.bSignalled;
        news->bAnything = news->bAnything || m_pending.bAnything;
        news->bRootGone = news->bRootGone || m_pending.bRootGone;
        news->nOverflows += m_pending.nOverflows;
        news->folders.insert(news->folders.end(), m_pending.folders.begin(),
                             m_pending.folders.end());
        m_pending = CBackendNews{};
    }

    // Reads the queue into *news. The events of watches we removed ourselves (own) are the only
    // ones that do not count.
    bool Read(CBackendNews* news, const std::unordered_set<int>* own) {
        return m_queue.ReadAll([&](const struct inotify_event& event) {
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                ++news->nOverflows;
                news->bSignalled = true;
                news->bAnything = true;
                return;
            }
            const bool ignored = (event.mask & IN_IGNORED) != 0;
            if (ignored && own != nullptr && own->count(event.wd) != 0) {
                return;
            }
            news->bSignalled = true;
            if (event.wd == m_rootWd &&
                (event.mask & (kSelfEvents | IN_UNMOUNT | IN_IGNORED)) != 0) {
                news->bRootGone = true;
            }
            if ((event.mask & IN_UNMOUNT) != 0) {
                news->bAnything = true;  // a whole file system left the tree
            }
            if (ignored) {
                if (event.wd != m_rootWd) {
                    m_watches->Forget(event.wd);  // its folder was deleted or unmounted
                }
                return;  // its parent's watch names the parent
            }
            // The folder the entry is listed in. A folder's own change (no name) is told to its
            // parent's watch too, as an entry of the parent, and the root's own record is in no
            // snapshot.
            CFolderIdentity folder;
            if (event.len != 0 && m_watches->IdentityOf(event.wd, &folder)) {
                news->folders.push_back(folder);
            }
        });
    }

    CInotifyQueue m_queue;
    bool m_bMayTurnToPolling = true;  // false when inotify was asked for by name
    int m_rootWd = -1;
    bool m_rootUnsignalled = false;
    std::optional<CInotifyWatchSet> m_watches;  // made once the root is watched
    CMountTable m_mounts;
    bool m_bMountsChanged = false;  // until the next re-arm
    CBackendNews m_pending;         // read and not yet handed to the front
};

}  // namespace

std::unique_ptr<CChangeBackend> OpenInotifyBackend(const CString& folder,
                                                   const CFolderIdentity& identity, DWORD filter,
                                                   bool mayTurnToPolling, bool* limitReached) {
    auto backend = std::make_unique<CInotifyBackend>();
    if (!backend->Open(folder, identity, filter, mayTurnToPolling, limitReached)) {
        return nullptr;
    }
    return backend;
}

}  // namespace kelvane::linux_notify
