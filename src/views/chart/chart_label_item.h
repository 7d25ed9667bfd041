#pragma once

#include <qcustomplot.h>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPen>
#include <QString>

// A text in a rounded box, placed at a position of the plot, shifted by a
// pixel offset and aligned to it; clipped to the plot area.
class ChartLabelItem : public QCPAbstractItem {
    Q_OBJECT
public:
    explicit ChartLabelItem(QCustomPlot *plot);

    QCPItemPosition *const position;

    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }
    void setFont(const QFont &font) { m_font = font; }
    void setColor(const QColor &color) { m_color = color; }
    void setBox(const QBrush &fill, const QPen &border, qreal radius);
    void setOffset(QPointF offset) { m_offset = offset; }
    QPointF offset() const { return m_offset; }
    // Which side of the box sits on the anchor (centred by default).
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
    Qt::Alignment alignment() const { return m_alignment; }
    void setPadding(QMarginsF padding) { m_padding = padding; }
    // While its anchor lies in the plot area, the box is moved inwards as far
    // as it would reach past the area's edges.
    void setKeepInside(bool keepInside) { m_keepInside = keepInside; }
    bool isBoxed() const { return m_border.style() != Qt::NoPen; }
    // The box in widget pixels as drawn.
    QRectF boxRect() const;

    double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;

protected:
    void draw(QCPPainter *painter) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    QBrush m_fill = Qt::NoBrush;
    QPen m_border = Qt::NoPen;
    qreal m_radius = 0;
    QPointF m_offset;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    QMarginsF m_padding{6, 3, 6, 3};
    bool m_keepInside = false;
};
