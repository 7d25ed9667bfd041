#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

// Process-wide capture of the log lines that concern the link to the logger,
// kept in memory (at most 2000) for the diagnostic report. Qt may log from any
// thread, so every access takes the mutex.
class DebugLog {
public:
    static constexpr int kMaxLines = 2000;
    // Asks where to save: (suggested file name, starting folder) -> chosen path or none.
    using SavePathPicker = std::function<std::optional<QString>(const QString &suggestedName, const QString &startFolder)>;
    // The same question answered later (a save dialog that does not block the event loop).
    using AsyncSavePathPicker = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName, QString startFolder)>;

    static DebugLog &instance();

    // Wraps debugPrint and Qt's message handler once; a second call does nothing.
    void installGlobalCapture();

    bool isEmpty() const;
    int lineCount() const;
    QStringList lines() const;

    QString buildReport() const;
    // Writes the report where the picker says; none when the user cancelled.
    std::optional<QString> shareOrSave(const SavePathPicker &pickPath) const;
    QCoro::Task<std::optional<QString>> shareOrSave(AsyncSavePathPicker pickPath) const;

    static const QStringList &keywords();
    static bool matchesKeyword(const QString &text);
    // Values of keys that contain "pass" are replaced, so secrets never enter the capture.
    static QString redactSecrets(const QString &text);
    static QString reportFileName(const QDateTime &localTime);

    // Captures the text when it contains a keyword.
    void offer(const QString &text);

    // Tests: the time source and a fresh, uninstalled state.
    void setNowFunction(std::function<QDateTime()> now);
    void resetForTests();

private:
    DebugLog();
    void addLocked(const QString &text);
    QDateTime now() const;
    static void writeReport(const QString &path, const QString &report);

    mutable QMutex m_mutex;
    std::deque<QString> m_lines;
    bool m_installed = false;
    std::optional<QDateTime> m_lastLineAt;
    std::function<QDateTime()> m_now;
};
