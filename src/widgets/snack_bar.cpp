/*
 * Shows messages in a strip that is a direct child of its window. The static show() finds or makes
 * the strip through of(); showMessage() then sets text, colours and action, places the strip and
 * starts a timer that ends in dismiss(). An event filter on the window and on the content area
 * places the strip again when they change, but only while it is visible, so showMessage() places
 * it before each showing.
 */
#include "widgets/snack_bar.h"

#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

SnackBarHost::SnackBarHost(QWidget *window) : QWidget(window), m_window(window)
{
    setObjectName(QStringLiteral("snackBarHost"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(8);
    m_label = new PlainLabel(this);
    m_label->setWordWrap(true);
    m_label->setFont(AppTheme::font(14));
    m_label->setMinimumHeight(36);
    layout->addWidget(m_label, 1);
    m_action = new AppButton(QString(), AppButton::Variant::text, this);
    m_action->hide();
    layout->addWidget(m_action);
    connect(m_action, &AppButton::clicked, this, [this] {
        // Copied first, because dismiss() clears m_onAction. It runs last, so a message shown by
        // the action is not hidden again by this dismiss().
        auto action = m_onAction;
        dismiss();
        if (action)
            action();
    });
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBarHost::dismiss);
    if (window)
        window->installEventFilter(this);
    hide();
}

SnackBarHost *SnackBarHost::of(QWidget *anyWidget)
{
    QWidget *window = anyWidget ? anyWidget->window() : nullptr;
    if (!window)
        return nullptr;
    // The constructor makes the host a direct child of the window; one moved deeper would not be
    // found, and a second would be made.
    if (auto *host = window->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new SnackBarHost(window);
}

void SnackBarHost::show(QWidget *anyWidget, MessageKind kind, const QString &text, const SnackBarOptions &options)
{
    if (auto *host = of(anyWidget))
        host->showMessage(kind, text, options);
}

QColor SnackBarHost::backgroundFor(MessageKind kind)
{
    const AppColors &c = AppTheme::colors();
    switch (kind) {
    case MessageKind::success:
        return QColor::fromRgba(0xFF01793F);
    case MessageKind::failure:
        return c.error;
    case MessageKind::caution:
        return QColor(0xFFEB3B);
    case MessageKind::neutral:
        break;
    }
    return c.snackBackground;
}

QColor SnackBarHost::textFor(MessageKind kind)
{
    switch (kind) {
    case MessageKind::success:
        return Qt::white;
    case MessageKind::failure:
        // The dark theme's error red is light: dark text stays readable on it.
        return backgroundFor(kind).lightness() > 160 ? QColor(0x690005) : QColor(Qt::white);
    case MessageKind::caution:
        return Qt::black;
    case MessageKind::neutral:
        break;
    }
    return AppTheme::colors().snackText;
}

QColor SnackBarHost::backgroundColor() const
{
    return backgroundFor(m_kind);
}

QColor SnackBarHost::textColor() const
{
    return textFor(m_kind);
}

void SnackBarHost::showMessage(MessageKind kind, const QString &text, const SnackBarOptions &options)
{
    // Set before the colours are asked for: textColor() and the painting both read m_kind.
    m_kind = kind;
    m_onAction = options.onAction;
    m_label->setText(text);
    QPalette pal = m_label->palette();
    const QColor foreground = textColor();
    pal.setColor(QPalette::WindowText, foreground);
    m_label->setPalette(pal);
    m_action->setText(options.actionLabel);
    m_action->setAccent(foreground);
    m_action->setVisible(!options.actionLabel.isEmpty());
    m_action->updateGeometry();
    // Comes after the text and the button are set, as the strip's height depends on them.
    place();
    // The class name is needed: the static show() of this class hides the one of QWidget.
    QWidget::show();
    raise();
    // Starting a running timer begins its time anew, so a replacing message gets its full
    // duration. Zero or less becomes 1 ms.
    m_timer->start(qMax(1, options.durationMs));
}

void SnackBarHost::dismiss()
{
    m_timer->stop();
    m_onAction = nullptr;
    hide();
}

QString SnackBarHost::text() const
{
    return m_label->text();
}

void SnackBarHost::setContentArea(QWidget *area)
{
    if (m_area == area)
        return;
    if (m_area)
        m_area->removeEventFilter(this);
    m_area = area;
    if (m_area)
        m_area->installEventFilter(this);
    if (isVisible())
        place();
}

// Call only with a living m_window, as place() does. mapTo() needs the window to be an ancestor of
// the area, which the window() test ensures.
QRect SnackBarHost::placementArea() const
{
    // A page pushed over the area (a chart) hides it: the strip takes the window.
    if (m_area && m_area->isVisible() && m_area->window() == m_window)
        return QRect(m_area->mapTo(m_window, QPoint(0, 0)), m_area->size()).intersected(m_window->rect());
    return m_window->rect();
}

void SnackBarHost::place()
{
    if (!m_window)
        return;
    const QRect area = placementArea();
    const int margin = 16;
    // An area 1000 wide gives a strip of 640, one 400 wide gives 368, and one below 32 gives 0
    // instead of a negative width.
    const int width = qMax(0, qMin(area.width() - 2 * margin, 640));
    const int height = qMax(48, layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width)
                                                                    : sizeHint().height());
    // QRect::bottom() is one less than the true lower edge, hence the + 1: in an area from 0 to a
    // height of 600, a strip 48 high starts at 536 and ends 16 above the edge.
    setGeometry(area.left() + (area.width() - width) / 2, area.bottom() + 1 - height - margin, width, height);
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (isVisible() && (watched == m_window || watched == m_area)) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SnackBarHost::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    // The shadow starts 2 lower than the strip, and the strip ends 2 short of the widget, so the
    // shadow shows along the bottom.
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, 0), 8, 8);
    p.setBrush(backgroundColor());
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), 8, 8);
}
