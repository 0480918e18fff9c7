// Which backend watches a tree on Linux: inotify where its limits allow; where they do not, a
// file-system mark when this process may use one (CAP_SYS_ADMIN), and polling otherwise.
// KELVANE_NOTIFY=inotify, =fanotify or =poll asks for one of them (any other value, or none,
// lets the limits decide); a backend asked for is not replaced when it cannot serve.
#include "platform/change_backend.h"

#include <cstdlib>
#include <string_view>

#include "platform/last_error.h"
#include "platform/linux/inotify_backend.h"
#include "platform/linux/mark_backend.h"

namespace {

enum class CAsked { kAny, kInotify, kMark, kPoll };

CAsked AskedBackend() {
    const char* asked = std::getenv("KELVANE_NOTIFY");
    const std::string_view name = asked != nullptr ? asked : "";
    if (name == "inotify") {
        return CAsked::kInotify;
    }
    if (name == "fanotify") {
        return CAsked::kMark;
    }
    if (name == "poll") {
        return CAsked::kPoll;
    }
    return CAsked::kAny;
}

}  // namespace

std::unique_ptr<CChangeBackend> OpenChangeBackend(const CString& folder,
                                                  const CFolderIdentity& identity, DWORD filter,
                                                  CPollingReason* reason) {
    using namespace kelvane::linux_notify;
    const CAsked asked = AskedBackend();
    switch (asked) {
        case CAsked::kPoll:
            return OpenPollingBackend();
        case CAsked::kMark:
            return OpenMarkBackend(folder, identity, filter);
        case CAsked::kInotify:
        case CAsked::kAny:
            break;
    }
    bool limitReached = false;
    auto inotify =
        OpenInotifyBackend(folder, identity, filter, asked != CAsked::kInotify, &limitReached);
    if (inotify || !limitReached || asked == CAsked::kInotify) {
        return inotify;
    }
    const DWORD code = GetLastError();
    const CString text = FormatSystemMessage(code);
    if (auto mark = OpenMarkBackend(folder, identity, filter)) {
        return mark;
    }
    reason->code = code;
    reason->text = text;
    return OpenPollingBackend();
}

std::unique_ptr<CChangeBackend> OpenFallbackBackend(const CString& folder,
                                                    const CFolderIdentity& identity, DWORD filter,
                                                    const CListedFolders& folders) {
    if (auto mark = kelvane::linux_notify::OpenMarkBackend(folder, identity, filter)) {
        if (CFolderWatchSet* tree = mark->GetFolderWatches()) {
            tree->Reconcile(folders);
        }
        return mark;
    }
    return OpenPollingBackend();
}
