/*
 * Registers the built-in resources once, before the icon is loaded from them.
 */
#include "ui/resources.h"

#include <QFile>

// Q_INIT_RESOURCE must be used outside any namespace, hence this wrapper.
static void RegisterResources() {
    Q_INIT_RESOURCE(kelvane);
}

namespace kelvane::ui {

void InitResources() {
    static const bool registered = (RegisterResources(), true);
    (void)registered;
}

QIcon ApplicationIcon() {
    InitResources();
    QIcon icon;
    icon.addFile(":/icons/kelvane.png", QSize(32, 32));
    icon.addFile(":/icons/kelvane.svg");
    return icon;
}

}  // namespace kelvane::ui
