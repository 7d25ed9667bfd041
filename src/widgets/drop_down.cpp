#include "widgets/drop_down.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"

#include <QPainter>
#include <QWheelEvent>

namespace {
constexpr int kHeight = 40;
constexpr int kArrowSize = 24;
constexpr int kPadding = 14;
} // namespace

DropDown::DropDown(QWidget *parent) : QComboBox(parent)
{
    setFont(AppTheme::font(15));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void DropDown::wheelEvent(QWheelEvent *event)
{
    // The wheel scrolls the page the list stands on: a page scrolled past it
    // must not pick another entry (another language, say) on the way.
    event->ignore();
}

QSize DropDown::sizeHint() const
{
    const QFontMetrics fm(font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, fm.horizontalAdvance(itemText(i)));
    return {kPadding + widest + 8 + kArrowSize + 8, kHeight};
}

QSize DropDown::minimumSizeHint() const
{
    return {kPadding + 40 + kArrowSize + 8, kHeight};
}

void DropDown::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = hasFocus();
    QColor line = focused ? c.primary : (m_hover ? c.onSurface : c.outline);
    const qreal width = focused ? 2.0 : 1.0;
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.setPen(QPen(line, width));
    p.setBrush(c.surface);
    p.drawRoundedRect(box, 8, 8);

    const QColor text = isEnabled() ? c.onSurface : c.onSurfaceVariant;
    const QRect textRect(kPadding, 0, qMax(0, this->width() - kPadding - kArrowSize - 16), height());
    p.setFont(font());
    p.setPen(text);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(currentText(), Qt::ElideRight, textRect.width()));
    p.drawPixmap(this->width() - kArrowSize - 8, (height() - kArrowSize) / 2,
                 Icons::pixmap(QStringLiteral("arrow_drop_down"), c.onSurfaceVariant, kArrowSize, devicePixelRatioF()));
}

void DropDown::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QComboBox::enterEvent(event);
}

void DropDown::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QComboBox::leaveEvent(event);
}
