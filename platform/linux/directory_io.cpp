/*
 * Opens a folder by descriptor, going down in pieces when the path is too long for one system
 * call.
 */
#include "platform/linux/directory_io.h"

#include <fcntl.h>
#include <limits.h>

#include <string>

namespace kelvane::posix {

CUniqueFd OpenDirectory(std::string_view path, int extraFlags) {
    return CUniqueFd(OpenDirectoryDescriptor(path, extraFlags));
}

int OpenDirectoryDescriptor(std::string_view path, int extraFlags) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags;
    if (path.size() < PATH_MAX) {
        const std::string text(path);
        return ::open(text.c_str(), flags);
    }
    // Each piece ends at a separator and is shorter than PATH_MAX.
    CUniqueFd base;
    std::string piece;
    while (path.size() >= PATH_MAX) {
        // With PATH_MAX 4096 the search covers bytes 0 to 4094; a last slash at 4000 makes a
        // 4000-byte piece and takes 4001 bytes off path.
        const std::size_t cut = path.substr(0, PATH_MAX - 1).rfind('/');
        if (cut == std::string_view::npos || cut == 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        piece.assign(path.substr(0, cut));
        const int dirfd = base.IsValid() ? base.Get() : AT_FDCWD;
        // O_PATH needs no read permission on folders merely passed through; extraFlags apply to
        // the last open alone.
        CUniqueFd next(::openat(dirfd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.IsValid()) {
            return -1;
        }
        base = std::move(next);
        path.remove_prefix(cut + 1);
    }
    // Nothing is left when the last cut fell on a trailing slash; "." then reopens base itself.
    piece.assign(path.empty() ? std::string_view(".") : path);
    return ::openat(base.Get(), piece.c_str(), flags);
}

}  // namespace kelvane::posix
