// The file-system mark backend: fanotify with one mark per file system the tree is on
// (FAN_MARK_FILESYSTEM), which needs no watch per folder and so no inotify limit, but the
// CAP_SYS_ADMIN capability. Events name the folder they happened in by its file handle; those of
// folders outside the tree (the rest of the file system) are dropped by folder identity.
#pragma once

#include <memory>

#include "platform/change_backend.h"

namespace kelvane::linux_notify {

// Null, with the last error set, when the process may not mark file systems (EPERM) or the
// system has no such marks.
std::unique_ptr<CChangeBackend> OpenMarkBackend(const CString& folder,
                                                const CFolderIdentity& identity, DWORD filter);

}  // namespace kelvane::linux_notify
