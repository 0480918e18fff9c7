// Enumerates the entries of one folder as find records.
//
// The folder is opened when the enumerator is made and read completely at the first Next, so a
// caller may descend into sub-folders while it still walks the entries of this one. Between the
// two a caller can act on the open folder (watch it) before anything in it has been read. The
// folder stays open after reading, so that sub-folders can be opened relative to it without
// resolving their whole path again, until ReleaseFolder: a deep walk releases all but its last
// few levels so as not to keep a descriptor per level. Entries come in the order the system lists
// them, "." and ".." included. Links are reported as reparse points, whatever they point at (on
// Linux always with the symbolic-link tag in dwReserved0), and never followed. An entry that
// vanishes before it can be examined is left out. A folder that cannot be read to its end (an
// entry that exists but cannot be examined, a read error) lists nothing at all and says why in
// GetListError: an incomplete listing must never pass for the folder's contents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "platform/folder_identity.h"
#include "platform/posix_attributes.h"
#include "platform/win_types.h"

// One entry as the enumerator read it, its name whole (a find record's cFileName holds at most
// 259 bytes; NTFS names take up to 765 in UTF-8). The name is valid until the enumerator moves
// past the next entry or goes away.
struct CFoundEntry {
    DWORD attributes;
    DWORD reparseTag;  // for a reparse point: what kind (dwReserved0)
    DWORD sizeHigh;
    DWORD sizeLow;
    FILETIME written;
    CPosixAttributes posix;
    std::string_view name;
};

class CDirEnumerator {
public:
    // On failure IsOpen is FALSE and the calling thread's last error holds the system's code.
    explicit CDirEnumerator(const CString& folder);
    // Opens folder, which is the sub-folder name of parent's folder: relative to parent while it
    // still holds its folder open, by the whole path otherwise (parent may be null). A link put
    // in the sub-folder's place is not followed.
    CDirEnumerator(const CString& folder, const CDirEnumerator* parent, const CString& name);
    // An enumerator of nothing, to move another into.
    static CDirEnumerator Closed() noexcept { return CDirEnumerator(); }
    CDirEnumerator(CDirEnumerator&& other) noexcept;
    CDirEnumerator& operator=(CDirEnumerator&& other) noexcept;
    CDirEnumerator(const CDirEnumerator&) = delete;
    CDirEnumerator& operator=(const CDirEnumerator&) = delete;
    ~CDirEnumerator();

    // FALSE when the folder could not be opened: nothing can be enumerated.
    BOOL IsOpen() const noexcept { return m_bOpen; }

    // The identity of the folder that was opened (zero when none was).
    CFolderIdentity GetIdentity() const noexcept { return m_identity; }

    // Whether opening failed because this process or the system ran out of descriptors: a
    // caller holding folders open can release them and try again.
    BOOL IsOutOfHandles() const noexcept { return m_bOutOfHandles; }

    // Reads the folder now, if it was not read yet; FALSE when it could not be read to its end
    // (GetListError says why). Next reads it too, at its first call.
    BOOL Read();

    // Fills *out with the next entry's whole record, and *posix (when given) with its mode and
    // owner; FALSE when there are no more entries.
    BOOL Next(WIN32_FIND_DATAA* out, CPosixAttributes* posix = nullptr);
    // The same entry without a find record: the name at its own length, no creation or access
    // time. A name longer than cFileName is cut in the record Next fills, and whole here.
    BOOL Next(CFoundEntry* out);

    // After the first Next: 0 when the folder was read to its end, otherwise the system's code
    // for what stopped it (and Next returned nothing).
    DWORD GetListError() const noexcept { return m_dwListError; }

    // Whether entries not yet returned include a folder other than "." and "..".
    BOOL HasFolderAhead() const noexcept { return m_nFoldersReturned < m_nFolders ? TRUE : FALSE; }

    // Whether the folder is still held open, and letting it go (its entries stay readable once
    // Next has been called).
    BOOL HoldsFolder() const noexcept { return m_fd >= 0 ? TRUE : FALSE; }
    // The open folder's descriptor while it is held (POSIX), -1 otherwise.
    int GetDescriptor() const noexcept { return m_fd; }
    // Whether a sub-folder can be opened from this one by its name alone, so that its whole path
    // need not be written out (a held folder on POSIX, the system path on Windows).
    BOOL CanOpenByName() const noexcept {
        return (m_fd >= 0 || !m_wstrSystemPath.empty()) ? TRUE : FALSE;
    }
    void ReleaseFolder() noexcept;

private:
    CDirEnumerator() noexcept = default;
    void Open(int fd);  // POSIX: the folder just opened
    void Open();        // Windows: the folder at m_wstrSystemPath
    void ReadAll();
    // Fills *out from the next entry read; FALSE when none is left.
    BOOL TakeNext(WIN32_FIND_DATAA* out, CPosixAttributes* posix);
    // Drops what was read of a folder that could not be read to its end.
    void FailListing(DWORD error) noexcept;

    struct Entry {
        DWORD attributes;
        DWORD sizeHigh;
        DWORD sizeLow;
        FILETIME created;
        FILETIME accessed;
        FILETIME written;
        CPosixAttributes posix;
        DWORD reparseTag;  // for a reparse point: what kind (dwReserved0)
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        bool subFolder;
    };

    std::vector<Entry> m_entries;
    std::string m_names;  // every entry's name, back to back
    std::size_t m_next = 0;
    std::size_t m_nFolders = 0;  // sub-folders among the entries
    std::size_t m_nFoldersReturned = 0;
    int m_fd = -1;  // the open folder, until released
    // Where the system's calls take wide paths: the folder as they take it ("\\?\C:\w").
    std::wstring m_wstrSystemPath;
    bool m_bRead = false;
    DWORD m_dwListError = 0;
    CFolderIdentity m_identity;
    BOOL m_bOpen = FALSE;
    BOOL m_bOutOfHandles = FALSE;
};
