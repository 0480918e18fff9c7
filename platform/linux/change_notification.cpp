// The change notification on Linux: one inotify descriptor with a watch on the root and on every
// folder below it, and the mount table polled beside it. Opened with Open, it walks the tree for
// its watches and follows the tree's changes itself when re-armed (a queue overflow or a mount
// rebuilds the whole set). Opened for a scan, the caller's scan feeds it each folder as it opens
// it and the watches are reconciled, by device and inode, with what each scan listed.
#include "platform/change_notification.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/linux/directory_io.h"

namespace {

using kelvane::posix::CUniqueFd;
using kelvane::posix::ForEachEntry;
using kelvane::posix::OpenDirectory;

// Root removal, moves and the folders that appear and go: needed to keep the set of watches
// complete whatever the filter asks for.
constexpr std::uint32_t kTreeEvents = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

std::uint32_t MaskFor(DWORD filter, bool subtree) {
    std::uint32_t mask = kSelfEvents | IN_ONLYDIR | IN_EXCL_UNLINK;
    if ((filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) != 0) {
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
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
    if (subtree) {
        mask |= kTreeEvents;
    }
    return mask;
}

long long ReadSetting(const char* path) {
    long long value = -1;
    if (FILE* file = std::fopen(path, "re")) {
        if (std::fscanf(file, "%lld", &value) != 1) {
            value = -1;
        }
        std::fclose(file);
    }
    return value;
}

// Says which limit was reached, with its current value, and how to raise it. Inside a user
// namespace the namespace's own limit applies as well; when it is the lower one it is the one
// that was hit, and raising the system-wide setting would not help.
CString LimitExplanation(const char* what, const char* setting, const char* namespaceSetting) {
    std::string settingPath = std::string("/proc/sys/") + setting;
    std::replace(settingPath.begin() + 10, settingPath.end(), '.', '/');
    const long long value = ReadSetting(settingPath.c_str());
    const long long nsValue =
        ReadSetting((std::string("/proc/sys/user/") + namespaceSetting).c_str());

    CString text;
    if (nsValue >= 0 && (value < 0 || nsValue < value)) {
        text.Format(
            "The limit on %s of this user namespace was reached (user.%s = %lld). Raise it "
            "as the namespace's root, for example with: sysctl user.%s=%lld",
            what, namespaceSetting, nsValue, namespaceSetting, nsValue > 0 ? nsValue * 2 : 8192LL);
    } else {
        text.Format(
            "The limit on %s was reached (%s = %lld). Raise it, for example with: "
            "sudo sysctl %s=%lld",
            what, setting, value, setting, value > 0 ? value * 2 : 524288LL);
    }
    return text;
}

void SetWatchError(int error) {
    if (error == ENOSPC) {
        SetLastError(DWORD(error),
                     LimitExplanation("inotify watches", "fs.inotify.max_user_watches",
                                      "max_inotify_watches"));
    } else {
        SetLastError(DWORD(error));
    }
}

// EMFILE from inotify_init1 means either this process's descriptor limit or the per-user limit
// on inotify instances; only the second deserves its own explanation.
void SetInstanceError(int error) {
    if (error == EMFILE) {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
            SetLastError(DWORD(error),
                         LimitExplanation("inotify instances", "fs.inotify.max_user_instances",
                                          "max_inotify_instances"));
            return;
        }
    }
    SetLastError(DWORD(error));
}

bool IsFatalWatchError(int error) {
    return error == ENOSPC || error == ENOMEM;
}

std::string Join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

bool StatFolder(const std::string& path, struct stat* info) {
    if (path.size() < PATH_MAX) {
        return ::stat(path.c_str(), info) == 0;
    }
    const CUniqueFd dir = OpenDirectory(path, O_PATH);
    return dir.IsValid() && ::fstat(dir.Get(), info) == 0;
}

// File systems whose changes made elsewhere (another machine, the server, a FUSE process) the
// system never signals: only what this machine does through the mount is seen.
bool IsUnsignalledFileSystem(const std::string& path) {
    struct statfs info;
    if (::statfs(path.c_str(), &info) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE (sshfs, bindfs, virtiofs, ...)
        case 0x01021997:  // 9p
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x73757245:  // Coda
        case 0x564C:      // NCP
        case 0x01161970:  // GFS2
        case 0x7461636F:  // OCFS2
        case 0x0BD00BD0:  // Lustre
        case 0x47504653:  // GPFS
            return true;
        default:
            return false;
    }
}

}  // namespace

struct CChangeNotification::Impl {
    struct Node {
        int parent;        // -1 for the root
        std::string name;  // the root's full path for the root
    };

    CUniqueFd fd;
    // The mount table, which tells of mounts and unmounts (inside the tree too) by becoming
    // exceptional when polled; inotify says nothing of a mount over a watched folder.
    CUniqueFd mounts;
    bool mountsChanged = false;  // until the next re-arm
    std::string root;
    dev_t rootDevice = 0;
    ino_t rootInode = 0;
    int rootWd = -1;
    std::uint32_t mask = 0;
    bool subtree = false;
    std::unordered_map<int, Node> nodes;
    std::unordered_map<std::string, int> children;  // ChildKey(parent, name) -> watch

    // When fed by the caller's scan, watches are keyed by what the folder is, not by its name:
    // a renamed folder keeps its watch, a folder covered by a mount or gone loses it.
    struct CFedWatch {
        int wd;
        unsigned seen;     // the last epoch (the scans between two reconciles) that listed it
        bool unsignalled;  // on a file system that does not tell of changes made elsewhere
    };
    bool fed = false;
    mutable std::mutex feedLock;  // the scan may feed from several threads at once
    std::unordered_map<CFolderIdentity, CFedWatch> fedWatches;  // guarded by feedLock
    std::unordered_map<int, CFolderIdentity> fedIdentities;     // guarded by feedLock
    int feedError = 0;              // guarded by feedLock: the first watch limit a fed folder hit
    unsigned epoch = 1;             // guarded by feedLock
    std::size_t seenThisEpoch = 0;  // guarded by feedLock: watches marked seen in this epoch
    // Polling, for file systems that do not tell of changes made elsewhere: while the root or a
    // watched folder is on one (or always, when asked), the notification signals once the
    // interval has passed since the last re-arm.
    std::chrono::milliseconds pollInterval{0};
    bool pollAlways = false;
    bool pollDue = false;  // until the next re-arm
    std::chrono::steady_clock::time_point nextPoll;
    bool rootUnsignalled = false;
    std::unordered_map<std::uint64_t, bool> unsignalledDevices;  // guarded by feedLock
    std::size_t unsignalledWatches = 0;                          // guarded by feedLock
    // Events read while reconciling signal all the same, until the next re-arm.
    bool signalPending = false;
    bool rootGone = false;
    unsigned overflows = 0;  // queue overflows read

    static std::string ChildKey(int parent, std::string_view name) {
        std::string key = std::to_string(parent);
        key.push_back('/');
        key.append(name);
        return key;
    }

    std::string PathOf(int wd) const {
        std::vector<const std::string*> names;
        for (auto it = nodes.find(wd); it != nodes.end(); it = nodes.find(it->second.parent)) {
            names.push_back(&it->second.name);
            if (it->second.parent < 0) {
                break;
            }
        }
        std::string path;
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            path = path.empty() ? **name : Join(path, **name);
        }
        return path;
    }

    // A watch on path, or -1 with errno set. Links are followed only for the root.
    int AddWatch(const std::string& path, bool isRoot) const {
        const std::uint32_t flags = mask | (isRoot ? 0u : std::uint32_t(IN_DONT_FOLLOW));
        if (path.size() < PATH_MAX) {
            return ::inotify_add_watch(fd.Get(), path.c_str(), flags);
        }
        // Too long to name: watch it through a descriptor opened piece by piece.
        const CUniqueFd dir = OpenDirectory(path, O_PATH | (isRoot ? 0 : O_NOFOLLOW));
        if (!dir.IsValid()) {
            return -1;
        }
        const std::string byDescriptor = "/proc/self/fd/" + std::to_string(dir.Get());
        return ::inotify_add_watch(fd.Get(), byDescriptor.c_str(), flags & ~IN_DONT_FOLLOW);
    }

    void Register(int wd, int parent, std::string name) {
        Forget(wd);
        children[ChildKey(parent, name)] = wd;
        nodes[wd] = Node{parent, std::move(name)};
    }

    void Forget(int wd) {
        const auto it = nodes.find(wd);
        if (it != nodes.end()) {
            const auto child = children.find(ChildKey(it->second.parent, it->second.name));
            if (child != children.end() && child->second == wd) {
                children.erase(child);
            }
            nodes.erase(it);
        }
    }

    // Watches every folder below the watched folder at path. Folders that vanish or cannot be
    // read are passed over (a scan cannot see into them either); a system limit stops it.
    bool WatchTree(int startWd, const std::string& startPath) {
        std::vector<std::pair<int, std::string>> pending{{startWd, startPath}};
        std::vector<std::string> subfolders;
        while (!pending.empty()) {
            auto [wd, path] = std::move(pending.back());
            pending.pop_back();
            subfolders.clear();
            {
                const CUniqueFd dir = OpenDirectory(path);
                if (!dir.IsValid()) {
                    continue;
                }
                ForEachEntry(dir.Get(), [&](std::string_view name, unsigned char type) {
                    if (name == "." || name == "..") {
                        return;
                    }
                    struct stat info;
                    if (type == DT_DIR ||
                        (type == DT_UNKNOWN &&
                         ::fstatat(dir.Get(), name.data(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(info.st_mode))) {
                        subfolders.emplace_back(name);
                    }
                });
            }
            for (std::string& name : subfolders) {
                std::string childPath = Join(path, name);
                const int childWd = AddWatch(childPath, false);
                if (childWd < 0) {
                    if (IsFatalWatchError(errno)) {
                        SetWatchError(errno);
                        return false;
                    }
                    continue;
                }
                Register(childWd, wd, std::move(name));
                pending.emplace_back(childWd, std::move(childPath));
            }
        }
        return true;
    }

    // Drops the watches of a folder that left the tree, and of everything below it; returns how
    // many.
    std::size_t UnwatchSubtree(int top) {
        std::vector<int> doomed;
        for (const auto& [wd, node] : nodes) {
            for (int at = wd; at >= 0;) {
                if (at == top) {
                    doomed.push_back(wd);
                    break;
                }
                const auto it = nodes.find(at);
                at = it == nodes.end() ? -1 : it->second.parent;
            }
        }
        for (int wd : doomed) {
            ::inotify_rm_watch(fd.Get(), wd);
            Forget(wd);
        }
        return doomed.size();
    }

    bool RootStillThere() const {
        struct stat info;
        return StatFolder(root, &info) && info.st_dev == rootDevice && info.st_ino == rootInode;
    }

    CFolderIdentity RootIdentity() const {
        return CFolderIdentity{std::uint64_t(rootDevice), std::uint64_t(rootInode)};
    }

    // Marks a watch as seen by the scan under way; guarded by feedLock.
    void MarkSeen(CFedWatch& watch) {
        if (watch.seen != epoch) {
            watch.seen = epoch;
            ++seenThisEpoch;
        }
    }
    // Forgets a fed watch; guarded by feedLock.
    void EraseFed(std::unordered_map<CFolderIdentity, CFedWatch>::iterator watch) {
        if (watch->second.seen == epoch) {
            --seenThisEpoch;
        }
        if (watch->second.unsignalled) {
            --unsignalledWatches;
        }
        fedIdentities.erase(watch->second.wd);
        fedWatches.erase(watch);
    }

    // Watches a listed folder unless it is watched already. The watch is added by path: should
    // the path name another folder by now, it was renamed meanwhile, which its parent's watch
    // tells of, and the next scan sets things right.
    void Feed(const CListedFolder& folder) {
        bool knownDevice = folder.identity.device == std::uint64_t(rootDevice);
        {
            std::lock_guard<std::mutex> guard(feedLock);
            const auto watch = fedWatches.find(folder.identity);
            if (watch != fedWatches.end()) {
                MarkSeen(watch->second);
                return;
            }
            knownDevice = knownDevice || unsignalledDevices.count(folder.identity.device) != 0;
        }
        const std::string path(folder.path.View());
        const int wd = AddWatch(path, false);
        const int error = errno;
        // A folder on another device than the root's: a mount inside the tree.
        const bool unsignalled = !knownDevice && wd >= 0 && IsUnsignalledFileSystem(path);
        std::lock_guard<std::mutex> guard(feedLock);
        if (wd < 0) {
            if (IsFatalWatchError(error) && feedError == 0) {
                feedError = error;
            }
            return;  // gone again already: the scan will not list it next time either
        }
        const auto known = fedIdentities.find(wd);
        if (known != fedIdentities.end()) {
            const auto old = fedWatches.find(known->second);
            if (old != fedWatches.end()) {
                EraseFed(old);
            }
        }
        fedIdentities[wd] = folder.identity;
        bool onUnsignalled = false;
        if (folder.identity.device != std::uint64_t(rootDevice)) {
            onUnsignalled =
                unsignalledDevices.emplace(folder.identity.device, unsignalled).first->second;
        }
        unsignalledWatches += onUnsignalled ? 1 : 0;
        const auto added =
            fedWatches.emplace(folder.identity, CFedWatch{wd, 0, onUnsignalled}).first;
        MarkSeen(added->second);
    }

    void ForgetFed(int wd) {
        std::lock_guard<std::mutex> guard(feedLock);
        const auto known = fedIdentities.find(wd);
        if (known == fedIdentities.end()) {
            return;
        }
        const auto watch = fedWatches.find(known->second);
        if (watch != fedWatches.end() && watch->second.wd == wd) {
            EraseFed(watch);
        } else {
            fedIdentities.erase(known);
        }
    }

    // Reads the queue, remembering that something happened. The events our own removals queue
    // (own) are the only ones that do not count.
    bool DrainFed(const std::unordered_set<int>* own) {
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            if (got <= 0) {
                SetLastError(DWORD(got < 0 ? errno : EIO));
                return false;
            }
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
                overflows += (event->mask & IN_Q_OVERFLOW) != 0 ? 1 : 0;
                const bool ignored = (event->mask & IN_IGNORED) != 0;
                if (ignored && own != nullptr && own->count(event->wd) != 0) {
                    continue;
                }
                signalPending = true;
                if (event->wd == rootWd &&
                    (event->mask & (kSelfEvents | IN_UNMOUNT | IN_IGNORED)) != 0) {
                    rootGone = true;
                }
                if (ignored && event->wd != rootWd) {
                    ForgetFed(event->wd);  // its folder was deleted or unmounted
                }
            }
        }
    }

    // Makes the watches those of the folders one scan listed: any listed folder not watched
    // yet gets a watch, and the watches of folders no longer listed go. When the scan fed every
    // folder it listed and nothing else, which is the usual case, that is known from the counts
    // alone and costs no look-up per folder.
    bool Reconcile(const CListedFolders& listed) {
        std::vector<const CListedFolder*> missing;
        {
            std::lock_guard<std::mutex> guard(feedLock);
            if (seenThisEpoch != listed.size()) {
                for (const CListedFolder& folder : listed) {
                    const auto watch = fedWatches.find(folder.identity);
                    if (watch != fedWatches.end()) {
                        MarkSeen(watch->second);
                    } else {
                        missing.push_back(&folder);
                    }
                }
            }
        }
        for (const CListedFolder* folder : missing) {
            Feed(*folder);
        }
        std::unordered_set<int> removed;
        {
            std::lock_guard<std::mutex> guard(feedLock);
            if (seenThisEpoch != fedWatches.size()) {
                for (auto watch = fedWatches.begin(); watch != fedWatches.end();) {
                    const auto next = std::next(watch);
                    if (watch->second.seen != epoch && watch->second.wd != rootWd) {
                        ::inotify_rm_watch(fd.Get(), watch->second.wd);
                        removed.insert(watch->second.wd);
                        EraseFed(watch);
                    }
                    watch = next;
                }
            }
            ++epoch;
            seenThisEpoch = 0;
            if (feedError != 0) {
                SetWatchError(std::exchange(feedError, 0));
                return false;
            }
        }
        return removed.empty() || DrainFed(&removed);
    }

    bool RearmFed() {
        if (!DrainFed(nullptr)) {
            return false;
        }
        if (mountsChanged && !ForgetOtherDevices()) {
            return false;
        }
        if (std::exchange(rootGone, false) || !RootStillThere()) {
            SetLastError(DWORD(ENOENT));
            return false;
        }
        signalPending = false;
        mountsChanged = false;
        return true;
    }

    // After a mount or an unmount, what was known of the other file systems in the tree may be
    // stale: a device number freed by an unmount is handed to the next mount, which can be of
    // another kind (a FUSE mount where a tmpfs was). Their watches and kinds are dropped, and the
    // next scan watches and classifies those folders afresh, right as it opens them.
    bool ForgetOtherDevices() {
        std::unordered_set<int> removed;
        {
            std::lock_guard<std::mutex> guard(feedLock);
            unsignalledDevices.clear();
            for (auto watch = fedWatches.begin(); watch != fedWatches.end();) {
                const auto next = std::next(watch);
                if (watch->first.device != std::uint64_t(rootDevice) &&
                    watch->second.wd != rootWd) {
                    ::inotify_rm_watch(fd.Get(), watch->second.wd);
                    removed.insert(watch->second.wd);
                    EraseFed(watch);
                }
                watch = next;
            }
        }
        return removed.empty() || DrainFed(&removed);
    }

    bool Polling() const {
        if (pollInterval.count() == 0) {
            return false;
        }
        if (pollAlways || rootUnsignalled) {
            return true;
        }
        std::lock_guard<std::mutex> guard(feedLock);
        return unsignalledWatches != 0;
    }

    void RestartPollClock() {
        pollDue = false;
        nextPoll = std::chrono::steady_clock::now() + pollInterval;
    }

    // Whether the root's path still names the watched folder; errno says why not.
    bool RootPathUnchanged() const {
        struct stat info;
        if (!StatFolder(root, &info)) {
            return false;
        }
        if (info.st_dev != rootDevice || info.st_ino != rootInode) {
            errno = ENOENT;
            return false;
        }
        return true;
    }

    // After an overflow nothing is known of what happened: watch the whole tree afresh and drop
    // the watches that no longer belong to it.
    bool Resync(std::size_t* removed) {
        std::unordered_map<int, Node> previous = std::move(nodes);
        nodes.clear();
        children.clear();
        Register(rootWd, -1, root);
        if (!WatchTree(rootWd, root)) {
            return false;
        }
        for (const auto& [wd, node] : previous) {
            if (nodes.find(wd) == nodes.end()) {
                ::inotify_rm_watch(fd.Get(), wd);
                ++*removed;
            }
        }
        return true;
    }

    bool Drain(bool* overflowed, bool* rootGone, std::vector<std::pair<int, std::string>>* created,
               std::unordered_map<std::uint32_t, int>* movedAway) {
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            if (got <= 0) {
                SetLastError(DWORD(got < 0 ? errno : EIO));
                return false;
            }
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    *overflowed = true;
                    ++overflows;
                    continue;
                }
                if (event->wd == rootWd &&
                    (event->mask & (kSelfEvents | IN_UNMOUNT | IN_IGNORED)) != 0) {
                    *rootGone = true;
                }
                if ((event->mask & IN_IGNORED) != 0) {
                    if (event->wd != rootWd) {
                        Forget(event->wd);
                    }
                    continue;
                }
                if (!subtree || (event->mask & IN_ISDIR) == 0 || event->len == 0) {
                    continue;
                }
                std::string name(event->name, strnlen(event->name, event->len));
                if ((event->mask & IN_MOVED_FROM) != 0) {
                    const auto child = children.find(ChildKey(event->wd, name));
                    if (child != children.end()) {
                        (*movedAway)[event->cookie] = child->second;
                    }
                } else if ((event->mask & IN_MOVED_TO) != 0) {
                    const auto moved = movedAway->find(event->cookie);
                    if (moved != movedAway->end() && nodes.count(moved->second) != 0) {
                        Register(moved->second, event->wd, std::move(name));  // moved within
                        movedAway->erase(moved);
                    } else {
                        created->emplace_back(event->wd, std::move(name));
                    }
                } else if ((event->mask & IN_CREATE) != 0) {
                    created->emplace_back(event->wd, std::move(name));
                }
            }
        }
    }

    // Drains the queue and brings the watches up to date with what it told. Removing watches
    // queues an event for each, which would wake the caller for nothing; those are drained too.
    bool Rearm() {
        RestartPollClock();
        if (fed) {
            return RearmFed();
        }
        // A mount or an unmount may have put another folder anywhere in the tree.
        const bool remount = std::exchange(mountsChanged, false);
        for (int round = 0;; ++round) {
            bool overflowed = false;
            bool rootGone = false;
            std::vector<std::pair<int, std::string>> created;
            std::unordered_map<std::uint32_t, int> movedAway;
            if (!Drain(&overflowed, &rootGone, &created, &movedAway)) {
                return false;
            }
            if (rootGone || !RootStillThere()) {
                SetLastError(DWORD(ENOENT));
                return false;
            }
            if (!subtree) {
                return true;
            }
            std::size_t removed = 0;
            for (const auto& [cookie, wd] : movedAway) {
                removed += UnwatchSubtree(wd);  // moved out of the tree
            }
            if (overflowed || (remount && round == 0)) {
                if (!Resync(&removed)) {
                    return false;
                }
            } else if (!WatchCreated(created)) {
                return false;
            }
            if (removed == 0 || round == 3) {
                return true;
            }
        }
    }

    bool WatchCreated(std::vector<std::pair<int, std::string>>& created) {
        for (auto& [parent, name] : created) {
            if (nodes.find(parent) == nodes.end()) {
                continue;  // its folder went away meanwhile
            }
            std::string path = Join(PathOf(parent), name);
            const int wd = AddWatch(path, false);
            if (wd < 0) {
                if (IsFatalWatchError(errno)) {
                    SetWatchError(errno);
                    return false;
                }
                continue;  // gone again already, or not a folder any more
            }
            Register(wd, parent, std::move(name));
            if (!WatchTree(wd, path)) {
                return false;
            }
        }
        return true;
    }
};

CChangeNotification::CChangeNotification() = default;
CChangeNotification::CChangeNotification(CChangeNotification&&) noexcept = default;
CChangeNotification& CChangeNotification::operator=(CChangeNotification&&) noexcept = default;
CChangeNotification::~CChangeNotification() = default;

namespace {

// Watches folder itself, and prepares to watch what is below it.
std::unique_ptr<CChangeNotification::Impl> OpenRoot(const CString& folder, bool subtree,
                                                    DWORD filter) {
    auto impl = std::make_unique<CChangeNotification::Impl>();
    impl->fd.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!impl->fd.IsValid()) {
        SetInstanceError(errno);
        return nullptr;
    }
    impl->root = folder.IsEmpty() ? std::string(".") : std::string(folder.View());
    impl->subtree = subtree;
    impl->mask = MaskFor(filter, impl->subtree);
    if (impl->subtree) {
        impl->mounts.Reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    }

    struct stat info;
    if (!StatFolder(impl->root, &info)) {
        SetLastError(DWORD(errno));
        return nullptr;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetLastError(DWORD(ENOTDIR));
        return nullptr;
    }
    impl->rootDevice = info.st_dev;
    impl->rootInode = info.st_ino;
    impl->rootUnsignalled = IsUnsignalledFileSystem(impl->root);
    impl->rootWd = impl->AddWatch(impl->root, true);
    if (impl->rootWd < 0) {
        SetWatchError(errno);
        return nullptr;
    }
    return impl;
}

}  // namespace

BOOL CChangeNotification::Open(const CString& folder, BOOL watchSubtree, DWORD filter) {
    Close();
    auto impl = OpenRoot(folder, watchSubtree != FALSE, filter);
    if (!impl) {
        return FALSE;
    }
    impl->Register(impl->rootWd, -1, impl->root);
    if (impl->subtree && !impl->WatchTree(impl->rootWd, impl->root)) {
        return FALSE;  // the descriptor closes with impl, and every watch with it
    }
    m_pImpl = std::move(impl);
    return TRUE;
}

BOOL CChangeNotification::OpenForScan(const CString& folder, DWORD filter) {
    Close();
    auto impl = OpenRoot(folder, true, filter);
    if (!impl) {
        return FALSE;
    }
    impl->fed = true;
    impl->fedIdentities[impl->rootWd] = impl->RootIdentity();
    impl->fedWatches[impl->RootIdentity()] = Impl::CFedWatch{impl->rootWd, 0, false};
    // The root stays watched whatever a scan lists; it is listed at the top of every scan that
    // could list it.
    m_pImpl = std::move(impl);
    return TRUE;
}

void CChangeNotification::WatchListedFolder(const CListedFolder& folder) {
    if (m_pImpl && m_pImpl->fed) {
        m_pImpl->Feed(folder);
    }
}

BOOL CChangeNotification::Reconcile(const CListedFolders& folders) {
    if (!m_pImpl) {
        SetLastError(DWORD(EBADF));
        return FALSE;
    }
    return (!m_pImpl->fed || m_pImpl->Reconcile(folders)) ? TRUE : FALSE;
}

CFolderIdentity CChangeNotification::GetRootIdentity() const noexcept {
    return m_pImpl ? m_pImpl->RootIdentity() : CFolderIdentity{};
}

BOOL CChangeNotification::IsOpen() const noexcept {
    return m_pImpl != nullptr ? TRUE : FALSE;
}

DWORD CChangeNotification::Wait(DWORD milliseconds) {
    if (!m_pImpl) {
        SetLastError(DWORD(EBADF));
        return WAIT_FAILED;
    }
    Impl& impl = *m_pImpl;
    if (impl.mountsChanged || impl.signalPending || impl.pollDue) {
        return WAIT_OBJECT_0;
    }
    int timeout = milliseconds == INFINITE ? -1 : int(milliseconds);
    bool pollAtTimeout = false;
    if (impl.Polling()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              impl.nextPoll - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            impl.pollDue = true;
            return WAIT_OBJECT_0;
        }
        if (timeout < 0 || left <= timeout) {
            timeout = int(left);
            pollAtTimeout = true;
        }
    }
    struct pollfd ready[2] = {{impl.fd.Get(), POLLIN, 0}, {impl.mounts.Get(), POLLPRI, 0}};
    const int result = ::poll(ready, impl.mounts.IsValid() ? 2 : 1, timeout);
    if (result == 0 && pollAtTimeout) {
        impl.pollDue = true;
        return WAIT_OBJECT_0;
    }
    if (result > 0) {
        // The mount table tells of a change once; it is remembered until the re-arm.
        impl.mountsChanged = (ready[1].revents & (POLLPRI | POLLERR)) != 0;
        if ((ready[0].revents & POLLIN) != 0 || impl.mountsChanged) {
            return WAIT_OBJECT_0;
        }
        return WAIT_TIMEOUT;
    }
    if (result == 0 || errno == EINTR) {
        return WAIT_TIMEOUT;
    }
    SetLastError(DWORD(errno));
    return WAIT_FAILED;
}

void CChangeNotification::SetPolling(DWORD intervalMs, BOOL always) {
    if (m_pImpl) {
        m_pImpl->pollInterval = std::chrono::milliseconds(intervalMs);
        m_pImpl->pollAlways = always != FALSE;
        m_pImpl->RestartPollClock();
    }
}

BOOL CChangeNotification::IsPolling() const {
    return (m_pImpl && m_pImpl->Polling()) ? TRUE : FALSE;
}

BOOL CChangeNotification::CheckRoot() {
    if (!m_pImpl) {
        SetLastError(DWORD(EBADF));
        return FALSE;
    }
    if (!m_pImpl->RootPathUnchanged()) {
        SetLastError(DWORD(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CChangeNotification::Rearm() {
    if (!m_pImpl) {
        SetLastError(DWORD(EBADF));
        return FALSE;
    }
    return m_pImpl->Rearm() ? TRUE : FALSE;
}

BOOL CChangeNotification::Close() noexcept {
    const bool wasOpen = m_pImpl != nullptr;
    m_pImpl.reset();
    return wasOpen ? TRUE : FALSE;
}

int CChangeNotification::GetWatchedFolderCount() const noexcept {
    if (!m_pImpl) {
        return 0;
    }
    if (m_pImpl->fed) {
        std::lock_guard<std::mutex> guard(m_pImpl->feedLock);
        return int(m_pImpl->fedIdentities.size());
    }
    return int(m_pImpl->nodes.size());
}

unsigned CChangeNotification::GetOverflowCount() const noexcept {
    return m_pImpl ? m_pImpl->overflows : 0;
}
