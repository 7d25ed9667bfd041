/*
 * Draws a dialog as a child widget covering its host window, and offers coroutines that wait for a
 * dialog's result. open() sizes the layer to the host, shows it and places the focus; an action
 * button, Escape or a click on the dimmed layer then ends in done() or reject(), whose finished
 * signal completes openDialog. An event filter on the host keeps the layer at the window's size.
 * An AppDialog deletes itself on closing, so pointers to it must not be used after the wait.
 */
#include "widgets/dialogs.h"

#include "widgets/app_theme.h"
#include "widgets/back_request.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "utils/async/completer.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>


// With a null anyWidget there is no host: the dialog stays a top-level window, no filter is
// installed and fitToWindow does nothing.
AppDialog::AppDialog(QWidget *anyWidget, const QString &title)
    : QDialog(anyWidget ? anyWidget->window() : nullptr), m_host(anyWidget ? anyWidget->window() : nullptr),
      m_focusBack(anyWidget)
{
    // QDialog makes itself a window whatever flags it is given; this one lives inside its host.
    if (m_host)
        setWindowFlags(Qt::Widget);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);

    m_card = new RoundedPanel(this);
    m_card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Given as a function, the look reads the surface colour when it is asked for instead of
    // fixing the theme of this moment.
    m_card->setLook([] { return PanelLook{AppTheme::colors().surface, {}, 1.0, 20, 0}; });
    m_card->setObjectName(QStringLiteral("dialogCard"));
    m_card->setMaximumWidth(560);
    m_card->setMinimumWidth(280);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 70));
    m_card->setGraphicsEffect(shadow);

    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(24, 24, 24, 16);
    cardLayout->setSpacing(16);
    auto *titleRow = new QHBoxLayout;
    m_titleRow = titleRow;
    titleRow->setSpacing(12);
    m_titleIcon = new QLabel(m_card);
    m_titleIcon->setFixedSize(28, 28);
    m_titleIcon->setTextFormat(Qt::PlainText);
    m_titleIcon->hide();
    titleRow->addWidget(m_titleIcon, 0, Qt::AlignVCenter);
    m_title = new PlainLabel(title, m_card);
    m_title->setFont(AppTheme::font(22, QFont::DemiBold));
    m_title->setWordWrap(true);
    m_title->setVisible(!title.isEmpty());
    titleRow->addWidget(m_title, 1);
    cardLayout->addLayout(titleRow);
    m_content = new QVBoxLayout;
    m_content->setSpacing(10);
    cardLayout->addLayout(m_content);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    m_actions->addStretch(1);
    cardLayout->addSpacing(4);
    cardLayout->addLayout(m_actions);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The large stretch gives the card nearly all the width until it reaches its maximum. In a
    // host 1000 wide, 952 remain inside the margins; the card stops at 560 and each side gets
    // about 196.
    row->addWidget(m_card, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    if (m_host)
        m_host->installEventFilter(this);
    // The mouse's back button is the same request as Escape, refused where it is.
    BackRequestHandler::mouseBackAsEscape(this);
    // An explicit hide keeps this child from appearing by itself when the host window is shown.
    hide();
}

void AppDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

void AppDialog::setTitleIcon(const QString &iconName, const QColor &color)
{
    m_titleIcon->setPixmap(Icons::pixmap(iconName, color, 28, devicePixelRatioF()));
    m_titleIcon->setVisible(!iconName.isEmpty());
}

void AppDialog::setTitleKind(MessageKind kind)
{
    m_titleKind = kind;
    QColor color;
    // The green is the same in every theme, while the red is read at this call, so a title
    // coloured before a theme change keeps the earlier red.
    if (kind == MessageKind::success)
        color = QColor::fromRgba(0xFF01793F);
    else if (kind == MessageKind::failure)
        color = AppTheme::colors().error;
    // Starting from the label's palette changes only the text colour. For neutral, a default
    // palette drops the override, and the label inherits its colours again.
    QPalette pal = m_title->palette();
    if (color.isValid())
        pal.setColor(QPalette::WindowText, color);
    else
        pal = QPalette();
    m_title->setPalette(pal);
}

void AppDialog::setMaximumCardWidth(int width)
{
    m_card->setMaximumWidth(width);
}

void AppDialog::addTitleWidget(QWidget *widget)
{
    widget->setParent(m_card);
    m_titleRow->addWidget(widget, 0, Qt::AlignVCenter);
}

PlainLabel *AppDialog::addText(const QString &text)
{
    auto *label = new PlainLabel(text, m_card);
    label->setWordWrap(true);
    label->setFont(AppTheme::font(14));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_content->addWidget(label);
    return label;
}

AppButton *AppDialog::addAction(const QString &text, int result, AppButton::Variant variant)
{
    AppButton *button = addButton(text, variant);
    connect(button, &AppButton::clicked, this, [this, result] { done(result); });
    return button;
}

AppButton *AppDialog::addButton(const QString &text, AppButton::Variant variant)
{
    auto *button = new AppButton(text, variant, m_card);
    addButton(button);
    return button;
}

void AppDialog::addButton(AppButton *button)
{
    button->setParent(m_card);
    m_actions->addWidget(button);
    // A default that comes while the dialog is open (an outcome's OK) takes
    // the focus the dialog holds, once the layout has shown it.
    if (isVisible() && window()->focusWidget() == this) {
        // The button may be deleted or the focus may move before the timer fires, so everything is
        // checked again then. With this as context, the timer does nothing once the dialog is
        // gone.
        const QPointer<AppButton> added = button;
        QTimer::singleShot(0, this, [this, added] {
            if (added && added == defaultButton() && window()->focusWidget() == this)
                focusDefaultButton();
        });
    }
}

AppButton *AppDialog::defaultButton() const
{
    // The actions layout starts with a stretch, whose widget() is null; the cast skips it.
    QList<AppButton *> buttons;
    for (int i = 0; i < m_actions->count(); ++i)
        if (auto *button = qobject_cast<AppButton *>(m_actions->itemAt(i)->widget()))
            buttons << button;
    // The first filled button wins: Cancel as text and Delete as filled gives Delete. Two text
    // buttons give null, a single one gives itself. Hidden and disabled buttons count too, so
    // callers check for these.
    for (AppButton *button : std::as_const(buttons))
        if (button->variant() == AppButton::Variant::filled)
            return button;
    return buttons.size() == 1 ? buttons.first() : nullptr;
}

void AppDialog::focusDefaultButton()
{
    AppButton *button = defaultButton();
    // When no button can take the focus, the dialog itself does, so that Escape and Return still
    // reach keyPressEvent.
    if (button && button->isEnabled() && button->isVisibleTo(this))
        button->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

void AppDialog::open()
{
    // A dialog inside the window: QDialog's own modality does not apply, the
    // dimmed layer takes every click instead.
    fitToWindow();
    show();
    raise();
    // Comes last, because focus given to a widget that is not yet shown does not take effect at
    // once.
    focusDefaultButton();
}

void AppDialog::setVisible(bool visible)
{
    // show() and hide() both end in this virtual, so m_focusBack gets the base call as a function
    // and can act around the change.
    m_focusBack.setVisible(this, visible, [this](bool shown) { QDialog::setVisible(shown); });
}

void AppDialog::fitToWindow()
{
    // The geometry of a child is relative to its parent, so the host's own rect covers it
    // completely.
    if (m_host)
        setGeometry(m_host->rect());
}

bool AppDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        fitToWindow();
    // The event is only observed; the host still handles its resize.
    return QDialog::eventFilter(watched, event);
}

void AppDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::colors().scrim);
}

void AppDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint()) && m_barrierDismissible) {
        reject();
        return;
    }
    // A press on the card or on a barrier that does not dismiss ends here; left unaccepted, it
    // would travel on to the host below.
    event->accept();
}

void AppDialog::showEvent(QShowEvent *event)
{
    fitToWindow();
    QDialog::showEvent(event);
}

void AppDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Return or Enter presses the default button: from a text field that left
    // it over (a field that closed the dialog itself leaves it hidden), from
    // the dialog or any other control. A focused button other than the
    // default keeps the key to itself: Return on Cancel confirms nothing.
    const bool confirmKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    AppButton *defaultAction = confirmKey && isVisible() ? defaultButton() : nullptr;
    QWidget *focus = window()->focusWidget();
    const bool inDialog = focus && (focus == this || isAncestorOf(focus));
    if (defaultAction && inDialog) {
        const auto *button = qobject_cast<QAbstractButton *>(focus);
        // A checkable button does not count as another button, so Return on a check box presses
        // the default. If the default is the focused button, it is pressed as well.
        const bool otherButton = button && button != defaultAction && !button->isCheckable();
        if (m_returnPressesDefault && !otherButton) {
            // A disabled default is not clicked, yet the key is still accepted, so Return does
            // nothing further.
            if (defaultAction->isEnabled() && defaultAction->isVisible())
                defaultAction->click();
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

bool AppDialog::focusNextPrevChild(bool next)
{
    QList<QWidget *> chain;
    // Collects what Tab may reach now: hidden, disabled and click-only widgets are left out. It is
    // gathered anew on each Tab, so controls added while the dialog is open take part.
    for (QWidget *w : m_card->findChildren<QWidget *>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled())
            chain << w;
    }
    // True tells Qt the key is dealt with; the focus then stays where it is instead of moving to
    // the page.
    if (chain.isEmpty())
        return true;
    // Follow the window's focus order, restricted to the dialog's controls.
    QList<QWidget *> ordered;
    QWidget *start = chain.first();
    QWidget *w = start;
    // The focus chain is a ring through the whole window, so the walk ends when it is back at the
    // start. This keeps an order set with setTabOrder, which findChildren does not know.
    do {
        if (chain.contains(w))
            ordered << w;
        w = w->nextInFocusChain();
    } while (w && w != start);
    // The index is -1 when the focus is on none of these controls, such as the dialog itself. The
    // start values then make Tab go to the first and Backtab to the last.
    qsizetype at = ordered.indexOf(focusWidget());
    if (at < 0)
        at = next ? -1 : 0;
    const qsizetype n = ordered.size();
    // Adding n before the second modulo keeps the index from being negative. With three controls,
    // Tab from 2 gives 3 % 3 = 0, and Backtab from 0 gives (-1 + 3) % 3 = 2.
    ordered[((at + (next ? 1 : -1)) % n + n) % n]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QCoro::Task<int> openDialog(QDialog *dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    Completer<int> result;
    // Both signals are connected before open(), so a dialog that closes at once is not missed. A
    // dialog that deletes itself on closing sends destroyed after finished, so complete can be
    // called twice, the first time with the real result.
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int r) mutable { result.complete(r); });
    QObject::connect(dialog, &QObject::destroyed, [result]() mutable { result.complete(QDialog::Rejected); });
    dialog->open();
    co_return co_await result;
}

int closeOpenDialogs(QWidget *anyWidget)
{
    // Rejecting one dialog can delete others in the list; the guarded pointers then read as null.
    QList<QPointer<QDialog>> open;
    if (QWidget *window = anyWidget ? anyWidget->window() : nullptr) {
        for (QDialog *d : window->findChildren<QDialog *>())
            if (d->isVisible())
                open << d;
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // A top-level dialog can also be a child object of the window and was then found already;
        // it must not be listed twice.
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && !open.contains(d))
            open << d;
    }
    int closed = 0;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        // Checked again because an earlier rejection may have closed this one too. Only dialogs
        // rejected here are counted.
        if (*it && (*it)->isVisible()) {
            (*it)->reject();
            ++closed;
        }
    }
    return closed;
}

QCoro::Task<std::optional<QString>> chosenFile(QFileDialog *dialog)
{
    // The name is kept outside the dialog, which may be deleted by the time the wait ends. It
    // stays empty when no usable name was reported, so even an accepted dialog can yield none.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString &file) {
        if (!file.isEmpty())
            *chosen = file;
    });
    const int result = co_await openDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    const std::optional<QString> file = *chosen;
    co_return file;
}
