#pragma once

#include "widgets/app_theme.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QPainter;

// How a rounded panel is drawn. An invalid colour draws no fill or no line.
struct PanelLook {
    QColor fill;
    QColor border;
    qreal borderWidth = 1.0;
    qreal radius = AppTheme::kCornerRadius;
    // From the edge of the rectangle: half a thin line keeps it on whole pixels.
    qreal inset = 0.5;
};

// A rounded panel: by default the bordered surface card of the kit. Its look
// is asked at paint time, so a theme switch needs only a repaint.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundedPanel(QWidget *parent = nullptr);

    void setLook(std::function<PanelLook()> look);

    // The one paint of a rounded panel, for widgets and delegates alike.
    static void paint(QPainter &painter, const QRectF &rect, const PanelLook &look);
    // The surface with a thin outline.
    static PanelLook surfaceLook();

protected:
    virtual PanelLook look() const;
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<PanelLook()> m_look;
};
