#pragma once

#include <QWidget>

class QPainter;

// The Bluetooth mark: a white rune on a dark blue rounded plate, drawn on a
// 640 x 976 design grid.
class BluetoothLogo : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kGridWidth = 640;
    static constexpr qreal kGridHeight = 976;

    // size: the drawing's height in pixels; its width follows the grid's ratio.
    explicit BluetoothLogo(qreal size = 32, QWidget *parent = nullptr);

    qreal size() const { return m_size; }
    static qreal widthFor(qreal height) { return height * kGridWidth / kGridHeight; }
    // Paints the mark with its top left corner at the point (the delegate of the device list uses it too).
    static void paint(QPainter &painter, const QPointF &topLeft, qreal height);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
};
