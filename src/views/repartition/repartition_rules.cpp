/*
 * Makes the small decisions of the repartition screens as free functions: the texts for firmware
 * files and progress, whether the back arrow works, what follows a failed poll and which recorded
 * logger to use. They keep no changing state, so a result depends on the arguments and the
 * constants alone.
 */
#include "views/repartition/repartition_rules.h"

#include <QRegularExpression>

#include <cmath>

namespace RepartitionRules {

// A non-empty date wins over the file name. For a path such as "a/b.zip" the label is "b.zip";
// without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole name.
QString bleZipLabel(const std::optional<QString> &date, const std::optional<QString> &file, bool beta,
                    const QString &betaTag)
{
    QString label;
    if (date && !date->isEmpty())
        label = *date;
    else if (file)
        label = file->mid(file->lastIndexOf(QLatin1Char('/')) + 1);
    if (beta)
        label += QLatin1Char(' ') + betaTag;
    return label;
}

QString flavorTitle(const QString &dirName, const QString &binName)
{
    // Anchored at the end, with two digits required after the first dot: "fw_3.10.2" yields
    // 3.10.2, while "fw_3.1" does not match and the title stays the bare directory name.
    static const QRegularExpression version(QStringLiteral("(\\d{1,2}\\.\\d\\d(?:\\.\\d)?)$"));
    QString stem = binName;
    if (stem.endsWith(QLatin1String(".bin")))
        stem.chop(4);
    const QRegularExpressionMatch match = version.match(stem);
    if (!match.hasMatch())
        return dirName;
    return dirName + QStringLiteral("  v") + match.captured(1);
}

QString flavorDescriptionLine(const QString &descEn, const QString &descEs, const QString &language)
{
    const bool spanish = language == QLatin1String("es");
    const QString &preferred = spanish ? descEs : descEn;
    const QString &other = spanish ? descEn : descEs;
    const QString text = preferred.isEmpty() ? other : preferred;
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    QString line = lineEnd < 0 ? text : text.left(lineEnd);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

bool backArrowEnabled(RepartitionPhase phase)
{
    return phase == RepartitionPhase::uploading || phase == RepartitionPhase::selectingFw ||
           phase == RepartitionPhase::error;
}

PollFailureStep onPollFailure(int pollCount, bool recoveryLoggerRecorded, bool scanning)
{
    PollFailureStep step;
    if (pollCount >= kBleFallbackFromPoll && recoveryLoggerRecorded) {
        step.switchToBle = true;
        return step;
    }
    // A multiple of kScanRestartEvery restarts the scan, unless one is still running.
    step.restartScan = pollCount % kScanRestartEvery == 0 && !scanning;
    step.showHint = pollCount >= kHintFromPoll;
    return step;
}

QString percentText(double progress)
{
    return QString::number(std::lround(progress * 100.0)) + QLatin1Char('%');
}

std::optional<int> loggedPercent(double progress)
{
    // The cast cuts the fraction off, where percentText rounds: 0.305 gives 30 and is returned,
    // 0.317 gives 31 and is not.
    const int percent = static_cast<int>(progress * 100.0);
    if (percent % 10 != 0)
        return std::nullopt;
    return percent;
}

// A single recorded logger is taken whatever its name. Otherwise exactly one must match the
// trimmed known name by name or label; an empty list, no match or several matches all end in
// kSeveralRecoveryLoggers.
std::variant<AvBleDevice, QString> chooseRecoveryLogger(const QList<AvBleDevice> &recorded,
                                                        const std::optional<QString> &knownName)
{
    if (recorded.size() == 1)
        return recorded.first();
    const QString name = knownName ? knownName->trimmed() : QString();
    QList<AvBleDevice> matching;
    if (!name.isEmpty()) {
        for (const AvBleDevice &device : recorded) {
            if (device.name == name || device.label.trimmed() == name)
                matching.append(device);
        }
    }
    if (matching.size() == 1)
        return matching.first();
    return kSeveralRecoveryLoggers;
}

} // namespace RepartitionRules
