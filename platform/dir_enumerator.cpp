// What the enumerator does alike on every system: hand out the entries it has read.
#include "platform/dir_enumerator.h"

#include <cstring>

BOOL CDirEnumerator::TakeNext(WIN32_FIND_DATAA* out) {
    if (m_next >= m_entries.size()) {
        return FALSE;
    }
    const Entry& entry = m_entries[m_next++];
    if (entry.subFolder) {
        ++m_nFoldersReturned;
    }
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = entry.attributes;
    out->ftCreationTime = entry.created;
    out->ftLastAccessTime = entry.accessed;
    out->ftLastWriteTime = entry.written;
    out->nFileSizeHigh = entry.sizeHigh;
    out->nFileSizeLow = entry.sizeLow;
    std::memcpy(out->cFileName, m_names.data() + entry.nameOffset, entry.nameLength);
    return TRUE;
}
