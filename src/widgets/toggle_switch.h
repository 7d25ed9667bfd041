#pragma once

#include <QAbstractButton>

// An on/off switch in the app's look: a rounded track with a round thumb.
// A click toggles it and emits clicked(checked); setChecked() from code moves
// it without clicked().
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool m_hover = false;
    bool m_keyboardFocus = false;
};
