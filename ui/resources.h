// The resources built into the program: the application icon.
#pragma once

#include <QIcon>

namespace kelvane::ui {

// Makes the built-in resources available; the dialog library is linked statically, so they must be
// registered by hand before first use. Safe to call more than once.
void InitResources();

// IDI_MAIN: the scalable image, with the 32 x 32 picture for where no SVG support is installed.
QIcon ApplicationIcon();

}  // namespace kelvane::ui
