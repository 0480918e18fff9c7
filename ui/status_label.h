// A label that keeps its whole text but draws it shortened in the middle when it does not fit,
// so a long path neither widens the dialog nor loses its end. Hovering shows the whole text.
#pragma once

#include <QLabel>

class CStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit CStatusLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextArea() const;
    QString ShownText() const;
};
