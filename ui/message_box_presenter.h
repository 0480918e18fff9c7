// Message boxes for the dialog program: every box, from whatever thread, is a modal QMessageBox on
// the application's thread. A worker thread waits until its box has been dismissed; a worker still
// waiting when the application shuts down is let go as if the box had been dismissed.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"

namespace kelvane::ui {

// Installs the presenter for the running QApplication.
void InstallMessageBoxPresenter();
// Releases waiting workers and puts the default presenter back.
void ShutDownMessageBoxPresenter();

// Shows one box on the application's thread; returns the button pressed (IDOK).
int ShowMessageBox(const CString& text, UINT type);

}  // namespace kelvane::ui
