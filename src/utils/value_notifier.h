#pragma once

#include <QObject>

// One integer that listeners watch (progress counters, request counters).
// Setting the value it already holds notifies nobody.
class IntValueNotifier : public QObject {
    Q_OBJECT
public:
    explicit IntValueNotifier(qint64 initial = 0, QObject *parent = nullptr) : QObject(parent), m_value(initial) {}

    qint64 value() const { return m_value; }
    void setValue(qint64 value)
    {
        if (value == m_value)
            return;
        m_value = value;
        emit valueChanged(value);
    }

signals:
    void valueChanged(qint64 value);

private:
    qint64 m_value;
};
