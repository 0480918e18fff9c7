// Which file systems tell of every change: those whose changes made elsewhere (another machine,
// the server, a FUSE process) the system never signals see only what this machine does through
// the mount, and must be looked at on a clock.
#pragma once

#include <string>

namespace kelvane::linux_notify {

// Told by the statfs type of the file system path is on; false when it cannot be told.
bool IsUnsignalledFileSystem(const std::string& path);

}  // namespace kelvane::linux_notify
