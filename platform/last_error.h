// The last error of the calling thread, and the system's text for an error code.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"

#ifndef _WIN32
// On Windows these two are the system's own.
DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;
#endif
// Records a code together with a text of our own that says more than the system's would (a
// watch limit rather than "No space left on device"); FormatSystemMessage gives that text for
// this code on this thread until the next SetLastError.
void SetLastError(DWORD code, const CString& explanation);

// The text for an error code: the explanation recorded with it on this thread, or else the
// system's own text.
CString FormatSystemMessage(DWORD code);

// Portable conditions, as this system's own codes (ENOENT and EBADF on Linux, their equivalents
// on Windows), so that the layers above never name a system's codes.
// The watched folder's path names another folder now (deleted, moved or replaced).
DWORD RootReplacedErrorCode() noexcept;
// A notification or handle that is not open was used.
DWORD NotOpenErrorCode() noexcept;

// Whether a folder that was just listed by its parent and then could not be opened had gone
// meanwhile (removed, or replaced by a file or a link), as opposed to being there and unreadable.
BOOL IsGoneError(DWORD code) noexcept;
