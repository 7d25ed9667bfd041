/*
 * Shows a set of destinations as a vertical rail or a horizontal bar and reports which one the
 * user picks. The base class handles mouse, keys and tooltips, while the two subclasses supply
 * itemRect and the painting, so hit testing and drawing share one geometry. A click or key press
 * just emits destinationSelected; the selection itself changes when setDestinations is called with
 * the new index. The selected, hovered, pressed and keyboard-focused indexes are shared by the
 * event handlers and both paintEvent methods, with -1 standing for none in the last three.
 */
#include "widgets/navigation.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

NavigationBase::NavigationBase(QWidget *parent) : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is held, and hovering would show nothing.
    setMouseTracking(true);
    // Tab brings the focus here, but a click does not, so using the mouse leaves the keyboard
    // focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void NavigationBase::setDestinations(const QVector<NavDestination> &destinations, int selectedIndex)
{
    // Returning here also keeps the hover and press state, so a repeated call with the same values
    // does not cancel a click in progress.
    if (m_destinations == destinations && m_selected == selectedIndex)
        return;
    m_destinations = destinations;
    // The keyboard goes on from the destination selected last, whatever
    // selected it.
    if (m_focusIndex >= 0 && selectedIndex != m_selected)
        m_focusIndex = selectedIndex;
    // This has to follow the comparison above, which needs the previous selection.
    m_selected = selectedIndex;
    // Both indexes refer to the old list. Clearing the press keeps a button held across the change
    // from clicking whatever destination now has that index; the hover returns with the next mouse
    // move.
    m_hovered = -1;
    m_pressed = -1;
    // A mode change can take destinations away from under the keyboard focus.
    if (m_focusIndex >= destinations.size())
        m_focusIndex = -1;
    // The size hints depend on the number of destinations, so the layout has to ask again.
    updateGeometry();
    update();
}

// Returns the first destination whose rect holds the point, or -1 for a point outside them, such
// as the strip above the rail's first item.
int NavigationBase::indexAt(const QPoint &pos) const
{
    for (int i = 0; i < m_destinations.size(); ++i)
        if (itemRect(i).contains(pos))
            return i;
    return -1;
}

// Tooltip requests are answered here because the destinations are painted areas, not child widgets
// with tooltips of their own. Passing the item's rect makes the tip go away once the mouse leaves
// that destination.
bool NavigationBase::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int i = indexAt(help->pos());
        if (i >= 0)
            QToolTip::showText(help->globalPos(), m_destinations[i].label, this, itemRect(i));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void NavigationBase::mouseMoveEvent(QMouseEvent *event)
{
    const int i = indexAt(event->position().toPoint());
    // Repaints when the mouse crosses into another destination or out of them, not on every move.
    if (i != m_hovered) {
        m_hovered = i;
        setCursor(i >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void NavigationBase::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // A press beside the destinations stores -1, which the release handler rejects.
        m_pressed = indexAt(event->position().toPoint());
        update();
    }
}

// A click needs press and release on the same destination: pressing on 1 and releasing on 2
// selects neither, so sliding off cancels it.
void NavigationBase::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int i = indexAt(event->position().toPoint());
    const bool hit = i >= 0 && i == m_pressed;
    m_pressed = -1;
    // The keyboard position follows a click only if the keys have been in use; otherwise it stays
    // -1 and no focus highlight appears.
    if (hit && m_focusIndex >= 0)
        m_focusIndex = i;
    update();
    // The signal comes last, when the press is already cleared, because a slot may call
    // setDestinations and replace the list during the emit.
    if (hit)
        emit destinationSelected(i);
}

void NavigationBase::leaveEvent(QEvent *event)
{
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void NavigationBase::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // Disabled, it gets no mouse moves: nothing may stay hovered or pressed.
        m_hovered = -1;
        m_pressed = -1;
        setCursor(Qt::ArrowCursor);
        update();
    }
    QWidget::changeEvent(event);
}

// Arrow keys move the keyboard highlight without selecting; Return, Enter or Space picks the
// highlighted destination. Both arrow pairs work in either layout. Other keys go to QWidget, which
// leaves them for the parent.
void NavigationBase::keyPressEvent(QKeyEvent *event)
{
    const int n = int(m_destinations.size());
    // This also protects the modulo below from a division by zero.
    if (n == 0)
        return QWidget::keyPressEvent(event);
    // The first key starts from the selected destination: with 1 selected, Down highlights 2.
    if (m_focusIndex < 0)
        m_focusIndex = m_selected;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        // Adding n before the modulo keeps the value from going negative, since % in C++ keeps the
        // sign: with 4 destinations, Up from 0 gives (0 + 4 - 1) % 4 = 3. Down from 3 wraps to 0.
        m_focusIndex = (m_focusIndex + n - 1) % n;
        update();
        return;
    case Qt::Key_Down:
    case Qt::Key_Right:
        m_focusIndex = (m_focusIndex + 1) % n;
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit destinationSelected(m_focusIndex);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

namespace {
// A disabled navigation: every destination in the dimmed text colour.
QColor disabledColor(int alpha)
{
    QColor color = AppTheme::colors().onSurface;
    color.setAlpha(alpha);
    return color;
}

QColor iconColor(const QWidget *nav, bool selected)
{
    const AppColors &c = AppTheme::colors();
    if (!nav->isEnabled())
        return disabledColor(97);
    return selected ? c.onIndicator : c.onSurfaceVariant;
}

// Draws up to two layers: the selection's fill, then a translucent tint for interaction. A
// selected destination under the mouse gets both. The tint is laid once even when hover and focus
// coincide, and a press takes precedence with the stronger alpha.
void paintPill(QPainter &p, const QRectF &pill, bool selected, bool hovered, bool pressed, bool focused, bool enabled)
{
    const AppColors &c = AppTheme::colors();
    // Half the height as radius makes the ends full semicircles, 16 for the 32-high pills used
    // below.
    const qreal r = pill.height() / 2;
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(enabled ? c.indicator : disabledColor(30));
        p.drawRoundedRect(pill, r, r);
    }
    if (hovered || pressed || focused) {
        QColor state = c.onSurface;
        state.setAlpha(pressed ? 30 : 18);
        p.setPen(Qt::NoPen);
        p.setBrush(state);
        p.drawRoundedRect(pill, r, r);
    }
}
} // namespace

NavigationRail::NavigationRail(QWidget *parent) : NavigationBase(parent)
{
    setObjectName(QStringLiteral("navigationRail"));
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QFont NavigationRail::labelFont()
{
    return AppTheme::font(12, QFont::DemiBold);
}

QRect NavigationRail::itemRect(int index) const
{
    // Item 2 starts at 12 + 2 * 72 = 156. sizeHint repeats these two numbers, so a change here has
    // to be made there as well.
    const int top = 12;
    const int itemHeight = 72;
    return {0, top + index * itemHeight, width(), itemHeight};
}

QSize NavigationRail::sizeHint() const
{
    return {kWidth, 12 + int(m_destinations.size()) * 72};
}

void NavigationRail::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.surface);
    const QFont labelFont = NavigationRail::labelFont();
    for (int i = 0; i < m_destinations.size(); ++i) {
        const QRect item = itemRect(i);
        const bool selected = i == m_selected;
        const QRectF pill(item.center().x() - 28, item.top() + 4, 56, 32);
        // The focus index outlives the focus itself, so hasFocus() is needed to hide the highlight
        // while another widget has the keyboard.
        paintPill(p, pill, selected, i == m_hovered, i == m_pressed, hasFocus() && i == m_focusIndex, isEnabled());
        // The rail keeps the plain icon for the selected destination as well.
        p.drawPixmap(QPointF(pill.center().x() - 12, pill.center().y() - 12),
                     Icons::pixmap(m_destinations[i].icon, iconColor(this, selected), 24, devicePixelRatioF()));
        // The label is drawn for the selected destination alone. It starts 40 below the item's top
        // and ends at 58, within the item's 72; the pill sits at the same height with or without
        // it, so icons do not shift on selection.
        if (selected) {
            p.setPen(isEnabled() ? c.onSurface : disabledColor(97));
            p.setFont(labelFont);
            const QRect labelRect(item.left() + (item.width() - labelWidth()) / 2, int(pill.bottom()) + 4, labelWidth(),
                                  18);
            p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop,
                       QFontMetrics(labelFont).elidedText(m_destinations[i].label, Qt::ElideRight, labelRect.width()));
        }
    }
}

NavigationBar::NavigationBar(QWidget *parent) : NavigationBase(parent)
{
    setObjectName(QStringLiteral("navigationBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRect NavigationBar::itemRect(int index) const
{
    // At least 1, so that an index asked for while the list is empty does not divide by zero.
    const int n = qMax(1, int(m_destinations.size()));
    // Multiplying before dividing spreads the leftover pixels and leaves no gaps: a width of 100
    // with 3 destinations gives edges 0, 33, 66 and 100, so the last item reaches the bar's end.
    const int left = index * width() / n;
    const int right = (index + 1) * width() / n;
    return {left, 0, right - left, height()};
}

QSize NavigationBar::sizeHint() const
{
    return {int(m_destinations.size()) * 72, kHeight};
}

void NavigationBar::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.surfaceContainer);
    for (int i = 0; i < m_destinations.size(); ++i) {
        const QRect item = itemRect(i);
        const bool selected = i == m_selected;
        const QRectF pill(item.center().x() - 32, item.center().y() - 16, 64, 32);
        paintPill(p, pill, selected, i == m_hovered, i == m_pressed, hasFocus() && i == m_focusIndex, isEnabled());
        const NavDestination &d = m_destinations[i];
        // A destination without a selected icon keeps its plain one, and the pill and colour alone
        // mark it.
        const QString icon = selected && !d.selectedIcon.isEmpty() ? d.selectedIcon : d.icon;
        // Half of the 24 icon size is taken off the pill's centre to centre the icon; the two
        // numbers go together. The pixel ratio keeps it sharp on dense screens.
        p.drawPixmap(QPointF(pill.center().x() - 12, pill.center().y() - 12),
                     Icons::pixmap(icon, iconColor(this, selected), 24, devicePixelRatioF()));
    }
}
