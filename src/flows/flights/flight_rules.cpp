#include "flows/flights/flight_rules.h"

#include "utils/flight_times.h"
#include "utils/formatters.h"
#include "utils/locale_patterns.h"

#include <QDateTime>
#include <QLocale>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace FlightRules {

namespace {
const QString kNotAvailable = QStringLiteral("N/A");

// The logger stores the launch height as a signed 32-bit number of decimetres.
constexpr qint64 kLowestHeight = std::numeric_limits<qint32>::min();
constexpr qint64 kHighestHeight = std::numeric_limits<qint32>::max();

std::optional<QString> field(const QMap<QString, QString> &row, const QString &key)
{
    const auto it = row.constFind(key);
    return it == row.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> firstField(const QMap<QString, QString> &row, const QString &key, const QString &fallback)
{
    if (auto value = field(row, key))
        return value;
    return field(row, fallback);
}

qint64 integerOrZero(const std::optional<QString> &text)
{
    return text ? text->trimmed().toLongLong() : 0; // unparsable: 0
}

std::optional<double> counter(const QJsonObject &status, const QString &key)
{
    const QJsonValue value = status.value(key);
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt; // absent, or not a number: no percentage
}
} // namespace

// --- the flights list

QList<bool> calculatePajamaStriping(const QList<FlightListRow> &rows)
{
    QList<bool> flags;
    flags.reserve(rows.size());
    bool shade = false;
    for (const FlightListRow &row : rows) {
        if (!isClassFive(row)) {
            flags.append(false);
            continue;
        }
        flags.append(shade);
        // The task's launch 1 (its oldest, newest first) closes its band.
        if (integerOrZero(field(row, QStringLiteral("task_num"))) <= 1)
            shade = !shade;
    }
    return flags;
}

bool isClassFive(const FlightListRow &row)
{
    bool ok = false;
    const qint64 firmware = firstField(row, QStringLiteral("Firm_ver"), QStringLiteral("fw_ver"))
                                .value_or(QString())
                                .trimmed()
                                .toLongLong(&ok);
    return ok && firmware / 1000 == 5;
}

QString formatDuration(const std::optional<QString> &mins, const std::optional<QString> &secs)
{
    const qint64 m = integerOrZero(mins.value_or(QStringLiteral("0")));
    const qint64 s = integerOrZero(secs.value_or(QStringLiteral("0")));
    if (m == 255 || s == 255)
        return QStringLiteral("--:--");
    return QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

QString formatHeight(const std::optional<QString> &decimetres)
{
    const QString none = QStringLiteral("--- m");
    if (!decimetres || *decimetres == QStringLiteral("-1") || *decimetres == QStringLiteral("255"))
        return none;
    const QString text = decimetres->trimmed();
    bool ok = false;
    qint64 value = text.toLongLong(&ok);
    if (!ok) {
        // An integer too long for 64 bits is out of range; any other text counts as 0.
        static const QRegularExpression integerText(QStringLiteral("^[+-]?[0-9]+$"));
        if (integerText.match(text).hasMatch())
            return none;
        value = 0;
    }
    if (value == -1 || value < kLowestHeight || value > kHighestHeight)
        return none;
    const qint64 magnitude = value < 0 ? -value : value;
    return QStringLiteral("%1%2.%3 m").arg(value < 0 ? QStringLiteral("-") : QString()).arg(magnitude / 10).arg(magnitude % 10);
}

std::optional<QString> formatDateYMD(const std::optional<QString> &seconds)
{
    if (!seconds || *seconds == QStringLiteral("-1"))
        return std::nullopt;
    const auto instant = FlightTimes::takeoffInstant(seconds);
    if (!instant)
        return std::nullopt;
    return instant->toString(QStringLiteral("yy/MM/dd HH:mm:ss"));
}

std::optional<qint64> motorSeconds(const FlightListRow &row)
{
    const auto millis = FlightTimes::motorRunMillis(field(row, QStringLiteral("take_off_millis")),
                                                    field(row, QStringLiteral("throttle_shut_millis")));
    if (!millis)
        return std::nullopt;
    const qint64 seconds = FlightTimes::ceilSeconds(*millis);
    return seconds > 0 ? std::optional<qint64>(seconds) : std::nullopt;
}

QString subtitle(const FlightListRow &row)
{
    QStringList parts;
    const QString firmware =
        Formatters::getFwString(firstField(row, QStringLiteral("Firm_ver"), QStringLiteral("fw_ver")).value_or(QString()));
    if (!firmware.isEmpty())
        parts << firmware;
    if (auto date = formatDateYMD(firstField(row, QStringLiteral("takeoff_localsecs"), QStringLiteral("take_off_localsecs"))))
        parts << *date;
    if (isClassFive(row)) {
        parts << QStringLiteral("Task Seq # ") + field(row, QStringLiteral("comp_num")).value_or(QStringLiteral("0"));
        parts << QStringLiteral("Launch# ") + field(row, QStringLiteral("task_num")).value_or(QStringLiteral("0"));
    }
    return parts.join(QStringLiteral(" - "));
}

// --- the flight tab

bool hasFlights(const std::optional<LastFlight> &lastFlight)
{
    if (!lastFlight)
        return false;
    const auto number = FlightTimes::integer(field(*lastFlight, QStringLiteral("FLTnum")));
    return number && *number > 0;
}

QString flightTimeText(const LastFlight &flight)
{
    const auto part = [&flight](const QString &key) {
        return field(flight, key).value_or(QStringLiteral("00")).rightJustified(2, u'0');
    };
    return part(QStringLiteral("flight_mins")) + u':' + part(QStringLiteral("flight_secs"));
}

QString motorTimeText(const LastFlight &flight)
{
    const auto millis = FlightTimes::motorRunMillis(field(flight, QStringLiteral("take_off_millis")),
                                                    field(flight, QStringLiteral("throttle_shut_millis")));
    if (!millis)
        return QStringLiteral("-");
    return QString::number(FlightTimes::ceilSeconds(*millis)) + QStringLiteral(" s");
}

QString heightText(const LastFlight &flight)
{
    const auto height = field(flight, QStringLiteral("F5J_height"));
    if (!height || *height == QStringLiteral("-"))
        return QStringLiteral("-");
    return *height + QStringLiteral(" m");
}

std::pair<QString, QString> launchTime(const std::optional<QString> &takeoffSecs, const QString &language,
                                                   const QString &noDate)
{
    const auto instant = FlightTimes::takeoffInstant(takeoffSecs);
    if (!instant)
        return {noDate, QStringLiteral("-")};
    const QDateTime local = instant->toLocalTime();
    const QLocale locale(language);
    return {locale.toString(local, LocalePatterns::dateFormat(locale)),
            locale.toString(local, LocalePatterns::timeFormat(locale))};
}

bool clockIsGood(const std::optional<QString> &rtcStatus)
{
    return rtcStatus && rtcStatus->trimmed() == QStringLiteral("RTC OK");
}

QString clockText(const std::optional<QString> &rtcStatus, const QString &okText)
{
    if (clockIsGood(rtcStatus))
        return okText;
    if (!rtcStatus)
        return kNotAvailable;
    QString cleaned = rtcStatus->trimmed();
    cleaned.remove(QStringLiteral("<br>")).remove(u'.');
    if (cleaned.contains(QStringLiteral("NO AVSync Found")))
        cleaned = QStringLiteral("NO AVSync");
    return cleaned.isEmpty() ? kNotAvailable : cleaned;
}

std::optional<double> usagePercent(const std::optional<QJsonObject> &status, const QString &usedKey,
                                               const QString &maxKey)
{
    if (!status)
        return std::nullopt;
    const auto used = counter(*status, usedKey);
    const auto max = counter(*status, maxKey);
    if (!used || !max || *max <= 0)
        return std::nullopt;
    const double percent = *used / *max * 100.0;
    return std::isfinite(percent) ? std::optional<double>(percent) : std::nullopt;
}

QString flashPercentage(const std::optional<QJsonObject> &status)
{
    const auto percent =
        usagePercent(status, QStringLiteral("numberOfRecordsUsed"), QStringLiteral("maxRecordsAllowed"));
    // A share past 64 bits is no logger's count.
    if (!percent || std::fabs(*percent) >= 0x1p63)
        return kNotAvailable;
    return QString::number(qint64(std::round(*percent))) + u'%';
}

int gaugeSize(int windowWidth, int gaugeCount)
{
    const int w = int(std::clamp<qint64>(qint64(windowWidth) - 128, 140, 320));
    if (gaugeCount >= 2)
        return std::clamp((w - 24) / 2, 70, 130);
    return std::clamp(w, 70, 150);
}

QStringList plotFlightIds(qint64 newest)
{
    QStringList ids;
    if (newest < 1)
        return ids;
    const qint64 last = std::max<qint64>(1, newest - kMaxPlotIds + 1);
    ids.reserve(int(newest - last + 1));
    for (qint64 n = newest; n >= last; --n)
        ids << QString::number(n);
    return ids;
}

} // namespace FlightRules
