/*
 * Counts the running jobs of a window and passes the state on. NavigationHold::set looks up the
 * lock through its owner and adds or removes one hold, the lock signals only when its count leaves
 * or reaches zero, and NavigationLockFollower hands that to its callback.
 */
#include "widgets/navigation_lock.h"

#include <QEvent>
#include <QWidget>

NavigationLock *NavigationLock::of(QWidget *widget)
{
    QWidget *top = widget;
    while (top->parentWidget())
        top = top->parentWidget();
    if (auto *lock = top->findChild<NavigationLock *>(QString(), Qt::FindDirectChildrenOnly))
        return lock;
    // As a direct child of the topmost widget the lock is found by the next search and dies with
    // the window.
    return new NavigationLock(top);
}

void NavigationLock::add()
{
    if (++m_holds == 1)
        emit lockedChanged(true);
}

void NavigationLock::remove()
{
    if (m_holds > 0 && --m_holds == 0)
        emit lockedChanged(false);
}

void NavigationHold::set(bool held)
{
    // One NavigationHold counts at most once, however often it is set.
    if (held == m_held)
        return;
    m_held = held;
    if (held) {
        m_lock = NavigationLock::of(m_owner);
        m_lock->add();
    } else {
        // The window (and its lock) may be gone before the owner.
        if (m_lock)
            m_lock->remove();
        m_lock = nullptr;
    }
}

NavigationLockFollower::NavigationLockFollower(QWidget *widget, std::function<void(bool)> apply)
    : QObject(widget), m_widget(widget), m_apply(std::move(apply))
{
    // Found when shown: before, the widget is not in its window yet.
    widget->installEventFilter(this);
}

bool NavigationLockFollower::isLocked() const
{
    return NavigationLock::of(m_widget)->isLocked();
}

bool NavigationLockFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget && event->type() == QEvent::Show)
        follow();
    return QObject::eventFilter(watched, event);
}

void NavigationLockFollower::follow()
{
    NavigationLock *lock = NavigationLock::of(m_widget);
    if (lock != m_lock) {
        // Without this, a widget moved to another window would still follow its former lock.
        disconnect(m_connection);
        m_lock = lock;
        m_connection = connect(lock, &NavigationLock::lockedChanged, this, [this](bool locked) { m_apply(locked); });
    }
    m_apply(lock->isLocked());
}
