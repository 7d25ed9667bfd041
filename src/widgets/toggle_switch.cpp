/*
 * Draws a pill-shaped switch by hand on top of QAbstractButton, which keeps the checked, pressed
 * and focus state. The event handlers only record hover and the way focus arrived; paintEvent
 * reads those flags with the button's state and picks the colours, halo and thumb from them.
 */
#include "widgets/toggle_switch.h"

#include "widgets/app_theme.h"

#include <QFocusEvent>
#include <QPainter>

namespace {
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
constexpr int kHalo = 4; // room for the hover and focus halo around the track
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return {kTrackWidth + 2 * kHalo, kTrackHeight + 2 * kHalo};
}

// The whole widget takes clicks, the halo margin of 4 pixels included, so the target is 60 by 40
// rather than the 52 by 32 of the track.
bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(kHalo + 0.5, (height() - kTrackHeight) / 2.0 + 0.5, kTrackWidth - 1, kTrackHeight - 1);
    const qreal radius = track.height() / 2;
    const bool on = isChecked();

    QColor trackFill = on ? c.primary : c.surfaceContainer;
    QColor trackBorder = on ? c.primary : c.outline;
    QColor thumb = on ? c.onPrimary : c.outline;
    if (!isEnabled()) {
        trackFill.setAlpha(on ? 80 : 60);
        trackBorder.setAlpha(60);
        thumb.setAlpha(110);
    }
    if (isEnabled() && (m_hover || isDown() || (hasFocus() && m_keyboardFocus))) {
        QColor halo = on ? c.primary : c.onSurface;
        halo.setAlpha(isDown() ? 40 : 24);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawRoundedRect(track.adjusted(-kHalo, -kHalo, kHalo, kHalo), radius + kHalo, radius + kHalo);
    }
    // A 2 pixel pen is centred on its path, so the path is inset by 1 to keep the outer edge of
    // the border on the track.
    p.setPen(QPen(trackBorder, 2));
    p.setBrush(trackFill);
    p.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);

    // The thumb grows when the switch is on, as the platform switches of phones do.
    const qreal d = on ? 24 : (isDown() ? 22 : 16);
    // At the hinted size the track spans x 4.5 to 55.5 with radius 15.5, so the thumb is centred
    // at 40 when on and at 20 when off.
    const qreal cx = on ? track.right() - track.height() / 2 : track.left() + track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(thumb);
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
}

void ToggleSwitch::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ToggleSwitch::focusInEvent(QFocusEvent *event)
{
    // Focus gained by a click shows no halo. The flag is not cleared when focus leaves, so
    // paintEvent must test it together with hasFocus().
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}
