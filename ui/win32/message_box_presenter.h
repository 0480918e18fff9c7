// Message boxes for the Windows dialog: MessageBoxA owned by the dialog, on the dialog's thread.
// A worker that reports an error waits until the box is dismissed, as on Linux.
#pragma once

#include "platform/win_types.h"

namespace kelvane::ui {

// Sent by a worker to the dialog, whose procedure answers it with AnswerMessageBox.
inline constexpr UINT WM_KELVANE_MESSAGE_BOX = WM_APP + 2;

void InstallMessageBoxPresenter(HWND dialog);
// From now on boxes are not shown: the dialog is closing.
void ShutDownMessageBoxPresenter();
void AnswerMessageBox(HWND dialog, LPARAM request);

}  // namespace kelvane::ui
