// CDirWatchApp: the program. It runs the dialog modally; when the dialog has ended and been
// destroyed, the program ends.
#pragma once

#include <QApplication>

#include "platform/cstring.h"
#include "platform/win_types.h"

class CDirWatchApp : public QApplication {
    Q_OBJECT
public:
    CDirWatchApp(int& argc, char** argv);
    ~CDirWatchApp() override;

    // Runs the main dialog; FALSE once it has ended: there is no message loop of the
    // application's own to run afterwards.
    virtual BOOL InitInstance();

    QWidget* m_pMainWnd = nullptr;
    // The folder the dialog opens on; empty: the current folder.
    CString m_strStartFolder;
};
