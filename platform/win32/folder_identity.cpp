#include "platform/win32/folder_identity.h"

#include "platform/win32/wide_path.h"

namespace kelvane::win32 {

bool ReadFolderIdentity(const CString& folder, CFolderIdentity* identity) {
    const std::wstring path = ToSystemPath(folder);
    return !path.empty() && ReadFolderIdentity(path, identity);
}

// The folder's volume and file number, which stay with it through renames. FALSE, with the
// system's error set, when it cannot be opened or is not a folder.
bool ReadFolderIdentity(const std::wstring& systemPath, CFolderIdentity* identity) {
    const HANDLE handle =
        ::CreateFileW(systemPath.c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL got = ::GetFileInformationByHandle(handle, &info);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!got) {
        ::SetLastError(error);
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace kelvane::win32

BOOL ReadFolderIdentity(const CString& folder, CFolderIdentity* identity) {
    return kelvane::win32::ReadFolderIdentity(folder.IsEmpty() ? CString(".") : folder, identity)
               ? TRUE
               : FALSE;
}
