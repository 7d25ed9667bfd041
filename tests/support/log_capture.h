#pragma once

#include "utils/debug_print.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// Records every line that reaches debugPrint or Qt's message handler while it
// lives (one at a time), and passes them on as before.
class LogCapture {
public:
    LogCapture()
    {
        s_current = this;
        m_previousPrint = setDebugPrintFunction(&print);
        m_previousHandler = qInstallMessageHandler(&handle);
    }
    ~LogCapture()
    {
        setDebugPrintFunction(m_previousPrint);
        qInstallMessageHandler(m_previousHandler);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The capture alive now, if any.
    static LogCapture *current() { return s_current; }

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines holding the text anywhere.
    QStringList linesWith(const QString &text) const { return lines().filter(text); }
    QStringList all() const { return lines(); }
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
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void print(const QString &message, std::optional<int> wrapWidth)
    {
        if (LogCapture *self = s_current) {
            self->add(message);
            if (self->m_previousPrint)
                self->m_previousPrint(message, wrapWidth);
        }
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *self = s_current) {
            self->add(message);
            if (self->m_previousHandler)
                self->m_previousHandler(type, context, message);
        }
    }
    void add(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines << line;
    }

    static inline LogCapture *s_current = nullptr;
    DebugPrintFunction m_previousPrint = nullptr;
    QtMessageHandler m_previousHandler = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// The lines of the capture alive now (none without one).
inline QStringList capturedLines()
{
    return LogCapture::current() ? LogCapture::current()->lines() : QStringList();
}
