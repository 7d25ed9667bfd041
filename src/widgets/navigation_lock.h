#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// While a screen's job runs (an upload, the logger's reboot, a board's flash,
// a save on its way), the screen holds the navigation lock of its window, from
// the job's start until its outcome is shown. Every way out follows the lock
// alike: the main rail and bar, the maintenance tabs, the back requests
// (Escape, the Back key, the mouse's back button) and the screen's own arrow
// are held while a hold is left, and free once none is.
class NavigationLock : public QObject {
    Q_OBJECT
public:
    // The lock of the window that holds the widget: one for every widget
    // under the same topmost parent (dialogs included), made at first use.
    static NavigationLock *of(QWidget *widget);

    bool isLocked() const { return m_holds > 0; }

signals:
    void lockedChanged(bool locked);

private:
    friend class NavigationHold;
    using QObject::QObject;
    void add();
    void remove();

    int m_holds = 0;
};

// One widget's hold on the lock of its window; released when set off or
// destroyed with its widget.
class NavigationHold {
public:
    explicit NavigationHold(QWidget *owner) : m_owner(owner) {}
    ~NavigationHold() { set(false); }
    NavigationHold(const NavigationHold &) = delete;
    NavigationHold &operator=(const NavigationHold &) = delete;

    void set(bool held);
    bool isHeld() const { return m_held; }

private:
    QWidget *m_owner;
    bool m_held = false;
    QPointer<NavigationLock> m_lock;
};

// Follows the lock of a widget's window for a navigation: runs apply with the
// lock's state each time the widget is shown (finding its window again: a
// widget is made before it is put into one) and at every change.
class NavigationLockFollower : public QObject {
    Q_OBJECT
public:
    NavigationLockFollower(QWidget *widget, std::function<void(bool locked)> apply);

    // Asked of the widget's window now.
    bool isLocked() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();

    QWidget *m_widget;
    std::function<void(bool)> m_apply;
    QPointer<NavigationLock> m_lock;
    QMetaObject::Connection m_connection;
};
