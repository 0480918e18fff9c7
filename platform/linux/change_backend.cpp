// Which backend watches a tree on Linux: inotify where its limits allow, polling where they do
// not. KELVANE_NOTIFY=inotify or =poll asks for one of them (any other value, or none, lets the
// limits decide); inotify asked for is not replaced by polling when it cannot serve.
#include "platform/change_backend.h"

#include <cstdlib>
#include <string_view>

#include "platform/last_error.h"
#include "platform/linux/inotify_backend.h"

namespace {

enum class CAsked { kAny, kInotify, kPoll };

CAsked AskedBackend() {
    const char* asked = std::getenv("KELVANE_NOTIFY");
    const std::string_view name = asked != nullptr ? asked : "";
    if (name == "inotify") {
        return CAsked::kInotify;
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
    const CAsked asked = AskedBackend();
    if (asked == CAsked::kPoll) {
        return OpenPollingBackend();
    }
    bool limitReached = false;
    auto inotify = kelvane::linux_notify::OpenInotifyBackend(
        folder, identity, filter, asked != CAsked::kInotify, &limitReached);
    if (inotify || !limitReached || asked == CAsked::kInotify) {
        return inotify;
    }
    reason->code = GetLastError();
    reason->text = FormatSystemMessage(reason->code);
    return OpenPollingBackend();
}
