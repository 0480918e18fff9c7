// The enumerator on Windows: FindFirstFileA on "folder\*.*", then FindNextFileA to the end, the
// search closed before the enumerator is handed back. The system's find records are kept as
// they come, reparse points included: the scan lists them and does not enter them.
#include "platform/dir_enumerator.h"

#include <cstring>
#include <string_view>

#include "platform/path.h"
#include "platform/win32/folder_identity.h"

namespace {

// Closes a search on every way out.
class CFindHandle {
public:
    explicit CFindHandle(HANDLE handle) noexcept : m_handle(handle) {}
    CFindHandle(const CFindHandle&) = delete;
    CFindHandle& operator=(const CFindHandle&) = delete;
    ~CFindHandle() {
        if (IsValid()) {
            ::FindClose(m_handle);
        }
    }
    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_handle; }

private:
    HANDLE m_handle;
};

}  // namespace

CDirEnumerator::CDirEnumerator(const CString& folder) {
    // An empty folder text names the current folder, as a relative join with it would.
    const CString path = folder.IsEmpty() ? CString(".") : folder;
    if (!kelvane::win32::ReadFolderIdentity(path, &m_identity)) {
        return;
    }
    WIN32_FIND_DATAA found;
    const CFindHandle search(::FindFirstFileA(JoinPath(folder, "*.*").GetString(), &found));
    if (!search.IsValid()) {
        m_identity = CFolderIdentity{};
        return;
    }
    m_bOpen = TRUE;
    m_bRead = true;
    do {
        const std::size_t length = strnlen(found.cFileName, MAX_PATH);
        Entry entry{};
        entry.attributes = found.dwFileAttributes;
        entry.sizeHigh = found.nFileSizeHigh;
        entry.sizeLow = found.nFileSizeLow;
        entry.created = found.ftCreationTime;
        entry.accessed = found.ftLastAccessTime;
        entry.written = found.ftLastWriteTime;
        entry.nameOffset = std::uint32_t(m_names.size());
        entry.nameLength = std::uint32_t(length);
        // A folder the scan will enter: not a dot entry, not a link or junction.
        const std::string_view name(found.cFileName, length);
        entry.subFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                          name != "." && name != "..";
        if (entry.subFolder) {
            ++m_nFolders;
        }
        m_names.append(found.cFileName, length);
        m_entries.push_back(entry);
    } while (::FindNextFileA(search.Get(), &found));
    // Anything but the end of the list stopped it short: what was read is not the folder.
    const DWORD stopped = ::GetLastError();
    if (stopped != ERROR_NO_MORE_FILES) {
        FailListing(stopped);
    }
}

// No folder is held open between listing and descending on Windows: by the whole path.
CDirEnumerator::CDirEnumerator(const CString& folder, const CDirEnumerator* /*parent*/,
                               const CString& /*name*/)
    : CDirEnumerator(folder) {}

CDirEnumerator::CDirEnumerator(CDirEnumerator&& other) noexcept = default;
CDirEnumerator& CDirEnumerator::operator=(CDirEnumerator&& other) noexcept = default;
CDirEnumerator::~CDirEnumerator() = default;

void CDirEnumerator::ReleaseFolder() noexcept {}

// Read whole when it was opened.
BOOL CDirEnumerator::Read() {
    return m_dwListError == 0 ? TRUE : FALSE;
}

BOOL CDirEnumerator::Next(WIN32_FIND_DATAA* out, CPosixAttributes* posix) {
    return TakeNext(out, posix);
}
