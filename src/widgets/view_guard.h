#pragma once

#include <QPointer>
#include <QWidget>

// The lifetime guard of a screen (LifetimeGuard's kind for a view): what every
// step of a screen checks after a wait before it touches the view: the widget
// still exists and is still shown. Take it before the first wait.
class ViewGuard {
public:
    explicit ViewGuard(QWidget *view) : m_view(view) {}

    explicit operator bool() const { return m_view && m_view->isVisible(); }
    // Alive but possibly hidden, for the few steps that still run after a view
    // was left (a result that must still be delivered).
    bool exists() const { return !m_view.isNull(); }

private:
    QPointer<QWidget> m_view;
};
