/*
 * Keeps the recent log lines that contain a keyword and turns them into a text report that can be
 * saved. installGlobalCapture puts two hooks in front of the existing print function and Qt
 * message handler; both give each message to offer and then pass it on. offer filters and redacts,
 * and addLocked stamps the line and drops the oldest ones. The public methods take the mutex
 * themselves, and as it is not recursive, none of those may be called while it is held. Saving
 * works on a report built beforehand, with no lock held while the user chooses a path.
 */
#include "services/debug_log_service.h"

#include "build_info.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/log_phrases.h"
#include "utils/redact.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>

namespace {

// What was installed before the capture. The hooks forward to these, so that normal output goes
// on; null means there is nothing to forward to.
DebugPrintFunction g_previousPrint = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void capturingPrint(const QString &message, std::optional<int> wrapWidth)
{
    DebugLog::instance().offer(message);
    if (g_previousPrint)
        g_previousPrint(message, wrapWidth);
}

void capturingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    DebugLog::instance().offer(message);
    // The earlier handler gets the redacted text, whether or not the message holds a keyword.
    if (g_previousHandler)
        g_previousHandler(type, context, redactSecrets(message));
}

QString stamp(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString gapText(qint64 ms)
{
    // Leftover seconds are dropped: 8100000 ms is 135 minutes and gives "2h 15m", while 59 minutes
    // stay "59m".
    const qint64 minutes = ms / 60000;
    if (minutes < 60)
        return QStringLiteral("%1m").arg(minutes);
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

QString platformName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macos");
    // Other kernels keep Qt's own name, such as "linux".
    return kernel;
}

} // namespace

DebugLog &DebugLog::instance()
{
    // Built on first use; C++ makes this initialisation safe even when two threads log their first
    // line together.
    static DebugLog log;
    return log;
}

DebugLog::DebugLog() : m_now([] { return QDateTime::currentDateTime(); }) {}

const QStringList &DebugLog::keywords()
{
    static const QStringList list = {
        QStringLiteral("BLE"),           QStringLiteral("WiFi"),
        QStringLiteral("Wi-Fi"),         QStringLiteral("[OTA"),
        QStringLiteral("[Repartition]"), QStringLiteral("[hwstatus]"),
        QStringLiteral("mDNS"),          QStringLiteral("mdns"),
        QStringLiteral("UDP broadcast"), QStringLiteral("resolving host"),
        QStringLiteral("device details"), QStringLiteral("Socket read"),
        QString::fromLatin1(kHttpParserFailedPhrase), QStringLiteral("ApiService"),
        QStringLiteral("name_in_kesto"), QStringLiteral("pilots list"),
        QStringLiteral("flight fetch"),  QStringLiteral("flight records"),
    };
    return list;
}

bool DebugLog::matchesKeyword(const QString &text)
{
    for (const QString &k : keywords()) {
        // Case counts, which is why the list holds both "mDNS" and "mdns".
        if (text.contains(k, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QString DebugLog::redactSecrets(const QString &text)
{
    // The leading :: selects the free function. Without it this method would call itself without
    // end.
    return ::redactSecrets(text);
}

void DebugLog::installGlobalCapture()
{
    {
        QMutexLocker lock(&m_mutex);
        // Test and set happen under one lock, so two threads cannot both install. A second
        // installation would make each hook its own predecessor, and the first message would then
        // recurse without end.
        if (m_installed)
            return;
        m_installed = true;
        m_lines.clear();
        m_lastLineAt.reset();
        addLocked(QStringLiteral("---- app started ----"));
    }
    // The lock is released before the hooks go in: a message logged from here on reaches offer,
    // which takes the same mutex and would otherwise deadlock.
    g_previousPrint = setDebugPrintFunction(&capturingPrint);
    g_previousHandler = qInstallMessageHandler(&capturingHandler);
}

void DebugLog::offer(const QString &text)
{
    // Most filtering is done before the lock, so messages of no interest do not wait for it.
    // Keywords are sought in the original text, and only what is stored gets redacted.
    if (text.isNull() || !matchesKeyword(text))
        return;
    QMutexLocker lock(&m_mutex);
    addLocked(redactSecrets(text));
}

// The caller must hold the mutex. The time source runs under it as well, so it must not log a
// captured message itself.
void DebugLog::addLocked(const QString &text)
{
    const QDateTime now = m_now();
    if (m_lastLineAt) {
        // Milliseconds, not whole seconds: 600.5 s is already more than 600 s.
        const qint64 gap = m_lastLineAt->msecsTo(now);
        // A pause of exactly 600000 ms adds no marker. The marker is a line of its own and counts
        // towards the cap.
        if (gap > 600000)
            m_lines.push_back(stamp(now) + QStringLiteral("  ---- gap of ") + gapText(gap) + QStringLiteral(" ----"));
    }
    m_lastLineAt = now;
    m_lines.push_back(stamp(now) + QStringLiteral("  ") + text);
    // One call can add two lines, a gap marker and the text, so removing a single line would not
    // always be enough.
    while (m_lines.size() > static_cast<size_t>(kMaxLines))
        m_lines.pop_front();
}

bool DebugLog::isEmpty() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines.empty();
}

int DebugLog::lineCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_lines.size());
}

QStringList DebugLog::lines() const
{
    QMutexLocker lock(&m_mutex);
    // A copy made under the lock, which callers can go through while other threads keep logging.
    return QStringList(m_lines.begin(), m_lines.end());
}

QString DebugLog::buildReport() const
{
    // The report works on this snapshot, so the count in its header matches the lines below it
    // even if more arrive meanwhile. lines() has released the mutex by the time the clock is read
    // under a second lock.
    const QStringList captured = lines();
    const QDateTime now = [this] {
        QMutexLocker lock(&m_mutex);
        return m_now();
    }();
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    QString report;
    report += QStringLiteral("Altrova diagnostic log (BLE / Wi-Fi)\n");
    report += QStringLiteral("Generated: ") + now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'\n';
    // The name and version are shown only when both are set.
    if (name.isEmpty() || version.isEmpty())
        report += QStringLiteral("App: (unknown)\n");
    else
        report += QStringLiteral("App: %1 %2+%3\n").arg(name, version, QString::fromUtf8(BuildInfo::kBuildNumber));
    report += QStringLiteral("Platform: ") + platformName() + u' ' + QSysInfo::prettyProductName() + u'\n';
    report += QStringLiteral("Captured lines: %1 (buffer cap %2)\n").arg(captured.size()).arg(kMaxLines);
    report += QString(60, u'-') + u'\n';
    for (const QString &line : captured)
        report += line + u'\n';
    return report;
}

QString DebugLog::reportFileName(const QDateTime &t)
{
    return QStringLiteral("altrova-diag-") + t.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".txt");
}

QDateTime DebugLog::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_now();
}

void DebugLog::writeReport(const QString &path, const QString &report)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If any step
    // fails, the later ones are skipped and an existing file keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(report.toUtf8()) < 0 || !file.commit())
        throw GeneralException(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

namespace {
// The downloads folder, else the documents folder, else the home folder: a
// save dialog given a folder that does not exist opens in the working folder.
QString saveStartFolder()
{
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir(folder).exists())
            return folder;
    }
    return QDir::homePath();
}
} // namespace

std::optional<QString> DebugLog::shareOrSave(const SavePathPicker &pickPath) const
{
    // Built before the question is asked, so lines logged while the dialog is open are not in the
    // saved report.
    const QString report = buildReport();
    const QString folder = saveStartFolder();
    const auto path = pickPath(reportFileName(now()), folder);
    if (!path || path->isEmpty())
        return std::nullopt;
    writeReport(*path, report);
    return path;
}

// Takes the picker by value, so the coroutine keeps its own copy while it is suspended. A failed
// write surfaces as an exception when the task is awaited.
QCoro::Task<std::optional<QString>> DebugLog::shareOrSave(AsyncSavePathPicker pickPath) const
{
    const QString report = buildReport();
    const QString folder = saveStartFolder();
    auto picking = pickPath(reportFileName(now()), folder);
    const std::optional<QString> path = co_await std::move(picking);
    if (!path || path->isEmpty())
        co_return std::nullopt;
    writeReport(*path, report);
    co_return path;
}

void DebugLog::setNowFunction(std::function<QDateTime()> now)
{
    QMutexLocker lock(&m_mutex);
    // An empty function brings back the system clock, so m_now can always be called.
    m_now = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}

void DebugLog::resetForTests()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
    // Forgetting the last time keeps the next line from getting a gap marker that refers to a
    // cleared one.
    m_lastLineAt.reset();
}
