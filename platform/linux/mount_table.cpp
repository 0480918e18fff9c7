#include "platform/linux/mount_table.h"

#include <fcntl.h>

namespace kelvane::linux_notify {

void CMountTable::Open() {
    m_fd.Reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
}

}  // namespace kelvane::linux_notify
