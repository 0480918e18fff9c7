#include "ui/status_label.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

CStatusLabel::CStatusLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void CStatusLabel::SetText(const QString& text) {
    // Told even when the text is the same: the same change made twice is two reports.
    setText(text);
    // The label's name says what it is ("Status"); what it says is its description. A fixed
    // name keeps Qt from announcing the change itself, so it is announced here.
    setAccessibleDescription(text);
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void CStatusLabel::CopyText() const {
    QGuiApplication::clipboard()->setText(hasSelectedText() ? selectedText() : text());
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
            // A tooltip takes anything that looks like markup as markup: a name such as
            // "<b>x</b>" must show as it is.
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                               Qt::convertFromPlainText(text(), Qt::WhiteSpaceNoWrap), this);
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

void CStatusLabel::contextMenuEvent(QContextMenuEvent* event) {
    // Qt's own menu copies only a selection, which a shortened text cannot show.
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"), this, &CStatusLabel::CopyText);
    copy->setEnabled(!text().isEmpty());
    menu.addAction(tr("Select &All"), this, [this] { setSelection(0, int(text().size())); });
    menu.exec(event->globalPos());
}

void CStatusLabel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopyText();
        return;
    }
    QLabel::keyPressEvent(event);
}
