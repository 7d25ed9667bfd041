/*
 * Supplies colours for the light and dark themes and the small widgets that use them. Widgets take
 * their colours as functions, so they can ask again when the theme changes. UsbIcon and UsbNoteBox
 * bake the icon colour into a pixmap and make a new one on a palette event, while UsbCard works
 * its colours out in look and UsbBadge its fill in paintEvent. The badge's text colour is set in
 * setContent, which has to be called again after a theme change.
 */
#include "views/usb/usb_parts.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
bool isThemeChange(const QEvent *event)
{
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
}
} // namespace

namespace UsbParts {
// The fill that goes with onErrorContainer's colour; the two switch with the theme together, so
// change them as a pair.
QColor errorContainer()
{
    return AppTheme::colors().isDark ? QColor(0x93000A) : QColor(0xFFDAD6);
}

QColor onErrorContainer()
{
    return AppTheme::colors().isDark ? QColor(0xFFDAD6) : QColor(0x410002);
}

QColor orange()
{
    return QColor(0xFB8C00);
}

QColor blue()
{
    return AppTheme::colors().isDark ? QColor(0x64B5F6) : QColor(0x1E88E5);
}

QColor grey()
{
    return AppTheme::colors().isDark ? QColor(0xA0A8B0) : QColor(0x757575);
}

QColor successGreen()
{
    // QColor takes a plain RGB number as opaque and ignores the top byte, so the FF changes
    // nothing.
    return QColor(0xFF01793F);
}
} // namespace UsbParts

// color is called right here through render, so it must hold a function; an empty std::function
// would throw.
UsbIcon::UsbIcon(QString name, int size, std::function<QColor()> color, QWidget *parent)
    : QLabel(parent), m_name(std::move(name)), m_size(size), m_color(std::move(color))
{
    setFixedSize(size, size);
    render();
}

void UsbIcon::setIconName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    render();
}

// Two std::function objects cannot be compared, so this renders each time, unlike setIconName.
void UsbIcon::setColor(std::function<QColor()> color)
{
    m_color = std::move(color);
    render();
}

void UsbIcon::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (isThemeChange(event))
        render();
}

void UsbIcon::render()
{
    setPixmap(Icons::pixmap(m_name, m_color(), m_size, devicePixelRatioF()));
}

UsbNoteBox::UsbNoteBox(QString iconName, std::function<QColor()> fill, std::function<QColor()> iconColor,
                       QWidget *parent)
    : RoundedPanel(parent), m_iconName(std::move(iconName)), m_iconColor(std::move(iconColor))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The lambda owns fill and calls it each time the look is asked for; the icon's colour goes
    // through updateIcon instead.
    setLook([fill = std::move(fill)] { return PanelLook{fill(), {}, 1.0, AppTheme::kCornerRadius, 0}; });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(24, 24);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_label = new PlainLabel(this);
    m_label->setWordWrap(true);
    m_label->setFont(AppTheme::font(14));
    row->addWidget(m_label, 1);
    updateIcon();
}

void UsbNoteBox::setText(const QString &text)
{
    m_label->setText(text);
}

QString UsbNoteBox::text() const
{
    return m_label->text();
}

void UsbNoteBox::changeEvent(QEvent *event)
{
    RoundedPanel::changeEvent(event);
    if (isThemeChange(event))
        updateIcon();
}

void UsbNoteBox::updateIcon()
{
    m_icon->setPixmap(Icons::pixmap(m_iconName, m_iconColor(), 24, devicePixelRatioF()));
}

UsbCard::UsbCard(QWidget *parent) : Card(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setClickFocus(Qt::StrongFocus);
    // look shades hovered and focused cards through their fill, so the base's hover layer and
    // focus ring are turned off.
    setHoverAlpha(0);
    setFocusRing(false);
}

void UsbCard::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

void UsbCard::setFill(std::function<QColor()> fill)
{
    m_fill = std::move(fill);
    update();
}

PanelLook UsbCard::look() const
{
    const AppColors &c = AppTheme::colors();
    QColor fill = m_fill ? m_fill() : c.surface;
    QColor border = c.outlineVariant;
    if (m_highlighted) {
        QColor tint = c.primary;
        tint.setAlpha(c.isDark ? 46 : 28);
        // Blended by hand so that the result is opaque. In the light theme the tint's alpha is
        // 28/255, about 0.11, so a fill channel of 1.0 under a tint channel of 0 becomes 0.89.
        fill = QColor::fromRgbF(fill.redF() * (1 - tint.alphaF()) + tint.redF() * tint.alphaF(),
                                fill.greenF() * (1 - tint.alphaF()) + tint.greenF() * tint.alphaF(),
                                fill.blueF() * (1 - tint.alphaF()) + tint.blueF() * tint.alphaF());
        border = c.primary;
    }
    // The state shows in the fill itself, not as a layer over it.
    if (isHovered() || (isClickable() && hasFocus()))
        fill = fill.isValid() && c.isDark ? fill.lighter(112) : fill.darker(104);
    return {fill, border, m_highlighted ? 1.5 : 1.0, AppTheme::kCornerRadius, 0.75};
}

UsbBadge::UsbBadge(QWidget *parent) : QFrame(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(6);
    // Gives paintEvent and the icon a colour to call before the first setContent.
    m_color = [] { return AppTheme::colors().onSurfaceVariant; };
    m_icon = new UsbIcon(QStringLiteral("bluetooth"), 16, m_color, this);
    row->addWidget(m_icon);
    m_label = new PlainLabel(this);
    m_label->setFont(AppTheme::font(13, QFont::DemiBold));
    row->addWidget(m_label);
}

void UsbBadge::setContent(const QString &iconName, const QString &text, std::function<QColor()> color)
{
    m_color = std::move(color);
    m_icon->setIconName(iconName);
    m_icon->setColor(m_color);
    m_label->setText(text);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, m_color());
    m_label->setPalette(palette);
    update();
}

QString UsbBadge::text() const
{
    return m_label->text();
}

QString UsbBadge::iconName() const
{
    return m_icon->iconName();
}

void UsbBadge::paintEvent(QPaintEvent *)
{
    QColor fill = m_color();
    // Alpha 46 of 255 is about 18 percent, 30 about 12, and the border's 140 about 55, so fill and
    // line are strengths of one colour.
    fill.setAlpha(AppTheme::colors().isDark ? 46 : 30);
    QColor border = m_color();
    border.setAlpha(140);
    QPainter p(this);
    // A pill: the radius is half the height inside the line.
    const qreal radius = (height() - 1.0) / 2;
    RoundedPanel::paint(p, QRectF(rect()), {fill, border, 1.0, radius, 0.5});
}
