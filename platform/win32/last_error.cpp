// Error texts on Windows: the system's own from FormatMessageA, unless we recorded a better one.
#include "platform/last_error.h"

namespace {

thread_local DWORD t_explainedCode = 0;
thread_local CString t_explanation;

}  // namespace

void SetLastError(DWORD code, const CString& explanation) {
    t_explainedCode = code;
    t_explanation = explanation;
    ::SetLastError(code);
}

CString FormatSystemMessage(DWORD code) {
    if (code == t_explainedCode && !t_explanation.IsEmpty()) {
        return t_explanation;
    }
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
        nullptr);
    CString message;
    if (length == 0 || text == nullptr) {
        message.Format("Unknown error %lu", static_cast<unsigned long>(code));
    } else {
        // The system ends its texts with a line break; the box and the console add their own.
        DWORD kept = length;
        while (kept > 0 && (text[kept - 1] == '\n' || text[kept - 1] == '\r')) {
            --kept;
        }
        message = CString(text, int(kept));
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    return message;
}

DWORD RootReplacedErrorCode() noexcept {
    return ERROR_FILE_NOT_FOUND;
}

DWORD NotOpenErrorCode() noexcept {
    return ERROR_INVALID_HANDLE;
}

BOOL IsGoneError(DWORD code) noexcept {
    return (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY)
               ? TRUE
               : FALSE;
}
