// The inotify backend: one watch per folder, fed by the caller's scan, and the mount table polled
// beside the queue.
#pragma once

#include <memory>

#include "platform/change_backend.h"

namespace kelvane::linux_notify {

// Null, with the last error set, when inotify cannot watch folder; *limitReached tells whether
// that is because one of its limits was reached (then explained in the error's text). Unless
// mayTurnToPolling, a watch limit reached later fails the scan's Reconcile instead of asking the
// front to poll.
std::unique_ptr<CChangeBackend> OpenInotifyBackend(const CString& folder,
                                                   const CFolderIdentity& identity, DWORD filter,
                                                   bool mayTurnToPolling, bool* limitReached);

}  // namespace kelvane::linux_notify
