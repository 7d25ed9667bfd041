/*
 * Adds tapping, hover and focus to a RoundedPanel, all gated by one flag. setClickable is the one
 * place that turns the flag into a cursor and a focus policy, so the constructor and setClickFocus
 * go through it. Painting stacks up to three looks: the panel, the hover layer and the focus ring.
 */
#include "widgets/card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

Card::Card(QWidget *parent) : RoundedPanel(parent)
{
    setClickable(false);
}

void Card::setClickable(bool clickable)
{
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? m_clickFocus : Qt::NoFocus);
    update();
}

void Card::setClickFocus(Qt::FocusPolicy policy)
{
    m_clickFocus = policy;
    // Applies the new policy at once to a clickable card; otherwise it is only remembered until
    // the card becomes clickable.
    setClickable(m_clickable);
}

void Card::setHoverAlpha(int alpha)
{
    m_hoverAlpha = alpha;
    update();
}

void Card::setFocusRing(bool ring)
{
    m_focusRing = ring;
    update();
}

void Card::enterEvent(QEnterEvent *event)
{
    // Recorded even while not clickable, so a card that becomes clickable under a resting mouse
    // shows its hover layer straight away.
    m_underMouse = true;
    update();
    RoundedPanel::enterEvent(event);
}

void Card::leaveEvent(QEvent *event)
{
    m_underMouse = false;
    update();
    RoundedPanel::leaveEvent(event);
}

void Card::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt keeps sending mouse events to the pressed widget, so a release can lie outside it:
    // dragging off the card cancels the click.
    if (m_clickable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // A handler may delete this card: nothing of it is touched after.
        emit clicked(event->modifiers());
        return;
    }
    RoundedPanel::mouseReleaseEvent(event);
}

void Card::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (m_clickable && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        emit clicked(event->modifiers());
        return;
    }
    RoundedPanel::keyPressEvent(event);
}

void Card::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    const QRectF r(rect());
    const PanelLook base = look();
    QPainter p(this);
    paint(p, r, base);
    if (isHovered() && m_hoverAlpha > 0) {
        QColor state = c.onSurface;
        state.setAlpha(m_hoverAlpha);
        paint(p, r, {state, {}, 1.0, base.radius, base.inset});
    }
    if (m_clickable && m_focusRing && hasFocus())
        paint(p, r, {{}, c.primary, 2.0, base.radius, 1.0});
}
