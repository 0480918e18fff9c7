// The handful of fixed-size types and constants that the snapshot and watcher code is written
// against. On Windows they are the system's own; elsewhere platform/missing/ supplies them with
// the same sizes and layouts, so a find record is always 320 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/missing/win_types.h"
#endif

static_assert(sizeof(BOOL) == 4 && sizeof(DWORD) == 4 && sizeof(UINT) == 4);
static_assert(sizeof(FILETIME) == 8);
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "a find record must keep its 320-byte layout");
static_assert(offsetof(WIN32_FIND_DATAA, ftLastWriteTime) == 20);
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);
static_assert(MAX_PATH == 260);
static_assert(FILE_ATTRIBUTE_READONLY == 0x01 && FILE_ATTRIBUTE_HIDDEN == 0x02 &&
              FILE_ATTRIBUTE_SYSTEM == 0x04 && FILE_ATTRIBUTE_DIRECTORY == 0x10 &&
              FILE_ATTRIBUTE_ARCHIVE == 0x20 && FILE_ATTRIBUTE_NORMAL == 0x80 &&
              FILE_ATTRIBUTE_TEMPORARY == 0x100 && FILE_ATTRIBUTE_REPARSE_POINT == 0x400);
static_assert(INVALID_FILE_ATTRIBUTES == 0xFFFFFFFF);
static_assert(WAIT_OBJECT_0 == 0 && WAIT_TIMEOUT == 0x102 && WAIT_FAILED == 0xFFFFFFFF &&
              INFINITE == 0xFFFFFFFF);
