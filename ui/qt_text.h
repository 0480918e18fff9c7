// Between the 8-bit text of the core and Qt's strings. Both sides use the locale's encoding.
#pragma once

#include <QString>

#include "platform/cstring.h"

inline QString ToQString(const CString& text) {
    return QString::fromLocal8Bit(text.GetString(), text.GetLength());
}

inline CString FromQString(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    return CString(bytes.constData(), int(bytes.size()));
}
