#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class Lifetime;

// "Does the owner still exist?" Taken before a wait, checked after it, by any
// step that may outlive the object it works for. A QObject is watched
// directly; any other owner holds a Lifetime member that ends with it.
class LifetimeGuard {
public:
    explicit LifetimeGuard(const QObject *owner) : m_object(owner), m_watchesObject(true) {}
    inline explicit LifetimeGuard(const Lifetime &lifetime);

    explicit operator bool() const { return m_watchesObject ? !m_object.isNull() : !m_flag.expired(); }

private:
    QPointer<const QObject> m_object;
    std::weak_ptr<const void> m_flag;
    bool m_watchesObject = false;
};

// The lifetime of an owner that is not a QObject: a member that its guards
// watch. Not copied with the owner: a copy is a new owner.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime &) : Lifetime() {}
    Lifetime &operator=(const Lifetime &) { return *this; }

    LifetimeGuard guard() const { return LifetimeGuard(*this); }

private:
    friend class LifetimeGuard;
    std::shared_ptr<const char> m_flag = std::make_shared<const char>('\0');
};

inline LifetimeGuard::LifetimeGuard(const Lifetime &lifetime) : m_flag(lifetime.m_flag) {}
