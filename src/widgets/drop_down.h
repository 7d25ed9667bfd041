#pragma once

#include <QComboBox>

// A drop-down list in the app's look: an outlined rounded box with the chosen
// entry and an arrow. The list that opens is the kit's: rounded rows, the
// chosen one tinted, the one under the mouse or the keys highlighted.
class DropDown : public QComboBox {
    Q_OBJECT
public:
    explicit DropDown(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool m_hover = false;
    bool m_open = false;
    bool m_keyboardFocus = false;
};
