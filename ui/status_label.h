// A label that keeps its whole text but draws it shortened in the middle when it does not fit,
// so a long path neither widens the dialog nor loses its end. Hovering shows the whole text, as
// plain text. The text can be selected and copied, and assistive technology reads it as the
// label's description, told of each change.
#pragma once

#include <QLabel>

class CStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit CStatusLabel(QWidget* parent = nullptr);

    // Sets the text; use this rather than setText, so that assistive technology hears of it.
    void SetText(const QString& text);
    // Puts the selected text on the clipboard, or the whole text when nothing is selected.
    void CopyText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect TextArea() const;
    QString ShownText() const;
};
