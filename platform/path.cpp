/*
 * Joins by looking only at the folder's last character: with '/', "a" and "b" give "a/b", as do
 * "a/" and "b".
 */
#include "platform/path.h"

#include <string_view>

CString JoinPath(const CString& folder, const CString& name) {
    const int length = folder.GetLength();
    if (length > 0 && folder.GetAt(length - 1) != kPathSeparator) {
        return CString::Concat(folder.View(), std::string_view(&kPathSeparator, 1), name.View());
    }
    return CString::Concat(folder.View(), name.View());
}
