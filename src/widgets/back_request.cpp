/*
 * Watches the whole application for Escape, the Back key and the mouse's back button, and turns
 * each into a call on a single handler. Handlers enter the router's list when made and leave it
 * when destroyed. For each request the router looks first at an open popup, then for the innermost
 * visible screen around the target widget. That screen's handler then checks the navigation lock
 * and its own condition before it runs its way back.
 */
#include "widgets/back_request.h"

#include "widgets/navigation_lock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QWidget>

namespace {

// One filter on the application for every handler, so that the innermost
// screen answers whatever order the handlers were made in.
class BackRequestRouter : public QObject {
public:
    // The application object must exist by now: it owns the router, and when it goes the QPointer
    // turns null.
    static BackRequestRouter &instance()
    {
        if (!s_router) {
            s_router = new BackRequestRouter(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(s_router);
        }
        return *s_router;
    }
    // None once the application is gone.
    static BackRequestRouter *existing() { return s_router; }

    // The list holds bare pointers, so each handler has to take itself out before it is gone.
    void add(BackRequestHandler *handler) { m_handlers.append(handler); }
    void remove(BackRequestHandler *handler) { m_handlers.removeAll(handler); }

    bool answersFor(const QWidget *widget) const
    {
        for (BackRequestHandler *handler : m_handlers)
            if (handler->screen() == widget && handler->requests() == BackRequestHandler::Requests::all)
                return true;
        return false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool backRelease = event->type() == QEvent::MouseButtonRelease
                                 && static_cast<const QMouseEvent *>(event)->button() == Qt::BackButton;
        // The input also passes through the QWindow, which is no widget; the filter waits for the
        // widget, since the search for a screen starts from it.
        if ((!backRelease && !isBackRequest(event)) || !watched->isWidgetType())
            return false;
        auto *target = static_cast<QWidget *>(watched);
        QWidget *popup = QApplication::activePopupWidget();
        if (popup && (popup == target || popup->isAncestorOf(target))) {
            // The press closed it; an open list would take the release as a choice.
            if (backRelease)
                return true;
            return closePopup(popup, event);
        }
        if (backRelease)
            return false;
        BackRequestHandler *innermost = nullptr;
        for (BackRequestHandler *handler : std::as_const(m_handlers)) {
            QWidget *screen = handler->screen();
            // isAncestorOf() stops at a window's edge, so a screen does not answer for a separate
            // dialog window opened from it.
            if (!screen || !screen->isVisible() || (screen != target && !screen->isAncestorOf(target)))
                continue;
            // All candidates contain the target and so lie on one line of ancestors; the deepest
            // wins in whatever order they come. For two handlers on one screen the earlier stays.
            if (!innermost || innermost->screen()->isAncestorOf(screen))
                innermost = handler;
        }
        if (!innermost)
            return false;
        const bool key = event->type() == QEvent::KeyPress;
        // The key goes on to the widget itself, and no outer screen is tried instead.
        if (key && innermost->requests() == BackRequestHandler::Requests::mouseButton)
            return false;
        // The request is used up even when refused. The way back may delete the screen and its
        // handler, so nothing of the handler is read afterwards.
        innermost->request();
        return true;
    }

    // Does what Escape does on the popup: it closes, and nothing is chosen.
    static bool closePopup(QWidget *popup, QEvent *event)
    {
        // The popup handles a real Escape itself. The one sent below passes this filter again, and
        // without this test it would be sent over and over.
        if (event->type() == QEvent::KeyPress && static_cast<const QKeyEvent *>(event)->key() == Qt::Key_Escape)
            return false;
        QWidget *to = popup->focusWidget() ? popup->focusWidget() : popup;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &escape);
        return true;
    }

private:
    using QObject::QObject;
    static inline QPointer<BackRequestRouter> s_router;
    QList<BackRequestHandler *> m_handlers;
};

} // namespace

void routeBackRequests()
{
    BackRequestRouter::instance();
}

bool isBackRequestScreen(const QWidget *widget)
{
    const BackRequestRouter *router = BackRequestRouter::existing();
    // A handler whose screen is gone returns null, so a null widget must be turned away or it
    // would match.
    return widget && router && router->answersFor(widget);
}

bool isBackRequest(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<const QKeyEvent *>(event)->key();
        return key == Qt::Key_Escape || key == Qt::Key_Back;
    }
    case QEvent::MouseButtonPress:
    // A quick second press arrives as a double click in place of a press.
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent *>(event)->button() == Qt::BackButton;
    default:
        return false;
    }
}

BackRequestHandler::BackRequestHandler(QWidget *screen, std::function<void()> onBack, std::function<bool()> accepts,
                                       Requests requests)
    : QObject(screen), m_screen(screen), m_onBack(std::move(onBack)), m_accepts(std::move(accepts)),
      m_requests(requests)
{
    BackRequestRouter::instance().add(this);
}

BackRequestHandler::~BackRequestHandler()
{
    if (BackRequestRouter *router = BackRequestRouter::existing())
        router->remove(this);
}

BackRequestHandler *BackRequestHandler::forArrow(QWidget *screen, QAbstractButton *arrow)
{
    // The arrow may be deleted before the screen; the request is then refused.
    const QPointer<QAbstractButton> button(arrow);
    return new BackRequestHandler(
        screen,
        [button] {
            if (button)
                button->click();
        },
        [button] { return button && button->isEnabled(); });
}

BackRequestHandler *BackRequestHandler::mouseBackAsEscape(QWidget *widget)
{
    const QPointer<QWidget> target(widget);
    return new BackRequestHandler(
        widget,
        [target] {
            if (!target)
                return;
            // This key press goes through the router too, which lets it pass because the handler
            // takes the mouse button only.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &escape);
        },
        {}, Requests::mouseButton);
}

bool BackRequestHandler::request()
{
    // A dialog's own keys decide for it; a screen's way back is held with the others.
    if (m_requests == Requests::all && m_screen && NavigationLock::of(m_screen)->isLocked())
        return false;
    if (m_accepts && !m_accepts())
        return false;
    if (m_onBack)
        m_onBack();
    return true;
}
