// What the enumerator does alike on every system: hand out the entries it has read.
#include "platform/dir_enumerator.h"

#include <algorithm>
#include <cstring>

// Clearing the counters along with the entries makes further calls return FALSE and HasFolderAhead
// report FALSE, so only GetListError tells a failed listing from an exhausted one.
void CDirEnumerator::FailListing(DWORD error) noexcept {
    m_dwListError = error;
    m_entries.clear();
    m_names.clear();
    m_next = 0;
    m_nFolders = 0;
    m_nFoldersReturned = 0;
}

// Advances the same m_next as the CFoundEntry form of Next, so an entry taken by either is gone
// for both. It does not call Read: with nothing read yet it returns FALSE.
BOOL CDirEnumerator::TakeNext(WIN32_FIND_DATAA* out, CPosixAttributes* posix) {
    if (m_next >= m_entries.size()) {
        return FALSE;
    }
    const Entry& entry = m_entries[m_next++];
    if (entry.subFolder) {
        ++m_nFoldersReturned;
    }
    // This also terminates the name: of a 300-byte name, 259 bytes are copied and the last stays
    // zero.
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = entry.attributes;
    out->ftCreationTime = entry.created;
    out->ftLastAccessTime = entry.accessed;
    out->ftLastWriteTime = entry.written;
    out->nFileSizeHigh = entry.sizeHigh;
    out->nFileSizeLow = entry.sizeLow;
    out->dwReserved0 = entry.reparseTag;
    // Cut where the record ends; CFoundEntry carries a longer name whole.
    std::memcpy(out->cFileName, m_names.data() + entry.nameOffset,
                std::min<std::size_t>(entry.nameLength, MAX_PATH - 1));
    if (posix != nullptr) {
        *posix = entry.posix;
    }
    return TRUE;
}

BOOL CDirEnumerator::Next(CFoundEntry* out) {
    Read();
    if (m_next >= m_entries.size()) {
        return FALSE;
    }
    const Entry& entry = m_entries[m_next++];
    if (entry.subFolder) {
        ++m_nFoldersReturned;
    }
    out->attributes = entry.attributes;
    out->reparseTag = entry.reparseTag;
    out->sizeHigh = entry.sizeHigh;
    out->sizeLow = entry.sizeLow;
    out->written = entry.written;
    out->posix = entry.posix;
    // Points into m_names, where the next name follows directly: there is no terminating zero.
    out->name = std::string_view(m_names.data() + entry.nameOffset, entry.nameLength);
    return TRUE;
}
