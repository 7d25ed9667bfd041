#pragma once

#include "utils/debug_print.h"

#include <QString>
#include <QStringList>

// Keeps the debug lines printed while it lives (one capture at a time).
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        m_previous = setDebugPrintFunction(&record);
    }
    ~LogCapture() { setDebugPrintFunction(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &all() const { return lines(); }
    void clear() { lines().clear(); }
    bool contains(const QString &line) const { return lines().contains(line); }
    // Lines that begin with the prefix.
    QStringList startingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines()) {
            if (l.startsWith(prefix))
                out << l;
        }
        return out;
    }

private:
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    static void record(const QString &message, std::optional<int>) { lines() << message; }

    DebugPrintFunction m_previous = nullptr;
};
