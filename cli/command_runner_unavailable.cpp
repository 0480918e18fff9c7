// --exec where this build cannot run a command the POSIX way (the Windows builds): no /bin/sh,
// and no process groups to end a run with everything it started.
#include "cli/command_runner.h"

std::unique_ptr<CCommandRunner> StartCommandRunner(CCommandSpec, CString* why) {
    *why = "not available in this build";
    return nullptr;
}
