#include "watcher/change_text.h"

#include "snapshot/file_dir_info_list.h"

BOOL FormatChangeText(const CFileDirInfo& info, int kind, CString* text) {
    const char* format = nullptr;
    switch (kind) {
        case DIR_CHANGE_CREATED:
            format = "Created %s";
            break;
        case DIR_CHANGE_DELETED:
            format = "Deleted %s";
            break;
        case DIR_CHANGE_CHANGED:
            format = "Changed %s";
            break;
        default:
            return FALSE;
    }
    text->Format(format, info.GetFilePath().GetString());
    return TRUE;
}
