#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/dir_enumerator.h"
#include "snapshot/file_dir_info_list.h"

namespace {

// One folder being walked: its text (shared by all its records) and what is left of its entries.
struct CScanFrame {
    CString folder;
    CDirEnumerator entries;
};

// How many of the deepest folders on the stack stay open, so that their sub-folders are opened
// relative to them; deeper chains than this cost a descriptor each nowhere.
constexpr std::size_t kOpenLevels = 8;

// Opens a sub-folder of the top frame, letting go of the stack's open folders and trying again by
// the whole path when descriptors ran out.
CDirEnumerator OpenSubFolder(std::vector<CScanFrame>& stack, const CString& path,
                             const CString& name) {
    CDirEnumerator entries(path, stack.back().entries, name);
    if (!entries.IsOpen() && entries.IsOutOfHandles()) {
        for (CScanFrame& frame : stack) {
            frame.entries.ReleaseFolder();
        }
        entries = CDirEnumerator(path);
    }
    if (entries.IsOpen() && stack.size() >= kOpenLevels) {
        stack[stack.size() - kOpenLevels].entries.ReleaseFolder();
    }
    return entries;
}

}  // namespace

int ScanDirectoryEx(const CString& folder, CFileDirInfoList* list, CListedFolders* folders,
                    const std::function<void(const CListedFolder&)>& onOpened) {
    CDirEnumerator top(folder);
    if (!top.IsOpen()) {
        return 0;
    }
    auto opened = [&](const CString& path, const CDirEnumerator& entries) {
        CListedFolder listed{path, entries.GetIdentity()};
        if (onOpened) {
            onOpened(listed);
        }
        if (folders != nullptr) {
            folders->push_back(std::move(listed));
        }
    };
    opened(folder, top);

    // The walk keeps its own stack on the heap: a tree's depth is anyone's to choose.
    std::vector<CScanFrame> stack;
    stack.push_back(CScanFrame{folder, std::move(top)});
    WIN32_FIND_DATAA findData;
    while (!stack.empty()) {
        CScanFrame& frame = stack.back();
        if (!frame.entries.Next(&findData)) {
            stack.pop_back();
            continue;
        }
        auto info = std::make_unique<CFileDirInfo>(findData, frame.folder);
        if (info->IsDots()) {
            continue;
        }
        if (info->IsDirectory()) {
            const CString name = info->GetFileName();
            CString path = JoinPath(frame.folder, name);
            list->AddTail(info.release());
            CDirEnumerator entries = OpenSubFolder(stack, path, name);
            if (entries.IsOpen()) {
                opened(path, entries);
                stack.push_back(CScanFrame{std::move(path), std::move(entries)});
            }
        } else if (info->IsTrackedFile()) {
            list->AddTail(info.release());
        }
    }
    return list->GetCount();
}

int ScanDirectory(CString folder, CFileDirInfoList* list) {
    return ScanDirectoryEx(folder, list, nullptr);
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
