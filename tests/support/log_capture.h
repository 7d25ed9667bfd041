#pragma once

#include "utils/debug_print.h"

#include <QString>
#include <QStringList>

#include <optional>

// The lines that reached debugPrint while captured (one list per test executable;
// debugPrint is for the UI thread only, so no lock).
inline QStringList &capturedLog()
{
    static QStringList lines;
    return lines;
}

// A debugPrint function that keeps every line in capturedLog().
inline void captureLog(const QString &line, std::optional<int>)
{
    capturedLog().append(line);
}

// Captures debugPrint from a fresh list while it lives, then puts back the
// print function that was in place.
class LogCapture {
public:
    LogCapture() : m_previous(setDebugPrintFunction(&captureLog)) { capturedLog().clear(); }
    ~LogCapture() { setDebugPrintFunction(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return capturedLog(); }

private:
    DebugPrintFunction m_previous;
};
