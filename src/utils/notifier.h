#pragma once

#include <QObject>

// Base of the app-wide services: every change of their state ends with changed().
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyListeners() { emit changed(); }

signals:
    void changed();
};
