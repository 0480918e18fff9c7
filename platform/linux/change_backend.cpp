// Which backend watches a tree on Linux.
#include "platform/change_backend.h"

#include "platform/linux/inotify_backend.h"

std::unique_ptr<CChangeBackend> OpenChangeBackend(const CString& folder,
                                                  const CFolderIdentity& identity, DWORD filter) {
    return kelvane::linux_notify::OpenInotifyBackend(folder, identity, filter);
}
