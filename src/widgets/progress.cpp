/*
 * Draws a ring and a bar that share one scheme: a set value is painted as a filled part over a
 * faint track, and no value as a moving part placed by m_phase. An endless animation advances
 * m_phase from 0 to 1 and asks for a repaint at each step. Setting a value, showing and hiding all
 * go through updateAnimation, which decides whether that animation runs.
 */
#include "widgets/progress.h"

#include "widgets/app_theme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace {
// Returns the loop stopped; updateAnimation starts it. The owner is both the parent and the
// connection's context, so step is not called once the owner is gone.
QVariantAnimation *makeLoop(QObject *owner, int ms, std::function<void(qreal)> step)
{
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setLoopCount(-1);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [step](const QVariant &v) { step(v.toReal()); });
    return animation;
}
} // namespace

CircularProgress::CircularProgress(QWidget *parent, int diameter) : QWidget(parent), m_diameter(diameter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation = makeLoop(this, 1400, [this](qreal t) {
        m_phase = t;
        update();
    });
}

void CircularProgress::setValue(std::optional<qreal> value)
{
    // An empty value passes through unchanged and means indeterminate; a number is held to 0..1,
    // so 1.2 paints as full.
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    m_value = value;
    updateAnimation();
    update();
}

void CircularProgress::setStrokeWidth(qreal width)
{
    m_stroke = width;
    update();
}

void CircularProgress::setColor(const QColor &color)
{
    m_color = color;
    update();
}

bool CircularProgress::isSpinning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CircularProgress::updateAnimation()
{
    // Runs only while there is movement to see: a hidden ring or one with a value asks for no
    // repaints.
    if (!m_value && isVisible()) {
        if (m_animation->state() != QAbstractAnimation::Running)
            m_animation->start();
    } else {
        m_animation->stop();
    }
}

void CircularProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateAnimation();
}

void CircularProgress::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateAnimation();
}

void CircularProgress::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    const QColor color = m_color.isValid() ? m_color : c.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen lies half on each side of its path, so the path is inset by half the stroke: 40
    // pixels with a stroke of 4 give a ring from 2 to 38, painted out to 0 and 40.
    const qreal side = qMin(width(), height()) - m_stroke;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    if (m_value) {
        QColor track = color;
        track.setAlpha(50);
        p.setPen(QPen(track, m_stroke, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(r);
        p.setPen(QPen(color, m_stroke, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, from three o'clock and anticlockwise. 90 * 16
        // is the top and the minus sign fills clockwise: 0.25 gives -1440, a quarter turn.
        p.drawArc(r, 90 * 16, -int(*m_value * 360 * 16));
        return;
    }
    // The arc grows and shrinks while the whole ring turns.
    const qreal grow = 0.5 - 0.5 * std::cos(m_phase * 2 * M_PI);
    // From 30 degrees at phase 0 to 270 at phase 0.5 and back to 30 at phase 1.
    const int span = int((30 + 240 * grow) * 16);
    // Two whole turns in a loop, so phase 1 looks like phase 0 and the restart does not jump. At
    // phase 0.25 the arc starts at the bottom.
    const int start = int(90 * 16 - m_phase * 360 * 16 * 2);
    p.setPen(QPen(color, m_stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, start, -span);
}

LinearProgress::LinearProgress(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);
    m_animation = makeLoop(this, 1600, [this](qreal t) {
        m_phase = t;
        update();
    });
}

void LinearProgress::setValue(std::optional<qreal> value)
{
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    m_value = value;
    updateAnimation();
    update();
}

void LinearProgress::setColor(const QColor &color)
{
    m_color = color;
    update();
}

bool LinearProgress::isSpinning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void LinearProgress::updateAnimation()
{
    // The same rule as for the ring: moving only while visible and without a value.
    if (!m_value && isVisible()) {
        if (m_animation->state() != QAbstractAnimation::Running)
            m_animation->start();
    } else {
        m_animation->stop();
    }
}

void LinearProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateAnimation();
}

void LinearProgress::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateAnimation();
}

void LinearProgress::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    const QColor color = m_color.isValid() ? m_color : c.primary;
    QColor track = color;
    track.setAlpha(50);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    p.setBrush(track);
    p.drawRoundedRect(rect(), radius, radius);
    p.setBrush(color);
    if (m_value) {
        // The width is the share of the whole bar: 0.25 of 200 pixels fills 50.
        p.drawRoundedRect(QRectF(0, 0, width() * *m_value, height()), radius, radius);
        return;
    }
    const qreal segment = width() * 0.35;
    // Enters from beyond the left end and leaves beyond the right, so the restart is not seen: at
    // a width of 200 the segment is 70 wide and x goes from -70 through 65 to 200.
    const qreal x = -segment + (width() + segment) * m_phase;
    // Cut to the bar before rounding, so the visible part has round ends at the edges too.
    p.drawRoundedRect(QRectF(x, 0, segment, height()).intersected(QRectF(rect())), radius, radius);
}
