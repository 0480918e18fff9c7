// How a record a list owned is freed: each record is a heap object of its own.
#include "snapshot/file_dir_info_list.h"

void DeleteFileDirInfo(CFileDirInfo* info) noexcept {
    delete info;
}
