// What a folder is on Linux: its device and inode, from stat (links followed).
#include "platform/folder_identity.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/last_error.h"
#include "platform/linux/directory_io.h"

BOOL ReadFolderIdentity(const CString& folder, CFolderIdentity* identity) {
    const std::string_view path = folder.IsEmpty() ? std::string_view(".") : folder.View();
    struct stat info;
    bool got = false;
    if (path.size() < PATH_MAX) {
        got = ::stat(std::string(path).c_str(), &info) == 0;
    } else {
        // Too long to name at once: opened piece by piece.
        const kelvane::posix::CUniqueFd dir = kelvane::posix::OpenDirectory(path, O_PATH);
        got = dir.IsValid() && ::fstat(dir.Get(), &info) == 0;
    }
    if (!got) {
        SetLastError(DWORD(errno));
        return FALSE;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetLastError(DWORD(ENOTDIR));
        return FALSE;
    }
    *identity = CFolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
    return TRUE;
}
