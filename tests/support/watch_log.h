// What a watcher's worker handed over, for tests: changes as "kind path", notices as they came.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "snapshot/diff_file_lists.h"
#include "tests/support/wait.h"
#include "watcher/dir_watcher.h"

namespace kelvane::test {

class CWatchLog {
public:
    static int OnChange(CFileDirInfo info, int kind, void* user) {
        auto* self = static_cast<CWatchLog*>(user);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_changes.push_back(std::to_string(kind) + " " +
                                  std::string(info.GetFilePath().View()));
        return 0;
    }
    // The every-change handler: each change of a pass, in the same form.
    static int OnChanges(const std::vector<CFileDirChange>& changes, void* user) {
        for (const CFileDirChange& change : changes) {
            OnChange(change.info, change.kind, user);
        }
        return 0;
    }
    static void OnNotice(const CDirNotice& notice, void* user) {
        auto* self = static_cast<CWatchLog*>(user);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_notices.push_back(notice);
    }
    // With every, the watch reports every change of each pass rather than the first.
    void Install(CDirWatcher& watcher, bool every = false) {
        watcher.m_pfnCallback = OnChange;
        watcher.m_pfnChangesCallback = every ? OnChanges : nullptr;
        watcher.m_pfnNoticeCallback = OnNotice;
        watcher.m_pUserData = this;
    }
    bool HasChange(const std::string& wanted) {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const std::string& change : m_changes) {
                if (change == wanted) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<std::string> Changes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changes;
    }
    std::vector<CDirNotice> Notices() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_changes;
    std::vector<CDirNotice> m_notices;
};

}  // namespace kelvane::test
