// kelvane.exe: the Windows dialog program.
#include <windows.h>

#include "platform/cstring.h"
#include "platform/version.h"
#include "ui/win32/command_line.h"
#include "ui/win32/dir_watch_app.h"

// WinMain ignores its own arguments and takes the command line from GetCommandLineArguments. A
// line that fails to parse returns kExitUsage; every other path returns kExitClosed.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CCommandLine line;
    CString why;
    if (!ParseCommandLine(GetCommandLineArguments(), &line, &why)) {
        const CString text = CString::Concat(why.View(), "\n\n", GetUsageText());
        ::MessageBoxA(nullptr, text.GetString(), "Kelvane", MB_OK | MB_ICONERROR);
        return kExitUsage;
    }
    // Help is tested before version, so with both flags set only the usage text appears.
    if (line.bHelp) {
        ::MessageBoxA(nullptr, GetUsageText(), "Kelvane", MB_OK | MB_ICONINFORMATION);
        return kExitClosed;
    }
    if (line.bVersion) {
        ::MessageBoxA(nullptr, "kelvane " KELVANE_VERSION, "Kelvane", MB_OK | MB_ICONINFORMATION);
        return kExitClosed;
    }
    CDirWatchApp app;
    // The absolute start folder is in place before InitInstance runs.
    app.m_strStartFolder = MakeAbsoluteFolder(line.strFolder);
    app.InitInstance();
    return kExitClosed;
}
