/*
 * Shows one of two tab contents under a hand-painted tab bar. A click or an arrow key in the bar
 * only emits tabSelected; showTab then decides, drops the old content, marks the new tab in the
 * bar and builds its content afresh. A navigation lock held by the content's work disables the bar
 * and makes showTab refuse, and the focus noted under the lock is given back after the release.
 * The bar, the labels and the icons share one index: 0 is the system tab, 1 the settings tab.
 */
#include "views/maintenance/maintenance_view.h"

#include "l10n/app_localizations.h"
#include "views/maintenance/maintenance_dialogs.h"
#include "views/maintenance/system_configuration_tab.h"
#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/navigation_lock.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kTabBarHeight = 52;
constexpr int kTabMinWidth = 140;
const char *const kTabIcons[] = {"memory", "tune"};
} // namespace

MaintenanceView::MaintenanceView(ServiceRegistry &registry, std::function<void()> onGoHome,
                                 std::function<void()> onSettingsSaved, QWidget *parent, MaintenanceSeams seams)
    : QWidget(parent),
      m_registry(registry),
      m_onGoHome(std::move(onGoHome)),
      m_onSettingsSaved(std::move(onSettingsSaved)),
      m_seams(std::move(seams))
{
    setObjectName(QStringLiteral("maintenanceView"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_tabBar = new MaintenanceTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("maintenanceTabs"));
    m_layout->addWidget(m_tabBar);
    connect(m_tabBar, &MaintenanceTabBar::tabSelected, this,
            [this](int index) { showTab(index == 0 ? Tab::system : Tab::settings); });
    // Leaving a tab drops its content: not while the content's work locks the way out.
    m_navigationLock = new NavigationLockFollower(this, [this](bool locked) { onLockChanged(locked); });
    m_tab = Tab::settings; // so that the first showTab builds the system tab
    showTab(Tab::system);
}

MaintenanceView::~MaintenanceView() = default;

void MaintenanceView::onLockChanged(bool locked)
{
    m_tabBar->setEnabled(!locked);
    // A failed job brings the controls back, and with them the keys: the focus
    // goes back in, to the shown view (whose Escape closes it) when the control
    // it was on has gone.
    if (locked) {
        // A repeated report of the same lock keeps the first note: by then the focus may have
        // moved off the control it was on.
        if (!m_lockHeld)
            m_focusAtLock = noteFocus(this);
        m_lockHeld = true;
        return;
    }
    if (!m_lockHeld)
        return;
    m_lockHeld = false;
    // Once the change that released the lock is over (the view's list back, or the view closed).
    QTimer::singleShot(0, this, [this, note = m_focusAtLock] {
        // A new lock may have been taken before this timer ran; its own release then brings the
        // focus back.
        if (m_lockHeld)
            return;
        FocusReturn how;
        how.fallback = [this]() -> QWidget * {
            if (auto *system = qobject_cast<SystemConfigurationTab *>(m_content.data()))
                if (QWidget *shown = system->shownSubView())
                    return shown;
            return m_tabBar;
        };
        giveFocusBack(this, note, how);
    });
}

void MaintenanceView::showTab(Tab tab)
{
    // A second call for the shown tab keeps its content and state; the same tab is built again
    // only when it has no content.
    if (tab == m_tab && m_content)
        return;
    if (m_content && m_navigationLock->isLocked())
        return;
    if (m_content) {
        // Hidden at once, so that its flows see it gone; deleted once the event is over.
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        // Cleared by hand: the QPointer would go on pointing at the old content until the deferred
        // delete.
        m_content = nullptr;
    }
    m_tab = tab;
    m_tabBar->setSelected(tab == Tab::system ? 0 : 1);
    QWidget *content = nullptr;
    if (tab == Tab::system) {
        // The callback, the dialogs and the makers are passed on without a move, as each return to
        // the tab builds new content from them.
        content = new SystemConfigurationTab(m_registry, m_onGoHome, m_seams.dialogs, m_seams.subViews, this);
    } else {
        content = m_seams.subViews.settingsTab(m_registry, m_onSettingsSaved, this);
        content->setParent(this);
    }
    m_layout->addWidget(content, 1);
    content->show();
    m_content = content;
}

MaintenanceTabBar::MaintenanceTabBar(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(AppTheme::font(15, QFont::DemiBold));
}

QStringList MaintenanceTabBar::labels() const
{
    const AppLocalizations &t = AppLocalizations::of(this);
    return {t.tabSystem(), t.tabAltrova()};
}

void MaintenanceTabBar::setSelected(int index)
{
    // Emits nothing, so showTab can call it in answer to tabSelected without a loop.
    m_selected = index;
    update();
}

QRect MaintenanceTabBar::tabRect(int index) const
{
    // Two equal tabs across the bar, each at least as wide as its label needs.
    const int w = width() / 2;
    // The second tab takes the odd pixel: a bar 301 wide gives 0 to 149 and 150 to 300, with no
    // gap at the right edge.
    return QRect(index * w, 0, index == 1 ? width() - w : w, height());
}

int MaintenanceTabBar::indexAt(const QPoint &pos) const
{
    for (int i = 0; i < 2; ++i)
        if (tabRect(i).contains(pos))
            return i;
    return -1;
}

QSize MaintenanceTabBar::sizeHint() const
{
    int widest = kTabMinWidth;
    // Both tabs take the width of the wider label: advances of 100 and 70 need 180 and 150, so the
    // bar asks for 360; short labels stop at 140 each.
    for (const QString &label : labels())
        widest = std::max(widest, fontMetrics().horizontalAdvance(label) + 24 + 8 + 48);
    return {2 * widest, kTabBarHeight};
}

void MaintenanceTabBar::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.surface);
    p.setPen(QPen(c.outlineVariant, 1));
    // A pen of width 1 centred on half a pixel covers just the last row: y 51.5 in a bar 52 high.
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    const QStringList texts = labels();
    for (int i = 0; i < 2; ++i) {
        const QRect r = tabRect(i);
        const bool selected = i == m_selected;
        if (i == m_hovered && !selected && isEnabled()) {
            QColor state = c.onSurface;
            state.setAlpha(10);
            p.fillRect(r, state);
        }
        QColor color = selected ? c.primary : c.onSurfaceVariant;
        // Overrides the selected colour too, so that icon, text and underline fade together; alpha
        // 97 of 255 is about 38 percent.
        if (!isEnabled()) {
            color = c.onSurface;
            color.setAlpha(97);
        }
        const int textWidth = fontMetrics().horizontalAdvance(texts[i]);
        const int contentWidth = 20 + 8 + textWidth;
        // Icon, gap and text are centred as one block: text 62 wide makes 90, so in a tab from 0
        // to 149 (centre 74) the icon starts at 29 and the text at 57.
        const int left = r.center().x() - contentWidth / 2;
        p.drawPixmap(left, r.center().y() - 10, Icons::pixmap(QString::fromLatin1(kTabIcons[i]), color, 20, devicePixelRatioF()));
        p.setPen(color);
        p.setFont(font());
        p.drawText(QRect(left + 28, r.top(), textWidth + 2, r.height()), Qt::AlignVCenter | Qt::AlignLeft, texts[i]);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            // Eight pixels wider than the content on each side, but at least 64: content of 90
            // gives 106, content of 38 gives 64.
            const int lineWidth = std::max(contentWidth + 16, 64);
            p.drawRoundedRect(QRectF(r.center().x() - lineWidth / 2.0, height() - 3, lineWidth, 3), 1.5, 1.5);
        }
        if (hasFocus() && m_keyboardFocus && selected) {
            QColor state = c.onSurface;
            state.setAlpha(18);
            p.fillRect(r.adjusted(0, 0, 0, -1), state);
        }
    }
}

void MaintenanceTabBar::mouseMoveEvent(QMouseEvent *event)
{
    const int hovered = indexAt(event->position().toPoint());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        setCursor(hovered >= 0 && hovered != m_selected ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void MaintenanceTabBar::mouseReleaseEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0) {
        // The place of the release alone picks the tab, and a release on the selected one ends
        // here without a signal.
        if (index != m_selected)
            emit tabSelected(index);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MaintenanceTabBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        // The keys name a tab instead of stepping, so nothing wraps round at either end.
        const int index = event->key() == Qt::Key_Left ? 0 : 1;
        if (index != m_selected)
            emit tabSelected(index);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MaintenanceTabBar::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = isKeyboardFocus(event);
    QWidget::focusInEvent(event);
}

void MaintenanceTabBar::leaveEvent(QEvent *event)
{
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void MaintenanceTabBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // labels() reads the texts afresh on each call, so a new size and a repaint are enough.
        updateGeometry();
        update();
    }
    if (event->type() == QEvent::EnabledChange) {
        // Disabled, it gets no mouse moves: nothing may stay hovered.
        m_hovered = -1;
        setCursor(Qt::ArrowCursor);
        update();
    }
    QWidget::changeEvent(event);
}
