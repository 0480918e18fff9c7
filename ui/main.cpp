#include <cerrno>
#include <clocale>
#include <cstdio>

#include "platform/last_error.h"
#include "platform/version.h"
#include "ui/app_startup.h"
#include "ui/command_line.h"

namespace {

// --help and --version go through stdio; a failed write or flush (a full disk, a closed pipe)
// is a failure, as the console program has it.
int FinishStdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kelvane: cannot write to standard output: %s\n",
                     FormatSystemMessage(DWORD(errno)).GetString());
        return kExitFailed;
    }
    return kExitClosed;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    CCommandLine line;
    if (!ParseCommandLine(argc, argv, &line, stderr)) {
        std::fputs("Try 'kelvane --help' for more information.\n", stderr);
        return kExitUsage;
    }
    if (line.bHelp) {
        PrintUsage(stdout);
        return FinishStdout();
    }
    if (line.bVersion) {
        std::printf("kelvane %s\n", KELVANE_VERSION);
        return FinishStdout();
    }
    CString why;
    if (!HasDisplay(&why)) {
        std::fprintf(stderr, "%s\n", why.GetString());
        return kExitFailed;
    }
    // Qt gets the program's name only: the arguments were ours, and a folder named like one of
    // Qt's options must not be taken for it.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    auto app = CreateApplication(qtArgc, qtArgv);
    app->m_strStartFolder = MakeAbsoluteFolder(line.strFolder);
    app->InitInstance();
    return kExitClosed;
}
