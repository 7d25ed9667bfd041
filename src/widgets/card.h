#pragma once

#include "widgets/rounded_panel.h"

// A rounded panel that can be tapped: the one card of the kit. While it is
// clickable it shows the pointing hand, a state layer under the mouse, takes
// the keyboard focus (with a ring) and is activated by a left click or by
// Enter or Space. Not clickable, it is a plain panel that ignores all of it.
class Card : public RoundedPanel {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr);

    void setClickable(bool clickable);
    bool isClickable() const { return m_clickable; }
    // The focus a clickable card takes: TabFocus by default, so that a click
    // does not show the ring; NoFocus for cards that are only tapped.
    void setClickFocus(Qt::FocusPolicy policy);
    // The state layer over a hovered card, in the onSurface colour; 0 for none.
    void setHoverAlpha(int alpha);
    void setFocusRing(bool ring);

    bool isHovered() const { return m_clickable && m_underMouse; }

signals:
    // The modifiers are the event's own: the window manager may keep
    // Alt+click for itself, and a later query could see keys released since.
    void clicked(Qt::KeyboardModifiers modifiers = Qt::NoModifier);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::FocusPolicy m_clickFocus = Qt::TabFocus;
    int m_hoverAlpha = 12;
    bool m_focusRing = true;
    bool m_clickable = false;
    bool m_underMouse = false;
};
