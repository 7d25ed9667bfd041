/*
 * Paints a ringed icon and one line of title as a single block, placed anew from the widget's size
 * at each paint. The title comes from a callback, so painting reads it in the present language.
 */
#include "widgets/placeholder_page.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QPainter>

PlaceholderPage::PlaceholderPage(QString icon, std::function<QString()> title, QWidget *parent)
    : QWidget(parent), m_icon(std::move(icon)), m_title(std::move(title))
{
    // this-> is needed: the parameter hides the method and has already been moved from.
    setAccessibleName(this->title());
}

QString PlaceholderPage::title() const
{
    return m_title ? m_title() : QString();
}

void PlaceholderPage::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    constexpr int ring = 96;
    constexpr int icon = 44;
    const QFont font = AppTheme::font(18, QFont::DemiBold);
    const QFontMetrics fm(font);
    const int gap = 20;
    // With a text line of 20 the block is 136 high; in a height of 600 it starts at 232 - 30 =
    // 202.
    const int blockHeight = ring + gap + fm.height();
    // A little above the middle reads as centred.
    const int top = qMax(16, (height() - blockHeight) / 2 - height() / 20);
    const QRectF circle((width() - ring) / 2.0, top, ring, ring);

    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(c.surface);
    // Half a pixel inwards keeps the one pixel outline inside the ring's square.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    p.drawPixmap(QPointF(circle.center().x() - icon / 2.0, circle.center().y() - icon / 2.0),
                 Icons::pixmap(m_icon, c.onSurfaceVariant, icon, devicePixelRatioF()));

    p.setFont(font);
    p.setPen(c.onSurfaceVariant);
    const QRect textRect(16, int(circle.bottom()) + gap, qMax(0, width() - 32), fm.height());
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
               fm.elidedText(title(), Qt::ElideRight, textRect.width()));
}

void PlaceholderPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The accessible name is a stored copy, so it has to be set again; the painted title only
        // needs a repaint.
        setAccessibleName(title());
        update();
    }
    QWidget::changeEvent(event);
}
