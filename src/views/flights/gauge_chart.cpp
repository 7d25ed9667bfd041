/*
 * Draws a percentage as a half ring of three coloured zones with a needle, a number and a caption.
 * gaugeGeometry works out the positions inside the gauge's own box, and the widget computes them
 * afresh for measuring and for painting instead of caching them. sizeHint and boxOrigin repeat the
 * same margin and width formula, so a change to one has to be made in the other.
 */
#include "views/flights/gauge_chart.h"

#include "widgets/app_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kCaptionGap = 4;
constexpr int kCaptionPixelSize = 11;

QPointF onCircle(QPointF centre, qreal radius, qreal angle)
{
    return centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
}

QFont captionFont()
{
    return AppTheme::font(kCaptionPixelSize, QFont::DemiBold);
}
} // namespace

GaugeGeometry gaugeGeometry(qreal value, int decimals, qreal size)
{
    GaugeGeometry g;
    g.strokeWidth = 0.14 * size;
    g.centre = QPointF(size / 2, size / 2);
    // The stroke is centred on this radius: at size 100 it is 14 wide and the radius 43, so the
    // ring's outer edge meets the box at 50.
    g.radius = size / 2 - g.strokeWidth / 2;
    // Each zone starts where the previous one ends, and together they sweep the half turn from pi
    // to 2 pi.
    g.zones = {{
        {QColor(0x66, 0xBB, 0x6A), M_PI, 0.6 * M_PI},          // green 400
        {QColor(0xFF, 0xB3, 0x00), 1.6 * M_PI, 0.25 * M_PI},   // amber 600
        {QColor(0xF4, 0x43, 0x36), 1.85 * M_PI, 0.15 * M_PI},  // red 500
    }};
    g.needleValue = std::clamp<qreal>(value, 0, 100);
    // 75 gives 1.75 pi, which lies in the amber zone.
    g.needleAngle = M_PI + g.needleValue / 100 * M_PI;
    // Half the stroke would be 0.5, so the needle sticks out of the ring by 0.15 of the stroke at
    // both ends.
    const qreal d = 0.65 * g.strokeWidth;
    g.needleFrom = onCircle(g.centre, g.radius - d, g.needleAngle);
    g.needleTo = onCircle(g.centre, g.radius + d, g.needleAngle);
    g.text = QString::number(value, 'f', std::max(0, decimals));
    g.fontSize = 0.22 * size;
    g.textLift = 0.15 * g.strokeWidth;
    return g;
}

qreal GaugeGeometry::overhang() const
{
    return 0.15 * strokeWidth + needleWidth / 2;
}

QPainterPath GaugeGeometry::zonePath(int zone) const
{
    const Zone &z = zones.at(size_t(zone));
    // QPainterPath counts degrees counter-clockwise on the screen: the
    // clockwise radians turn into negative degrees.
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Without this move, arcTo would first draw a line from the path's origin to the arc.
    path.arcMoveTo(circle, -qRadiansToDegrees(z.startAngle));
    path.arcTo(circle, -qRadiansToDegrees(z.startAngle), -qRadiansToDegrees(z.sweep));
    return path;
}

GaugeChart::GaugeChart(QString label, qreal value, int decimals, qreal size, QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_value(value), m_decimals(decimals), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int GaugeChart::captionHeight() const
{
    return QFontMetrics(captionFont()).height();
}

QPointF GaugeChart::boxOrigin() const
{
    const GaugeGeometry g = drawing();
    const qreal margin = std::ceil(g.overhang());
    const qreal captionWidth = QFontMetrics(captionFont()).horizontalAdvance(m_label);
    const qreal contentWidth = std::max(m_size + 2 * margin, captionWidth);
    // A caption wider than the gauge widens the content, and the box is then centred under it.
    return {(contentWidth - m_size) / 2, qreal(captionHeight() + kCaptionGap) + margin};
}

QSize GaugeChart::sizeHint() const
{
    const GaugeGeometry g = drawing();
    const qreal margin = std::ceil(g.overhang());
    const int captionWidth = QFontMetrics(captionFont()).horizontalAdvance(m_label);
    const int width = int(std::ceil(std::max(m_size + 2 * margin, qreal(captionWidth))));
    // The last 2 pixels hold the lower half of the 3 pixel needle, which lies flat on the bottom
    // edge at 0 and 100.
    const int height = int(std::ceil(captionHeight() + kCaptionGap + margin + m_size / 2 + 2));
    return {width, height};
}

void GaugeChart::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    p.setFont(captionFont());
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRect(0, 0, width(), captionHeight()), Qt::AlignHCenter | Qt::AlignTop, m_label);

    const GaugeGeometry g = drawing();
    // The caption above is placed in widget coordinates; from here on the box's coordinates apply.
    p.translate(boxOrigin());
    for (int i = 0; i < int(g.zones.size()); ++i) {
        // Flat caps end each zone exactly at its angle, while round ones would run into the
        // neighbour.
        p.setPen(QPen(g.zones[size_t(i)].color, g.strokeWidth, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(g.zonePath(i));
    }
    const QColor needle = c.onSurface.isValid() ? c.onSurface : QColor(Qt::black);
    p.setPen(QPen(needle, g.needleWidth, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(g.needleFrom, g.needleTo);

    QFont number = AppTheme::font(qMax(1, qRound(g.fontSize)), QFont::Bold);
    p.setFont(number);
    p.setPen(needle);
    const QFontMetricsF fm(number);
    // Taking off the descent keeps the font's lowest strokes above the bottom edge too.
    const qreal baseline = m_size / 2 - g.textLift - fm.descent();
    const qreal x = (m_size - fm.horizontalAdvance(g.text)) / 2;
    p.drawText(QPointF(x, baseline), g.text);
}
