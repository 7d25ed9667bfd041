/*
 * Paints one clickable legend row and reports clicks without acting on them. A click only emits
 * the signal, so the on state changes solely through setOn, and each change of state or hover asks
 * for a repaint that reads the fields afresh.
 */
#include "views/chart/legend_item.h"

#include "widgets/app_theme.h"

#include <QMouseEvent>
#include <QPainter>

LegendItem::LegendItem(const QString &name, const QColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_color(color)
{
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(12, QFont::Medium));
    setToolTip(name);
}

void LegendItem::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

QSize LegendItem::sizeHint() const
{
    // The swatch's 18, a gap of 6 and 10 at either side, matching the offsets in paintEvent: a
    // name 50 wide gives 94, and the text's rectangle is then 94 - 34 - 10 = 50.
    return {QFontMetrics(font()).horizontalAdvance(m_name) + 18 + 6 + 20, 26};
}

void LegendItem::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_hover) {
        QColor hover = c.onSurface;
        hover.setAlpha(20);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QColor swatch = m_color;
    QColor text = c.onSurface;
    if (!m_on) {
        swatch.setAlpha(70);
        text = c.onSurfaceVariant;
        text.setAlpha(140);
    }
    const qreal cy = height() / 2.0;
    p.setPen(QPen(swatch, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, cy), QPointF(28, cy));
    QFont f = font();
    f.setStrikeOut(!m_on);
    p.setFont(f);
    p.setPen(text);
    p.drawText(QRectF(34, 0, width() - 34 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, m_name);
}

void LegendItem::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the item before release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void LegendItem::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void LegendItem::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}
