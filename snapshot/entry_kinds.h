// What many entries have alike, stored once: the attribute bits, the reparse tag and the POSIX
// mode and owner. A tree has few such combinations (a handful of modes, one or two owners), so a
// record carries a 32-bit number for its combination instead of 20 bytes. The table lives as
// long as the process and only grows, by the combinations it meets; reading a kind takes no lock.
#pragma once

#include <cstdint>

#include "platform/posix_attributes.h"
#include "platform/win_types.h"

struct CEntryKind {
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    CPosixAttributes posix;

    friend bool operator==(const CEntryKind&, const CEntryKind&) = default;
};

namespace kelvane::snapshot {

// The number of kind; the same kind always gets the same number. Safe on any thread.
std::uint32_t InternEntryKind(const CEntryKind& kind);
// The kind a number from InternEntryKind stands for.
const CEntryKind& EntryKindOf(std::uint32_t id) noexcept;

}  // namespace kelvane::snapshot
