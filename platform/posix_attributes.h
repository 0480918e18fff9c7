// What a POSIX file system says of an entry beyond the attribute bits a find record has room
// for: its mode (type and permission bits) and its owner. A chmod or chown is a change of the
// entry like any other. All zero where the system has no such thing (Windows).
#pragma once

#include "platform/win_types.h"

struct CPosixAttributes {
    DWORD dwMode = 0;
    DWORD dwOwner = 0;
    DWORD dwGroup = 0;

    friend bool operator==(const CPosixAttributes&, const CPosixAttributes&) = default;
};
