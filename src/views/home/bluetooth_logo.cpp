/*
 * Paints the Bluetooth mark as vector shapes in design grid units, scaled to the wanted height,
 * both for the widget itself and for callers that bring their own painter.
 */
#include "views/home/bluetooth_logo.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

BluetoothLogo::BluetoothLogo(qreal size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BluetoothLogo::sizeHint() const
{
    // Rounded up so that the drawing is not cut: height 32 gives a width of 20.98, hence 21.
    return {int(std::ceil(widthFor(m_size))), int(std::ceil(m_size))};
}

void BluetoothLogo::paint(QPainter &p, const QPointF &topLeft, qreal height)
{
    // One scale on both axes: the drawing's width over the grid's.
    const qreal scale = widthFor(height) / kGridWidth;
    // The painter belongs to the caller, so its transform, pen and brush are put back at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(topLeft);
    p.scale(scale, scale);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF0A3D91));
    p.drawRoundedRect(QRectF(0, 0, kGridWidth, kGridHeight), 291, 291);

    QPen pen(Qt::white, 53);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // One unbroken line crosses itself to form the rune, with the stem at x = 315.
    QPainterPath rune(QPointF(157, 330));
    rune.lineTo(462, 637);
    rune.lineTo(315, 815);
    rune.lineTo(315, 179);
    rune.lineTo(462, 349);
    rune.lineTo(157, 648);
    p.drawPath(rune);
    p.restore();
}

void BluetoothLogo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal w = widthFor(m_size);
    paint(p, QPointF((width() - w) / 2, (height() - m_size) / 2), m_size);
}
