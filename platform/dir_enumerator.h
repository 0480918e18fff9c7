// Enumerates the entries of one folder as find records.
//
// The folder is read completely when the enumerator is made and released at once, so a caller
// may descend into sub-folders while it still walks the entries of this one without keeping a
// folder open per level. Entries come in the order the system lists them, "." and ".." included.
// Links are reported as what they are and never followed. An entry that vanishes before it can be
// examined is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/win_types.h"

class CDirEnumerator {
public:
    explicit CDirEnumerator(const CString& folder);
    CDirEnumerator(CDirEnumerator&&) noexcept = default;
    CDirEnumerator& operator=(CDirEnumerator&&) noexcept = default;
    CDirEnumerator(const CDirEnumerator&) = delete;
    CDirEnumerator& operator=(const CDirEnumerator&) = delete;
    ~CDirEnumerator() = default;

    // FALSE when the folder could not be opened: nothing can be enumerated.
    BOOL IsOpen() const noexcept { return m_bOpen; }

    // Fills *out with the next entry's whole record; FALSE when there are no more entries.
    BOOL Next(WIN32_FIND_DATAA* out);

private:
    struct Entry {
        DWORD attributes;
        DWORD sizeHigh;
        DWORD sizeLow;
        FILETIME created;
        FILETIME accessed;
        FILETIME written;
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
    };

    std::vector<Entry> m_entries;
    std::string m_names;  // every entry's name, back to back
    std::size_t m_next = 0;
    BOOL m_bOpen = FALSE;
};
