#include "ui/shown_change_text.h"

#include <QCoreApplication>

#include "ui/qt_text.h"
#include "ui/watch_dialog_logic.h"
#include "watcher/change_text.h"

BOOL FormatShownChangeText(const CFileDirInfo& info, int kind, QString* text) {
    const char* format = GetChangeFormat(kind);
    if (format == nullptr) {
        return FALSE;
    }
    // Translated in the context the core marks its formats with; a translation that lost the
    // place of the path is not used.
    QString shown = QCoreApplication::translate("ChangeText", format);
    qsizetype at = shown.indexOf(QLatin1String("%s"));
    if (at < 0) {
        shown = QString::fromLatin1(format);
        at = shown.indexOf(QLatin1String("%s"));
    }
    shown.replace(at, 2, ToQString(GetShownPath(info)));
    *text = std::move(shown);
    return TRUE;
}
