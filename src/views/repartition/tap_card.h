#pragma once

#include <QFrame>

#include <functional>

// A card that runs an action when clicked or activated from the keyboard.
class TapCard : public QFrame {
public:
    TapCard(std::function<void()> onTap, QWidget *parent);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onTap;
};
