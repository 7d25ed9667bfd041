#include "views/maintenance/action_card.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kIconSize = 24;
constexpr int kTileIcon = 22;
constexpr int kTileHeight = 48;
constexpr int kTileTextLeft = 16 + kTileIcon + 16;

bool isActivationKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

QColor greyed()
{
    QColor c = AppTheme::colors().onSurface;
    c.setAlphaF(0.38);
    return c;
}

void paintCard(QWidget *w, bool flat, bool hover)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (flat) {
        QColor fill = c.onSurface;
        fill.setAlpha(c.isDark ? 18 : 10);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
    } else {
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(c.surface);
    }
    p.drawRoundedRect(r, AppTheme::kCornerRadius, AppTheme::kCornerRadius);
    if (hover) {
        QColor state = c.onSurface;
        state.setAlpha(12);
        p.setPen(Qt::NoPen);
        p.setBrush(state);
        p.drawRoundedRect(r, AppTheme::kCornerRadius, AppTheme::kCornerRadius);
    }
    if (w->hasFocus() && !flat) {
        p.setPen(QPen(c.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(w->rect()).adjusted(1, 1, -1, -1), AppTheme::kCornerRadius, AppTheme::kCornerRadius);
    }
}
} // namespace

ActionCard::ActionCard(QString iconName, QWidget *parent) : QWidget(parent), m_iconName(std::move(iconName))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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

void ActionCard::setActive(bool active)
{
    m_active = active;
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(active ? Qt::TabFocus : Qt::NoFocus);
    if (!active)
        m_hover = false;
    refresh();
}

void ActionCard::refresh()
{
    const AppColors &c = AppTheme::colors();
    const qreal dpr = devicePixelRatioF();
    m_icon->setPixmap(Icons::pixmap(m_iconName, m_active ? c.primary : greyed(), kIconSize, dpr));
    m_chevron->setPixmap(
        Icons::pixmap(QStringLiteral("chevron_right"), m_active ? c.onSurfaceVariant : greyed(), kIconSize, dpr));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, m_active ? c.onSurface : greyed());
    m_title->setPalette(palette);
    update();
}

void ActionCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}

void ActionCard::enterEvent(QEnterEvent *event)
{
    m_hover = m_active;
    update();
    QWidget::enterEvent(event);
}

void ActionCard::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void ActionCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_active && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit activated();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ActionCard::keyPressEvent(QKeyEvent *event)
{
    if (m_active && isActivationKey(event)) {
        emit activated();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ActionCard::paintEvent(QPaintEvent *)
{
    paintCard(this, !m_active, m_hover);
}

SubActionTile::SubActionTile(QString iconName, QWidget *parent) : QWidget(parent), m_iconName(std::move(iconName))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFont(AppTheme::font(14, QFont::Medium));
    setActionEnabled(true);
}

void SubActionTile::setTitle(const QString &title)
{
    m_title = title;
    updateGeometry();
    update();
}

void SubActionTile::setActionEnabled(bool enabled)
{
    m_enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
    if (!enabled) {
        m_hover = false;
        if (hasFocus())
            clearFocus();
    }
    update();
}

QRect SubActionTile::textRect(int width) const
{
    return QRect(kTileTextLeft, 0, std::max(40, width - kTileTextLeft - 12), kTileHeight);
}

int SubActionTile::heightForWidth(int width) const
{
    const QRect room = textRect(width);
    const QRect needed = fontMetrics().boundingRect(room.adjusted(0, 0, 0, 1000), Qt::TextWordWrap, m_title);
    return std::max(kTileHeight, needed.height() + 24);
}

QSize SubActionTile::sizeHint() const
{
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
    QWidget::changeEvent(event);
}

void SubActionTile::enterEvent(QEnterEvent *event)
{
    m_hover = m_enabled;
    update();
    QWidget::enterEvent(event);
}

void SubActionTile::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void SubActionTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_enabled && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The event's own modifiers: the window manager may keep Alt+click
        // for itself, and a later query could see keys released since.
        emit activated(event->modifiers());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SubActionTile::keyPressEvent(QKeyEvent *event)
{
    if (m_enabled && isActivationKey(event)) {
        emit activated(event->modifiers());
        return;
    }
    QWidget::keyPressEvent(event);
}

void SubActionTile::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    const QRectF r = QRectF(rect()).adjusted(4, 2, -4, -2);
    if (m_hover || hasFocus()) {
        QColor state = c.primary;
        state.setAlpha(m_hover ? 20 : 14);
        p.setPen(Qt::NoPen);
        p.setBrush(state);
        p.drawRoundedRect(r, 8, 8);
    }
    if (hasFocus()) {
        p.setPen(QPen(c.primary, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 8, 8);
    }
    const int iconTop = (height() - kTileIcon) / 2;
    p.drawPixmap(16, iconTop, Icons::pixmap(m_iconName, c.primary, kTileIcon, devicePixelRatioF()));
    p.setPen(c.onSurface);
    p.setFont(font());
    const QRect text = textRect(width()).adjusted(0, 0, 0, height() - kTileHeight);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_title);
}

ExpandableCard::ExpandableCard(QString iconName, QWidget *parent) : QWidget(parent), m_iconName(std::move(iconName))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("expandHeader"));
    m_header->setCursor(Qt::PointingHandCursor);
    // The focus ring is for keyboard navigation; a click does not take focus.
    m_header->setFocusPolicy(Qt::TabFocus);
    m_header->setAttribute(Qt::WA_Hover);
    m_header->installEventFilter(this);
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

void ExpandableCard::addEntry(QWidget *entry)
{
    entry->setParent(m_body);
    m_entries->addWidget(entry);
}

void ExpandableCard::setExpanded(bool expanded)
{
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
    QWidget::changeEvent(event);
}

bool ExpandableCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header) {
        switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && m_header->rect().contains(mouse->position().toPoint())) {
                setExpanded(!m_expanded);
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
            if (isActivationKey(static_cast<QKeyEvent *>(event))) {
                setExpanded(!m_expanded);
                return true;
            }
            break;
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
            m_headerHover = event->type() == QEvent::HoverEnter;
            update();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ExpandableCard::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(r, AppTheme::kCornerRadius, AppTheme::kCornerRadius);
    const QRectF head = QRectF(m_header->geometry()).adjusted(1, 1, -1, m_expanded ? 0 : -1);
    if (m_headerHover) {
        QColor state = c.onSurface;
        state.setAlpha(12);
        p.setPen(Qt::NoPen);
        p.setBrush(state);
        p.drawRoundedRect(head, AppTheme::kCornerRadius - 1, AppTheme::kCornerRadius - 1);
    }
    if (m_header->hasFocus()) {
        p.setPen(QPen(c.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(head.adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::kCornerRadius, AppTheme::kCornerRadius);
    }
    if (m_expanded) {
        p.setPen(QPen(c.outlineVariant, 1));
        const qreal y = m_header->geometry().bottom() + 0.5;
        p.drawLine(QPointF(16, y), QPointF(width() - 16, y));
    }
}
