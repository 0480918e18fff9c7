// CDirWatchApp on Windows: the program's start. It runs the main dialog modally and ends when the
// dialog has ended.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"

class CDirWatchApp {
public:
    // FALSE: the program ends once the dialog has ended, without a message pump of its own.
    BOOL InitInstance();

    // The folder the dialog opens on, from the command line; empty: the current folder.
    CString m_strStartFolder;
};
