// The texts for the inotify limits: which limit was reached, its value, and how to raise it,
// where the system would only say "No space left on device" or "Too many open files".
#pragma once

namespace kelvane::linux_notify {

// Sets the last error for a failed inotify_add_watch: ENOSPC explained as the watch limit.
void SetWatchError(int error);
// Sets the last error for a failed inotify_init1: EMFILE explained as the instance limit when it
// is that and not this process's descriptor limit. Whether it was the instance limit.
bool SetInstanceError(int error);
// Whether a failed inotify_add_watch means no more watches can be had at all.
bool IsWatchLimitError(int error);

}  // namespace kelvane::linux_notify
