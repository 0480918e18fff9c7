// kelvane.exe: the Windows dialog program.
#include "ui/win32/dir_watch_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CDirWatchApp app;
    app.InitInstance();
    return 0;
}
