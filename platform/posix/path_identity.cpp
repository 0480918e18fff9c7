// Path identity on POSIX file systems: exact bytes, case included.
#include "platform/path_identity.h"

BOOL IsSamePathText(std::string_view a, std::string_view b) noexcept {
    return a == b ? TRUE : FALSE;
}

void CPathTextHash::Add(std::string_view text) noexcept {
    // Byte at a time, so that the cut between pieces cannot change the value.
    std::uint64_t state = m_state;
    for (unsigned char c : text) {
        state = (state ^ c) * 0x100000001b3ULL;
    }
    m_state = state;
}
