/*
 * Measures a text, builds a padded box around it and paints both at a plot position. boxRect() is
 * the single source of the box's place: draw() calls it at each paint, so the label follows
 * zooming and resizing without stored geometry.
 */
#include "views/chart/chart_label_item.h"

#include "widgets/app_theme.h"

#include <QFontMetricsF>

ChartLabelItem::ChartLabelItem(QCustomPlot *plot) : QCPAbstractItem(plot), position(createPosition(QStringLiteral("position")))
{
    m_font = AppTheme::font(11);
}

void ChartLabelItem::setBox(const QBrush &fill, const QPen &border, qreal radius)
{
    m_fill = fill;
    m_border = border;
    m_radius = radius;
}

QRectF ChartLabelItem::boxRect() const
{
    const QFontMetricsF fm(m_font);
    // The large rectangle leaves room for long lines, so only line breaks in the text start a new
    // line.
    QRectF text = fm.boundingRect(QRectF(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, m_text);
    QRectF box(0, 0, text.width() + m_padding.left() + m_padding.right(),
               text.height() + m_padding.top() + m_padding.bottom());
    const QPointF anchor = position->pixelPosition() + m_offset;
    // Centred unless an alignment flag says otherwise: AlignLeft puts the box's left edge on the
    // anchor, AlignRight its right edge.
    double x = anchor.x() - box.width() / 2;
    if (m_alignment & Qt::AlignLeft)
        x = anchor.x();
    else if (m_alignment & Qt::AlignRight)
        x = anchor.x() - box.width();
    double y = anchor.y() - box.height() / 2;
    if (m_alignment & Qt::AlignTop)
        y = anchor.y();
    else if (m_alignment & Qt::AlignBottom)
        y = anchor.y() - box.height();
    box.moveTopLeft({x, y});
    const QRectF area = clipRect();
    if (m_keepInside && area.contains(position->pixelPosition())) {
        // In an area from 50 to 450, a box 80 wide at 400 moves to 370. A box wider than the area
        // keeps its left edge inside, because the outer max wins.
        box.moveLeft(std::max(area.left(), std::min(box.left(), area.right() - box.width())));
        box.moveTop(std::max(area.top(), std::min(box.top(), area.bottom() - box.height())));
    }
    return box;
}

double ChartLabelItem::selectTest(const QPointF &, bool, QVariant *) const
{
    return -1; // labels take no clicks
}

void ChartLabelItem::draw(QCPPainter *painter)
{
    const QRectF box = boxRect();
    if (!box.intersects(clipRect()))
        return;
    painter->setPen(m_border);
    painter->setBrush(m_fill);
    if (m_fill.style() != Qt::NoBrush || m_border.style() != Qt::NoPen)
        painter->drawRoundedRect(box, m_radius, m_radius);
    painter->setFont(m_font);
    painter->setPen(m_color);
    painter->drawText(box.marginsRemoved(m_padding), Qt::AlignLeft | Qt::AlignTop, m_text);
}
