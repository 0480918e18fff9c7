/*
 * Keeps inotify watches matched to the folders a scan lists, in two maps held in step: folder
 * identity to watch, and watch number back to identity. Scan threads call Feed, which makes its
 * system calls outside m_lock and records the result under it. Reconcile then ends the pass: it
 * feeds what was missed, drops watches not marked with the current epoch and starts the next one.
 * Update works from lists of added and gone folders instead and leaves the epoch as it is.
 */
#include "platform/linux/inotify_watch_set.h"

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/file_system_kind.h"
#include "platform/linux/limit_text.h"

namespace kelvane::linux_notify {

CInotifyWatchSet::CInotifyWatchSet(const CInotifyQueue& queue, std::uint32_t mask,
                                   CFolderIdentity root, int rootWd)
    : m_queue(queue), m_mask(mask), m_root(root), m_rootWd(rootWd) {
    m_folderOf[rootWd] = root;
    // Epochs start at 1, so a mark of 0 leaves the root uncounted until a scan feeds or lists it.
    m_watches[root] = CWatch{rootWd, 0, false};
}

// Counts a watch once per epoch however often it is fed, since Reconcile compares the count with
// sizes. The caller holds m_lock.
void CInotifyWatchSet::MarkSeen(CWatch& watch) {
    if (watch.seen != m_epoch) {
        watch.seen = m_epoch;
        ++m_seenThisEpoch;
    }
}

// Takes the watch out of the counts before its record goes, so they keep matching the maps. The
// system's own watch is left alone: callers that want it gone call RemoveWatch first. The caller
// holds m_lock.
void CInotifyWatchSet::Erase(CWatches::iterator watch) {
    if (watch->second.seen == m_epoch) {
        --m_seenThisEpoch;
    }
    if (watch->second.unsignalled) {
        --m_unsignalledWatches;
    }
    m_folderOf.erase(watch->second.wd);
    m_watches.erase(watch);
}

void CInotifyWatchSet::Feed(const CListedFolder& folder) {
    const bool otherDevice = folder.identity.device != m_root.device;
    bool knownDevice = !otherDevice;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto watch = m_watches.find(folder.identity);
        if (watch != m_watches.end()) {
            MarkSeen(watch->second);
            return;
        }
        knownDevice = knownDevice || m_unsignalledDevices.count(folder.identity.device) != 0;
    }
    // The path is written out only where the open folder does not serve: a deep chain's paths
    // would cost its depth squared.
    auto pathOf = [&folder] { return std::string(folder.path.Get().View()); };
    int wd = folder.descriptor >= 0 ? m_queue.AddWatchOnOpenFolder(folder.descriptor, m_mask) : -1;
    // A watch limit would stop the path as well, so only other failures are tried again by path.
    if (wd < 0 && !(folder.descriptor >= 0 && IsWatchLimitError(errno))) {
        wd = m_queue.AddWatch(pathOf(), m_mask, false);
    }
    // Kept now, as the calls below may overwrite errno.
    const int error = errno;
    // A folder on another device than the root's: a mount inside the tree.
    const bool unsignalled = !knownDevice && wd >= 0 && IsUnsignalledFileSystem(pathOf());
    std::lock_guard<std::mutex> guard(m_lock);
    if (wd < 0) {
        if (IsWatchLimitError(error) && m_feedError == 0) {
            m_feedError = error;
        }
        return;  // gone again already: the scan will not list it next time either
    }
    // inotify has one number per inode, so watching a folder again returns the number in use. The
    // record under it goes first, whether another thread fed the same folder meanwhile or the
    // number stood for another identity, so nothing is counted twice.
    const auto known = m_folderOf.find(wd);
    if (known != m_folderOf.end()) {
        const auto old = m_watches.find(known->second);
        if (old != m_watches.end()) {
            Erase(old);
        }
    }
    m_folderOf[wd] = folder.identity;
    bool onUnsignalled = false;
    if (otherDevice) {
        // emplace keeps an answer already stored, so the false that a known device leaves in
        // unsignalled does not replace it.
        onUnsignalled =
            m_unsignalledDevices.emplace(folder.identity.device, unsignalled).first->second;
    }
    m_unsignalledWatches += onUnsignalled ? 1 : 0;
    const auto added = m_watches.emplace(folder.identity, CWatch{wd, 0, onUnsignalled}).first;
    MarkSeen(added->second);
}

// When the scan fed every folder it listed and nothing else, which is the usual case, that is
// known from the counts alone and costs no look-up per folder.
int CInotifyWatchSet::Reconcile(const CListedFolders& listed, std::unordered_set<int>* removed) {
    std::vector<const CListedFolder*> missing;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_seenThisEpoch != listed.size()) {
            for (const CListedFolder& folder : listed) {
                const auto watch = m_watches.find(folder.identity);
                if (watch != m_watches.end()) {
                    MarkSeen(watch->second);
                } else {
                    missing.push_back(&folder);
                }
            }
        }
    }
    // Feed takes m_lock itself and the mutex is not recursive, so these wait until it is released.
    for (const CListedFolder* folder : missing) {
        Feed(*folder);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // With root, A and B watched, a scan that feeds root, A and C leaves 3 seen of 4 watches, and
    // the sweep drops B.
    if (m_seenThisEpoch != m_watches.size()) {
        for (auto watch = m_watches.begin(); watch != m_watches.end();) {
            const auto next = std::next(watch);
            if (watch->second.seen != m_epoch && watch->second.wd != m_rootWd) {
                m_queue.RemoveWatch(watch->second.wd);
                removed->insert(watch->second.wd);
                Erase(watch);
            }
            watch = next;
        }
    }
    // A new epoch makes the marks stale without a pass over the watches.
    ++m_epoch;
    m_seenThisEpoch = 0;
    return std::exchange(m_feedError, 0);
}

int CInotifyWatchSet::Update(const CListedFolders& added, const std::vector<CFolderIdentity>& gone,
                             std::unordered_set<int>* removed) {
    std::unordered_set<CFolderIdentity> listed;
    for (const CListedFolder& folder : added) {
        listed.insert(folder.identity);
        bool watched = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            watched = m_watches.count(folder.identity) != 0;
        }
        if (!watched) {
            Feed(folder);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (const CFolderIdentity& folder : gone) {
        const auto watch = m_watches.find(folder);
        if (watch == m_watches.end() || watch->second.wd == m_rootWd || listed.count(folder) != 0) {
            continue;
        }
        m_queue.RemoveWatch(watch->second.wd);
        removed->insert(watch->second.wd);
        Erase(watch);
    }
    return std::exchange(m_feedError, 0);
}

void CInotifyWatchSet::ForgetOtherDevices(std::unordered_set<int>* removed) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unsignalledDevices.clear();
    for (auto watch = m_watches.begin(); watch != m_watches.end();) {
        const auto next = std::next(watch);
        if (watch->first.device != m_root.device && watch->second.wd != m_rootWd) {
            m_queue.RemoveWatch(watch->second.wd);
            removed->insert(watch->second.wd);
            Erase(watch);
        }
        watch = next;
    }
}

void CInotifyWatchSet::Forget(int wd) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto known = m_folderOf.find(wd);
    if (known == m_folderOf.end()) {
        return;
    }
    const auto watch = m_watches.find(known->second);
    // The identity may be under another number by now; then only this number's entry goes and the
    // other watch stays.
    if (watch != m_watches.end() && watch->second.wd == wd) {
        Erase(watch);
    } else {
        m_folderOf.erase(known);
    }
}

bool CInotifyWatchSet::IdentityOf(int wd, CFolderIdentity* identity) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto known = m_folderOf.find(wd);
    if (known == m_folderOf.end()) {
        return false;
    }
    *identity = known->second;
    return true;
}

bool CInotifyWatchSet::AnyUnsignalled() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Feed never asks about the root's own device, so only folders on other devices count.
    return m_unsignalledWatches != 0;
}

int CInotifyWatchSet::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_folderOf.size());
}

}  // namespace kelvane::linux_notify
