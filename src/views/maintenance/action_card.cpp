/*
 * Builds the entries of the maintenance list on top of Card and RoundedPanel. ActionCard and
 * SubActionTile keep no active flag of their own: their setters hand it to Card's clickable state,
 * and the drawing code reads it back from there. ActionCard and ExpandableCard show icons as
 * ready-coloured pixmaps in labels, so a change of state or palette has to run refresh().
 * SubActionTile has no child labels and paints itself, so a repaint is enough. ExpandableCard uses
 * a plain Card as its header, whose click toggles the body that holds the entries.
 */
#include "views/maintenance/action_card.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kIconSize = 24;
constexpr int kTileIcon = 22;
constexpr int kTileHeight = 48;
// Left margin, icon and gap: 16 + 22 + 16 = 54. The first 16 is also the x where paintEvent()
// draws the icon, so the two must change together.
constexpr int kTileTextLeft = 16 + kTileIcon + 16;

// The text colour at 38 % opacity, for content without an action. It is worked out on each call,
// so it follows the current theme.
QColor greyed()
{
    QColor c = AppTheme::colors().onSurface;
    c.setAlphaF(0.38);
    return c;
}
} // namespace

ActionCard::ActionCard(QString iconName, QWidget *parent) : Card(parent), m_iconName(std::move(iconName))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 16, 16);
    row->setSpacing(16);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_title = new PlainLabel(this);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setFont(AppTheme::font(15, QFont::Bold));
    m_title->setWordWrap(true);
    row->addWidget(m_title, 1);
    m_chevron = new QLabel(this);
    m_chevron->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    setMinimumHeight(64);
    // Card::clicked carries the keyboard modifiers; they are dropped here because activated() has
    // no argument.
    connect(this, &Card::clicked, this, [this] { emit activated(); });
    // Has to come last: it runs refresh(), which uses the icon, title and chevron labels created
    // above.
    setActive(true);
}

void ActionCard::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString ActionCard::title() const
{
    return m_title->text();
}

// The flag is stored before refresh(), which reads it back through isActive() to choose the
// colours.
void ActionCard::setActive(bool active)
{
    setClickable(active);
    refresh();
}

PanelLook ActionCard::look() const
{
    if (isActive())
        return surfaceLook();
    // Flat and grey: there is nothing to do here.
    const AppColors &c = AppTheme::colors();
    // A faint veil of the text colour: alpha 18 of 255 is about 7 % on a dark theme, 10 is about 4
    // % on a light one. The outline colour stays unset.
    QColor fill = c.onSurface;
    fill.setAlpha(c.isDark ? 18 : 10);
    return {fill, {}};
}

void ActionCard::refresh()
{
    const AppColors &c = AppTheme::colors();
    const qreal dpr = devicePixelRatioF();
    const bool active = isActive();
    m_icon->setPixmap(Icons::pixmap(m_iconName, active ? c.primary : greyed(), kIconSize, dpr));
    m_chevron->setPixmap(
        Icons::pixmap(QStringLiteral("chevron_right"), active ? c.onSurfaceVariant : greyed(), kIconSize, dpr));
    // Starts from the label's own palette, so its other roles stay as they are. It is set on the
    // label and not on the card: the PaletteChange this causes goes to the label and does not lead
    // back into refresh().
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, active ? c.onSurface : greyed());
    m_title->setPalette(palette);
    update();
}

void ActionCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refresh();
    Card::changeEvent(event);
}

// The font is set on the tile itself because the size calculations and paintEvent() both take it
// from there.
SubActionTile::SubActionTile(QString iconName, QWidget *parent) : Card(parent), m_iconName(std::move(iconName))
{
    setFont(AppTheme::font(14, QFont::Medium));
    connect(this, &Card::clicked, this, [this](Qt::KeyboardModifiers modifiers) { emit activated(modifiers); });
    setActionEnabled(true);
}

void SubActionTile::setTitle(const QString &title)
{
    m_title = title;
    // The size hint and the wrapped height depend on the title, so the layout must ask again
    // before the repaint is right.
    updateGeometry();
    update();
}

void SubActionTile::setActionEnabled(bool enabled)
{
    setClickable(enabled);
    // paintEvent() draws a focus box whenever the tile has the focus, so a disabled tile gives it
    // up.
    if (!enabled && hasFocus())
        clearFocus();
}

// The room for the title, shared by measuring and painting so that both wrap at the same place. A
// width of 200 leaves 200 - 54 - 12 = 134; a width of 80 would leave 14 and is raised to 40.
QRect SubActionTile::textRect(int width) const
{
    return QRect(kTileTextLeft, 0, std::max(40, width - kTileTextLeft - 12), kTileHeight);
}

int SubActionTile::heightForWidth(int width) const
{
    const QRect room = textRect(width);
    // The extra 1000 gives wrapped lines room below the first. Text 40 high makes the tile 64
    // high; text 20 high gives 44, which is raised to 48.
    const QRect needed = fontMetrics().boundingRect(room.adjusted(0, 0, 0, 1000), Qt::TextWordWrap, m_title);
    return std::max(kTileHeight, needed.height() + 24);
}

QSize SubActionTile::sizeHint() const
{
    // The preferred width holds the whole title on one line; narrower tiles grow through
    // heightForWidth().
    return {kTileTextLeft + fontMetrics().horizontalAdvance(m_title) + 12, kTileHeight};
}

QSize SubActionTile::minimumSizeHint() const
{
    return {kTileTextLeft + 60, kTileHeight};
}

void SubActionTile::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    Card::changeEvent(event);
}

void SubActionTile::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setOpacity(opacity());
    // A light box in the primary colour under the mouse or the focus, inside the card's own padding.
    const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
    if (isHovered() || hasFocus()) {
        // With both mouse and focus on the tile, the stronger hover alpha wins, and the focus
        // outline is still drawn over it.
        QColor state = c.primary;
        state.setAlpha(isHovered() ? 20 : 14);
        paint(p, box, {state, {}, 1.0, 8, 0});
    }
    if (hasFocus())
        paint(p, box, {{}, c.primary, 1.5, 8, 0});
    p.setRenderHint(QPainter::Antialiasing);
    const int iconTop = (height() - kTileIcon) / 2;
    p.drawPixmap(16, iconTop, Icons::pixmap(m_iconName, c.primary, kTileIcon, devicePixelRatioF()));
    p.setPen(c.onSurface);
    p.setFont(font());
    // textRect() is 48 high; the difference to the real height is added so that a wrapped title
    // stays centred. A tile 64 high adds 16.
    const QRect text = textRect(width()).adjusted(0, 0, 0, height() - kTileHeight);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_title);
}

ExpandableCard::ExpandableCard(QString iconName, QWidget *parent) : RoundedPanel(parent), m_iconName(std::move(iconName))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The header is the card's clickable part; this card draws its state.
    m_header = new Card(this);
    m_header->setObjectName(QStringLiteral("expandHeader"));
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_header->setLook([] { return PanelLook{}; });
    m_header->setHoverAlpha(0);
    m_header->setFocusRing(false);
    m_header->setClickable(true);
    connect(m_header, &Card::clicked, this, [this] { setExpanded(!m_expanded); });
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(20, 16, 16, 16);
    row->setSpacing(16);
    m_header->setMinimumHeight(64);
    m_icon = new QLabel(m_header);
    m_icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_title = new PlainLabel(m_header);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setFont(AppTheme::font(15, QFont::Bold));
    row->addWidget(m_title, 1);
    m_arrow = new QLabel(m_header);
    m_arrow->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_arrow, 0, Qt::AlignVCenter);
    outer->addWidget(m_header);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("expandBody"));
    m_entries = new QVBoxLayout(m_body);
    m_entries->setContentsMargins(12, 0, 12, 12);
    m_entries->setSpacing(2);
    outer->addWidget(m_body);
    // Matches the initial m_expanded of false; the two must agree, or the arrow and the divider
    // would contradict the body.
    m_body->setVisible(false);
    refresh();
}

void ExpandableCard::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString ExpandableCard::title() const
{
    return m_title->text();
}

// The entry becomes a child of the body, which then owns it and hides or shows it with itself.
// Entries appear in the order they are added.
void ExpandableCard::addEntry(QWidget *entry)
{
    entry->setParent(m_body);
    m_entries->addWidget(entry);
}

void ExpandableCard::setExpanded(bool expanded)
{
    // Set before refresh(), which picks the arrow by it.
    m_expanded = expanded;
    m_body->setVisible(expanded);
    refresh();
}

void ExpandableCard::refresh()
{
    const AppColors &c = AppTheme::colors();
    const qreal dpr = devicePixelRatioF();
    m_icon->setPixmap(Icons::pixmap(m_iconName, c.primary, kIconSize, dpr));
    m_arrow->setPixmap(Icons::pixmap(m_expanded ? QStringLiteral("keyboard_arrow_up") : QStringLiteral("keyboard_arrow_down"),
                                     c.onSurfaceVariant, kIconSize, dpr));
    update();
}

void ExpandableCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refresh();
    RoundedPanel::changeEvent(event);
}

void ExpandableCard::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    paint(p, QRectF(rect()), surfaceLook());
    // One pixel inside the card's edge. Expanded, the bottom inset is dropped so that the tint
    // reaches the divider: a header 64 high gives 62 collapsed and 63 expanded.
    const QRectF head = QRectF(m_header->geometry()).adjusted(1, 1, -1, m_expanded ? 0 : -1);
    if (m_header->isHovered()) {
        QColor state = c.onSurface;
        state.setAlpha(12);
        paint(p, head, {state, {}, 1.0, AppTheme::kCornerRadius - 1, 0});
    }
    if (m_header->hasFocus())
        paint(p, head, {{}, c.primary, 2.0, AppTheme::kCornerRadius, 0.5});
    if (m_expanded) {
        p.setPen(QPen(c.outlineVariant, 1));
        // QRect::bottom() is top + height - 1, so a header 64 high at the top gives 63.5, the
        // middle of its last pixel row, where a line one pixel wide falls on a single row.
        const qreal y = m_header->geometry().bottom() + 0.5;
        p.drawLine(QPointF(16, y), QPointF(width() - 16, y));
    }
}
