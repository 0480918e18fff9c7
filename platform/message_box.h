// Message boxes. Whoever runs the program decides how a box is shown by installing a presenter:
// the dialog shows a real modal box, the console prints the text, tests capture it. With no
// presenter the text goes to stderr. AfxMessageBox may be called from any thread and returns
// when the box has been dismissed.
#pragma once

#include <functional>

#include "platform/cstring.h"
#include "platform/win_types.h"

#ifndef _WIN32
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr int IDOK = 1;
#endif
static_assert(MB_OK == 0x00 && MB_ICONERROR == 0x10 && IDOK == 1);

using MessageBoxPresenter = std::function<int(const CString& text, UINT type)>;

int AfxMessageBox(const CString& text, UINT type = 0);

// Replaces the presenter; an empty one restores the default (stderr).
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
