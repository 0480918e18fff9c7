#include "ui/status_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

CStatusLabel::CStatusLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

QSize CStatusLabel::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

QSize CStatusLabel::sizeHint() const {
    // As tall as a line of text makes it, whether or not there is text yet.
    const int lineHeight = fontMetrics().height() + 2 * (margin() + frameWidth()) + 6;
    return QSize(QLabel::sizeHint().width(), std::max(lineHeight, QLabel::sizeHint().height()));
}

QRect CStatusLabel::TextArea() const {
    return contentsRect().adjusted(margin(), 0, -margin(), 0);
}

QString CStatusLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextArea().width());
}

bool CStatusLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        if (ShownText() != text()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

void CStatusLabel::paintEvent(QPaintEvent* event) {
    const QString shown = ShownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QFrame::paintEvent(event);  // the sunken frame
    QPainter painter(this);
    style()->drawItemText(&painter, TextArea(), int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}
