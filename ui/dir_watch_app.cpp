#include "ui/dir_watch_app.h"

#include "ui/resources.h"

#include "platform/version.h"
#include "ui/dir_watch_dlg.h"
#include "ui/message_box_presenter.h"

CDirWatchApp::CDirWatchApp(int& argc, char** argv) : QApplication(argc, argv) {
    kelvane::ui::InitResources();
    setApplicationName("Kelvane");
    // No display name: Qt would add it to every window title, the picker's included.
    setApplicationVersion(KELVANE_VERSION);
    setDesktopFileName("kelvane");
    setWindowIcon(kelvane::ui::ApplicationIcon());
    kelvane::ui::InstallMessageBoxPresenter();
}

CDirWatchApp::~CDirWatchApp() {
    kelvane::ui::ShutDownMessageBoxPresenter();
}

BOOL CDirWatchApp::InitInstance() {
    {
        CDirWatchDlg dlg(nullptr, m_strStartFolder);
        m_pMainWnd = &dlg;
        dlg.DoModal();
        m_pMainWnd = nullptr;
    }
    // A worker that outlived the dialog may still wait for a box; nobody will show it now.
    kelvane::ui::ShutDownMessageBoxPresenter();
    return FALSE;
}
