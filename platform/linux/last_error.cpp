#include "platform/last_error.h"

#include <string.h>

#include <cerrno>

namespace {

thread_local DWORD t_lastError = 0;
thread_local CString t_explanation;

}  // namespace

DWORD GetLastError() noexcept {
    return t_lastError;
}

void SetLastError(DWORD code) noexcept {
    t_lastError = code;
    t_explanation.Empty();
}

void SetLastError(DWORD code, const CString& explanation) {
    t_lastError = code;
    t_explanation = explanation;
}

CString FormatSystemMessage(DWORD code) {
    if (code == t_lastError && !t_explanation.IsEmpty()) {
        return t_explanation;
    }
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer; unknown codes give
    // "Unknown error N".
    return CString(strerror_r(int(code), buffer, sizeof buffer));
}

DWORD RootReplacedErrorCode() noexcept {
    return DWORD(ENOENT);
}

DWORD NotOpenErrorCode() noexcept {
    return DWORD(EBADF);
}

BOOL IsGoneError(DWORD code) noexcept {
    // ELOOP: a link put in its place, which O_NOFOLLOW refuses to open.
    return (code == DWORD(ENOENT) || code == DWORD(ENOTDIR) || code == DWORD(ELOOP)) ? TRUE : FALSE;
}
