// The inotify backend: one watch per folder, fed by the caller's scan, and the mount table polled
// beside the queue.
#pragma once

#include <memory>

#include "platform/change_backend.h"

namespace kelvane::linux_notify {

// Null, with the last error set (a limit explained), when inotify cannot watch folder.
std::unique_ptr<CChangeBackend> OpenInotifyBackend(const CString& folder,
                                                   const CFolderIdentity& identity, DWORD filter);

}  // namespace kelvane::linux_notify
