/*
 * Draws a rounded rectangle from a look that is worked out anew on each paint: from the function
 * given to setLook(), or from the theme's surface colours when there is none.
 */
#include "widgets/rounded_panel.h"

#include <QPainter>

RoundedPanel::RoundedPanel(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void RoundedPanel::setLook(std::function<PanelLook()> look)
{
    m_look = std::move(look);
    update();
}

void RoundedPanel::paint(QPainter &painter, const QRectF &rect, const PanelLook &look)
{
    if (!look.fill.isValid() && !look.border.isValid())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    if (look.border.isValid())
        painter.setPen(QPen(look.border, look.borderWidth));
    else
        painter.setPen(Qt::NoPen);
    if (look.fill.isValid())
        painter.setBrush(look.fill);
    else
        painter.setBrush(Qt::NoBrush);
    const qreal i = look.inset;
    painter.drawRoundedRect(rect.adjusted(i, i, -i, -i), look.radius, look.radius);
}

PanelLook RoundedPanel::surfaceLook()
{
    const AppColors &c = AppTheme::colors();
    return {c.surface, c.outlineVariant};
}

PanelLook RoundedPanel::look() const
{
    return m_look ? m_look() : surfaceLook();
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(rect()), look());
}
