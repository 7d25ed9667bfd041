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

    void add(BackRequestHandler *handler) { m_handlers.append(handler); }
    void remove(BackRequestHandler *handler) { m_handlers.removeAll(handler); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isBackRequest(event) || !watched->isWidgetType())
            return false;
        const auto *target = static_cast<QWidget *>(watched);
        BackRequestHandler *innermost = nullptr;
        for (BackRequestHandler *handler : std::as_const(m_handlers)) {
            QWidget *screen = handler->screen();
            if (!screen || !screen->isVisible() || (screen != target && !screen->isAncestorOf(target)))
                continue;
            if (!innermost || innermost->screen()->isAncestorOf(screen))
                innermost = handler;
        }
        if (!innermost)
            return false;
        const bool key = event->type() == QEvent::KeyPress;
        if (key && innermost->requests() == BackRequestHandler::Requests::mouseButton)
            return false;
        innermost->request();
        return true;
    }

private:
    using QObject::QObject;
    static inline QPointer<BackRequestRouter> s_router;
    QList<BackRequestHandler *> m_handlers;
};

} // namespace

bool isBackRequest(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<const QKeyEvent *>(event)->key();
        return key == Qt::Key_Escape || key == Qt::Key_Back;
    }
    case QEvent::MouseButtonPress:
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
