/*
 * Paints two kinds of button by hand on top of QAbstractButton, which keeps the pressed, enabled
 * and focus state and turns input into clicks. Setters store a value and ask for a repaint, some
 * also for a new layout, and paintEvent derives the colours from the current theme on each pass.
 * Enter, leave and focus events only set flags that decide whether a translucent state layer is
 * drawn. In AppButton, sizeHint, contentLeft and paintEvent each add up text and icon slot, and
 * these sums must stay equal or the content sits off centre.
 */
#include "widgets/buttons.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/progress.h"

#include <QPainter>
#include <QFocusEvent>
#include <QPainterPath>

namespace {
// Other reasons, such as a click or the popup reason a dialog uses for its default button, count
// as not keyboard, so focus gained that way draws no state layer.
bool byKeyboard(const QFocusEvent *event)
{
    return event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
}
} // namespace

AppButton::AppButton(const QString &text, Variant variant, QWidget *parent) : QAbstractButton(parent), m_variant(variant)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(14, QFont::DemiBold));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppButton::setVariant(Variant variant)
{
    m_variant = variant;
    update();
}

void AppButton::setIconName(const QString &name)
{
    m_iconName = name;
    updateGeometry();
    update();
}

void AppButton::setAccent(const QColor &color)
{
    m_accent = color;
    update();
}

void AppButton::setBusy(bool busy)
{
    // Callers may repeat the same state freely. Busy does not disable the button: clicks still
    // arrive unless the owner also calls setEnabled(false).
    if (busy == m_busy)
        return;
    m_busy = busy;
    // The spinner is made on the first busy phase, then hidden and reused. As a child of the
    // button it is deleted with it.
    if (busy && !m_spinner) {
        m_spinner = new CircularProgress(this, 18);
        m_spinner->setStrokeWidth(2);
        // Without this the spinner would take the clicks that land on its 18 pixels.
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_spinner)
        m_spinner->setVisible(busy);
    updateGeometry();
    // Places the spinner for the present width at once; if the layout then changes the width,
    // resizeEvent places it again.
    placeSpinner();
    update();
}

int AppButton::contentLeft() const
{
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    // The slot is an 18 pixel icon plus an 8 pixel gap, kept also for a busy button without an
    // icon. With text 74 wide and a button 148 wide, the content starts at (148 - 74 - 26) / 2 =
    // 24, which is the side padding in sizeHint.
    const int iconWidth = m_iconName.isEmpty() && !m_busy ? 0 : 18 + 8;
    return (width() - textWidth - iconWidth) / 2;
}

void AppButton::placeSpinner()
{
    if (m_spinner)
        m_spinner->setGeometry(contentLeft(), (height() - 18) / 2, 18, 18);
}

void AppButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeSpinner();
}

QSize AppButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const int iconWidth = m_iconName.isEmpty() && !m_busy ? 0 : 18 + 8;
    // For a 60 pixel text without an icon this gives 60 + 24 = 84 for the text variant and 60 + 48
    // = 108 for the others.
    const int padding = m_variant == Variant::text ? 12 : 24;
    return {fm.horizontalAdvance(text()) + iconWidth + 2 * padding, 40};
}

void AppButton::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    // An invalid accent means none was set, and the theme's primary colour is looked up afresh on
    // each paint. The tonal variant takes both its colours from the theme and so ignores the
    // accent.
    const QColor accent = m_accent.isValid() ? m_accent : c.primary;
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent;
    QColor fg = accent;
    switch (m_variant) {
    case Variant::filled:
        fill = accent;
        fg = c.onPrimary;
        break;
    case Variant::tonal:
        fill = c.indicator;
        fg = c.onIndicator;
        break;
    case Variant::outlined:
        border = c.outline;
        break;
    case Variant::text:
        break;
    }
    if (!isEnabled()) {
        // Only a fill or border the variant really has is greyed, so a disabled text button does
        // not gain a background. Alpha 30 of 255 is about 12 percent, the 97 for the text about
        // 38.
        fill = fill.alpha() ? QColor(c.onSurface.red(), c.onSurface.green(), c.onSurface.blue(), 30) : fill;
        border = border.alpha() ? c.outlineVariant : border;
        fg = QColor(c.onSurface.red(), c.onSurface.green(), c.onSurface.blue(), 97);
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from each edge, the 1 pixel outline falls on whole pixels and is not cut
    // off. At height 40 the rectangle is 39 high and the radius 19.5, which gives fully round
    // ends.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    if (fill.alpha()) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
    }
    if (border.alpha()) {
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
    }
    if (isEnabled() && (m_hover || isDown() || (hasFocus() && m_keyboardFocus))) {
        QColor state = fg;
        // Pressed wins with 31, then keyboard focus without the mouse with 24; hover gives 20 even
        // on a focused button.
        state.setAlpha(isDown() ? 31 : (hasFocus() && m_keyboardFocus && !m_hover ? 24 : 20));
        p.setPen(Qt::NoPen);
        p.setBrush(state);
        p.drawRoundedRect(r, radius, radius);
    }

    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    const int iconWidth = m_iconName.isEmpty() && !m_busy ? 0 : 18 + 8;
    int x = contentLeft();
    // m_busy becomes true only in setBusy, which also makes the spinner, so the pointer is set
    // here. Colouring it on each paint lets it follow the variant, the theme and the enabled
    // state.
    if (m_busy) {
        m_spinner->setColor(fg);
        x += iconWidth;
    } else if (!m_iconName.isEmpty()) {
        p.drawPixmap(x, (height() - 18) / 2, Icons::pixmap(m_iconName, fg, 18, devicePixelRatioF()));
        x += iconWidth;
    }
    p.setPen(fg);
    p.setFont(font());
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void AppButton::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppButton::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

IconButton::IconButton(const QString &iconName, QWidget *parent) : QAbstractButton(parent), m_iconName(iconName)
{
    setCursor(Qt::PointingHandCursor);
    // Unlike AppButton, a click does not take the focus away from where it was, for example a text
    // field.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setIconName(const QString &name)
{
    m_iconName = name;
    update();
}

void IconButton::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void IconButton::setIconSize(int size)
{
    m_iconSize = size;
    updateGeometry();
    update();
}

QSize IconButton::sizeHint() const
{
    // Eight pixels around the icon: the default size of 24 gives 40, the height of an AppButton.
    return {m_iconSize + 16, m_iconSize + 16};
}

void IconButton::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QColor fg = m_color.isValid() ? m_color : c.onSurfaceVariant;
    // This replaces the colour's own alpha, also for a colour given through setColor.
    if (!isEnabled())
        fg.setAlpha(97);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (m_hover || isDown() || (hasFocus() && m_keyboardFocus))) {
        QColor state = fg;
        state.setAlpha(isDown() ? 40 : 26);
        p.setPen(Qt::NoPen);
        p.setBrush(state);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // Centred in the real size, which a layout may have made different from the hint.
    p.drawPixmap((width() - m_iconSize) / 2, (height() - m_iconSize) / 2,
                 Icons::pixmap(m_iconName, fg, m_iconSize, devicePixelRatioF()));
}

void IconButton::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AppButton::focusInEvent(QFocusEvent *event)
{
    // The flag is not cleared when the focus leaves; painting tests it together with hasFocus(),
    // and the next focus event overwrites it.
    m_keyboardFocus = byKeyboard(event);
    QAbstractButton::focusInEvent(event);
}

void IconButton::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = byKeyboard(event);
    QAbstractButton::focusInEvent(event);
}
