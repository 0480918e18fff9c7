/*
 * Asks getcwd for the working directory; on failure *folder is untouched and errno tells why.
 */
#include "platform/current_directory.h"

#include <unistd.h>

#include <cstdlib>

BOOL GetCurrentDirectory(CString* folder) {
    char* path = getcwd(nullptr, 0);  // sized by the C library
    if (path == nullptr) {
        return FALSE;
    }
    *folder = path;
    std::free(path);
    return TRUE;
}
