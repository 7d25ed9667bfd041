#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <array>

// Where everything of one gauge lies, in the coordinates of its box (size
// wide, size / 2 high, the ring's centre at the middle of the bottom edge).
// Angles are in radians from the positive x axis, growing clockwise on the
// screen (y grows downwards).
struct GaugeGeometry {
    struct Zone {
        QColor color;
        qreal startAngle;
        qreal sweep;
    };

    QPointF centre;
    qreal radius = 0;
    qreal strokeWidth = 0;
    std::array<Zone, 3> zones; // green, amber, red
    qreal needleValue = 0;     // the value clamped to 0..100
    qreal needleAngle = 0;
    QPointF needleFrom;
    QPointF needleTo;
    qreal needleWidth = 3;
    QString text; // the value as shown, not clamped
    qreal fontSize = 0;
    qreal textLift = 0; // the number's baseline above the bottom edge

    // How far the needle's round ends may reach beyond the box on each side.
    qreal overhang() const;
    // The arc of one zone as a path of the circle around the centre.
    QPainterPath zonePath(int zone) const;
};

GaugeGeometry gaugeGeometry(qreal value, int decimals, qreal size);

// One percentage as a half-ring gauge with its caption above and the number
// inside the ring: green up to 60 %, amber to 85 %, red to 100 %.
class GaugeChart : public QWidget {
    Q_OBJECT
public:
    GaugeChart(QString label, qreal value, int decimals, qreal size, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    qreal value() const { return m_value; }
    int decimals() const { return m_decimals; }
    qreal gaugeSize() const { return m_size; }
    // Where the ring, the needle and the number lie (not QWidget::geometry()).
    GaugeGeometry drawing() const { return gaugeGeometry(m_value, m_decimals, m_size); }
    // The gauge box's top-left corner in this widget.
    QPointF boxOrigin() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int captionHeight() const;

    QString m_label;
    qreal m_value;
    int m_decimals;
    qreal m_size;
};
