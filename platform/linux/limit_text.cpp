#include "platform/linux/limit_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/cstring.h"
#include "platform/last_error.h"

namespace kelvane::linux_notify {

namespace {

long long ReadSetting(const char* path) {
    long long value = -1;
    if (FILE* file = std::fopen(path, "re")) {
        if (std::fscanf(file, "%lld", &value) != 1) {
            value = -1;
        }
        std::fclose(file);
    }
    return value;
}

// Says which limit was reached, with its current value, and how to raise it. Inside a user
// namespace the namespace's own limit applies as well; when it is the lower one it is the one
// that was hit, and raising the system-wide setting would not help.
CString LimitExplanation(const char* what, const char* setting, const char* namespaceSetting) {
    std::string settingPath = std::string("/proc/sys/") + setting;
    std::replace(settingPath.begin() + 10, settingPath.end(), '.', '/');
    const long long value = ReadSetting(settingPath.c_str());
    const long long nsValue =
        ReadSetting((std::string("/proc/sys/user/") + namespaceSetting).c_str());

    CString text;
    if (nsValue >= 0 && (value < 0 || nsValue < value)) {
        text.Format(
            "The limit on %s of this user namespace was reached (user.%s = %lld). Raise it "
            "as the namespace's root, for example with: sysctl user.%s=%lld",
            what, namespaceSetting, nsValue, namespaceSetting, nsValue > 0 ? nsValue * 2 : 8192LL);
    } else {
        text.Format(
            "The limit on %s was reached (%s = %lld). Raise it, for example with: "
            "sudo sysctl %s=%lld",
            what, setting, value, setting, value > 0 ? value * 2 : 524288LL);
    }
    return text;
}

}  // namespace

void SetWatchError(int error) {
    if (error == ENOSPC) {
        SetLastError(DWORD(error),
                     LimitExplanation("inotify watches", "fs.inotify.max_user_watches",
                                      "max_inotify_watches"));
    } else {
        SetLastError(DWORD(error));
    }
}

bool SetInstanceError(int error) {
    if (error == EMFILE) {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
            SetLastError(DWORD(error),
                         LimitExplanation("inotify instances", "fs.inotify.max_user_instances",
                                          "max_inotify_instances"));
            return true;
        }
    }
    SetLastError(DWORD(error));
    return false;
}

bool IsWatchLimitError(int error) {
    return error == ENOSPC || error == ENOMEM;
}

}  // namespace kelvane::linux_notify
