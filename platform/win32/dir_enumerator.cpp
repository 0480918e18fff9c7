// The enumerator on Windows: FindFirstFileExW on the folder's "\\?\" path, then FindNextFileW to
// the end, the search closed before the enumerator is handed back. Names come back in UTF-16 and
// are kept in the program's code page. Reparse points are listed with their tag; the scan enters
// those that are folders and not name surrogates (links, junctions), such as cloud folders.
#include "platform/dir_enumerator.h"

#include <cstring>
#include <string_view>

#include "platform/win32/folder_identity.h"
#include "platform/win32/system_calls.h"
#include "platform/win32/wide_path.h"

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

bool IsNameSurrogate(const WIN32_FIND_DATAW& found) {
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(found.dwReserved0);
}

}  // namespace

CDirEnumerator::CDirEnumerator(const CString& folder) {
    m_wstrSystemPath = kelvane::win32::ToSystemPath(folder);
    if (m_wstrSystemPath.empty()) {
        return;
    }
    Open();
}

// No folder is held open between listing and descending on Windows; the sub-folder's path is its
// parent's with the name joined as it is, so nothing in the name is read as path syntax.
CDirEnumerator::CDirEnumerator(const CString& folder, const CDirEnumerator* parent,
                               const CString& name) {
    m_wstrSystemPath = (parent != nullptr && !parent->m_wstrSystemPath.empty())
                           ? kelvane::win32::JoinSystemPath(parent->m_wstrSystemPath,
                                                            kelvane::win32::Widen(name.View()))
                           : kelvane::win32::ToSystemPath(folder);
    if (m_wstrSystemPath.empty()) {
        return;
    }
    Open();
}

void CDirEnumerator::Open() {
    if (!kelvane::win32::ReadFolderIdentity(m_wstrSystemPath, &m_identity)) {
        return;
    }
    WIN32_FIND_DATAW found;
    const CFindHandle search(kelvane::win32::SystemCalls().findFirstFileEx.load()(
        kelvane::win32::JoinSystemPath(m_wstrSystemPath, L"*").c_str(), FindExInfoBasic, &found,
        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search.IsValid()) {
        m_identity = CFolderIdentity{};
        return;
    }
    m_bOpen = TRUE;
    m_bRead = true;
    do {
        const std::string name = kelvane::win32::Narrow(found.cFileName);
        Entry entry{};
        entry.attributes = found.dwFileAttributes;
        entry.sizeHigh = found.nFileSizeHigh;
        entry.sizeLow = found.nFileSizeLow;
        entry.created = found.ftCreationTime;
        entry.accessed = found.ftLastAccessTime;
        entry.written = found.ftLastWriteTime;
        entry.reparseTag =
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
        entry.nameOffset = std::uint32_t(m_names.size());
        entry.nameLength = std::uint32_t(name.size());
        // A folder the scan will enter: not a dot entry, not a link or junction.
        entry.subFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          !IsNameSurrogate(found) && name != "." && name != "..";
        if (entry.subFolder) {
            ++m_nFolders;
        }
        m_names.append(name);
        m_entries.push_back(entry);
    } while (kelvane::win32::SystemCalls().findNextFile.load()(search.Get(), &found));
    // Anything but the end of the list stopped it short: what was read is not the folder.
    const DWORD stopped = ::GetLastError();
    if (stopped != ERROR_NO_MORE_FILES) {
        FailListing(stopped);
    }
}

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
