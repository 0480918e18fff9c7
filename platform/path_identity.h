// When two paths name the same entry. That is the file system's call: Linux file systems tell
// names apart byte for byte, so "report" and "Report" are two files; a system whose file systems
// ignore case supplies its own backend. Everything that matches paths (IsSamePath, the
// comparison's index) goes through here.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cstring.h"
#include "platform/win_types.h"

BOOL IsSamePathText(std::string_view a, std::string_view b) noexcept;
inline BOOL IsSamePathText(const CString& a, const CString& b) noexcept {
    return IsSamePathText(a.View(), b.View());
}

// A hash of path text that agrees with IsSamePathText: texts it calls the same hash alike. The
// text may be fed in pieces and the value does not depend on where they were cut, so a folder's
// part can be hashed once and continued with each name in it.
class CPathTextHash {
public:
    void Add(std::string_view text) noexcept;
    // A multiply carries each byte's influence only upwards; tables index by the low bits.
    std::uint64_t Value() const noexcept {
        std::uint64_t value = m_state;
        value ^= value >> 33;
        value *= 0xff51afd7ed558ccdULL;
        value ^= value >> 33;
        return value;
    }

private:
    std::uint64_t m_state = 0xcbf29ce484222325ULL;
};
