#include "ui/win32/dir_watch_app.h"

#include <commctrl.h>
#include <objbase.h>

#include "ui/win32/dir_watch_dlg.h"

BOOL CDirWatchApp::InitInstance() {
    // The common controls of the manifest's version 6, and a single-threaded apartment for the
    // shell's folder browser.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        CDirWatchDlg dialog(nullptr, m_strStartFolder);
        dialog.DoModal();
    }
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return FALSE;
}
