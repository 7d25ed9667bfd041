/*
 * Decides, from plain values alone, what the repartition flow shows and does next: labels, the
 * back arrow, the answer to a failed poll and the logger to connect to. The functions keep no
 * state and do not call one another. The caller therefore holds the poll count, the scan state and
 * the recorded loggers, and passes them in.
 */
#include "flows/repartition/repartition_rules.h"

#include "utils/archive/flavor_folders.h"


#include <cmath>

namespace RepartitionRules {

QString bleZipLabel(const std::optional<QString> &date, const std::optional<QString> &file, bool beta,
                    const QString &betaTag)
{
    QString label;
    // An empty date counts as none. A file without a slash keeps its full name: lastIndexOf gives
    // -1, so mid starts at 0.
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
    QString stem = binName;
    if (stem.endsWith(QLatin1String(".bin")))
        stem.chop(4);
    const std::optional<QString> version = imageVersion(stem);
    return version ? dirName + QStringLiteral("  v") + *version : dirName;
}

QString flavorDescriptionLine(const FirmwareFlavor &flavor, const QString &language)
{
    const QString text = flavorDescription(flavor, language);
    // Without a line break indexOf gives -1, and left(-1) returns the whole text.
    QString line = text.left(text.indexOf(QLatin1Char('\n')));
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

bool backArrowEnabled(RepartitionPhase phase, int pollCount)
{
    if (phase == RepartitionPhase::polling)
        return pollCount > kPollLimit;
    return phase == RepartitionPhase::uploading || phase == RepartitionPhase::selectingFw ||
           phase == RepartitionPhase::done || phase == RepartitionPhase::error;
}

PollFailureStep onPollFailure(int pollCount, bool recoveryLoggerRecorded, bool scanning)
{
    PollFailureStep step;
    // The switch excludes the other two steps. With no logger recorded, poll 28 restarts an idle
    // scan (28 % 14 is 0) and also shows the hint.
    if (pollCount >= kBleFallbackFromPoll && recoveryLoggerRecorded) {
        step.switchToBle = true;
        return step;
    }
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
    const int percent = static_cast<int>(progress * 100.0);
    // Several reports can give the same percent: 0.101 and 0.109 both cut to 10.
    if (percent % 10 != 0)
        return std::nullopt;
    return percent;
}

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
    // A blank name leaves the list of matches empty, so it ends in the error text, as does an
    // empty recorded list.
    if (matching.size() == 1)
        return matching.first();
    return kSeveralRecoveryLoggers;
}

} // namespace RepartitionRules
