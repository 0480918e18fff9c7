#include <clocale>
#include <cstdio>

#include "platform/version.h"
#include "ui/app_startup.h"
#include "ui/command_line.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    CCommandLine line;
    if (!ParseCommandLine(argc, argv, &line, stderr)) {
        std::fputs("Try 'kelvane --help' for more information.\n", stderr);
        return kExitUsage;
    }
    if (line.bHelp) {
        PrintUsage(stdout);
        return kExitClosed;
    }
    if (line.bVersion) {
        std::printf("kelvane %s\n", KELVANE_VERSION);
        return kExitClosed;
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
