#include <stdexcept>

#include "platform/dir_enumerator.h"
#include "snapshot/file_dir_info_list.h"

int ScanDirectory(CString folder, CFileDirInfoList* list) {
    CDirEnumerator entries(folder);
    if (!entries.IsOpen()) {
        return 0;
    }
    WIN32_FIND_DATAA findData;
    while (entries.Next(&findData)) {
        auto* info = new CFileDirInfo(findData, folder);
        if (info->IsDots()) {
            delete info;
        } else if (info->IsDirectory()) {
            list->AddTail(info);
            ScanDirectory(JoinPath(folder, info->GetFileName()), list);
        } else if (info->IsTrackedFile()) {
            list->AddTail(info);
        } else {
            delete info;
        }
    }
    return list->GetCount();
}

BOOL ClearFileList(CFileDirInfoList* list) {
    if (list == nullptr || list->IsEmpty()) {
        return FALSE;
    }
    bool sawNull = false;
    for (CObject* element : *list) {
        if (element == nullptr) {
            sawNull = true;
        } else {
            delete element;
        }
    }
    // Empty the list before reporting a null element, so it is never left holding freed records.
    list->RemoveAll();
    if (sawNull) {
        throw std::logic_error("pFDI == NULL");
    }
    return TRUE;
}
