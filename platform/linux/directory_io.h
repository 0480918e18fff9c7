// Low-level folder access shared by the enumerator and the change notification.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/retry.h"
#include "platform/posix/unique_fd.h"

namespace kelvane::posix {

// Opens a folder (O_DIRECTORY, close-on-exec, plus extraFlags). A path longer than the system's
// PATH_MAX is opened piece by piece, each piece relative to the folder opened before it, so no
// depth is out of reach and at most two descriptors are open at once. On failure the result is
// invalid and errno tells why.
CUniqueFd OpenDirectory(std::string_view path, int extraFlags = 0);
// The same, for a caller that keeps the descriptor itself: -1 on failure.
int OpenDirectoryDescriptor(std::string_view path, int extraFlags = 0);

// Calls visit(name, type) with each entry of an open folder in the order the system lists them,
// "." and ".." included. The name's data is NUL-terminated; type is the dirent d_type (DT_UNKNOWN
// where the file system does not say). Returns false when reading stopped on an error; the entries
// before it were visited.
template <class Visit>
bool ForEachEntry(int fd, Visit&& visit) {
    alignas(8) char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = RetryOnSignal([&] { return ::getdents64(fd, buffer, sizeof buffer); });
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            return false;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            visit(std::string_view(entry->d_name), entry->d_type);
            offset += entry->d_reclen;
        }
    }
}

}  // namespace kelvane::posix
