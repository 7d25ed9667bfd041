/*
 * Turns the raw text and JSON values a logger reports into the strings, flags and sizes that the
 * flight list and the flight tab show. A field is looked up by key, read through LoggerFields or
 * FlightTimes, and then formatted or replaced by a placeholder when it is absent or unusable. The
 * functions keep no state between calls, so they can be called in any order. Placeholders differ
 * from function to function ("--:--", "--- m", "-", "N/A", or an empty optional), and so does the
 * treatment of text that is no number, so two similar formatters cannot simply be swapped.
 */
#include "flows/flights/flight_rules.h"

#include "services/device/device_status_rules.h"
#include "utils/flight_times.h"
#include "utils/formatters.h"
#include "utils/logger_fields.h"
#include "utils/locale_patterns.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace FlightRules {

namespace {
const QString kNotAvailable = QStringLiteral("N/A");

// None means the key is absent; a key present with an empty text gives that empty text.
std::optional<QString> field(const QMap<QString, QString> &row, const QString &key)
{
    const auto it = row.constFind(key);
    return it == row.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// The fallback key is tried only when the first is absent. A first key that holds an empty or
// unusable text still wins.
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

// Takes a count sent either as a JSON number or as text. A number must be whole and inside
// kCounter's bounds, so 12.5 gives none instead of being rounded.
std::optional<double> counter(const QJsonObject &status, const QString &key)
{
    const QJsonValue value = status.value(key);
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d == std::trunc(d) && d >= double(LoggerFields::kCounter.low) && d <= double(LoggerFields::kCounter.high))
            return d;
        return std::nullopt;
    }
    if (value.isString()) {
        if (const auto n = LoggerFields::value(value.toString(), LoggerFields::kCounter))
            return double(*n);
    }
    return std::nullopt; // absent, or no count of the logger's: no percentage
}

// A task or launch number as shown: the logger's byte, "0" when missing or past it.
QString taskByteText(const FlightListRow &row, const QString &key)
{
    // Three outcomes: a valid byte is printed from its parsed value, a missing or out-of-range one
    // becomes "0", and any other text is shown unchanged.
    const auto text = field(row, key);
    const LoggerFields::Reading reading = LoggerFields::read(text, LoggerFields::kTaskByte);
    if (reading.isValue())
        return QString::number(reading.value);
    if (!text || reading.isOutOfRange())
        return QStringLiteral("0");
    return *text;
}
} // namespace

// --- the flights list

QList<bool> calculatePajamaStriping(const QList<FlightListRow> &rows)
{
    // Class five rows with task_num 3, 2, 1, 2, 1 give false, false, false, true, true: the row
    // holding 1 still has its band's shade, and the flip applies from the next class five row.
    // Other rows are never shaded and leave the running shade alone. A missing or unparsable
    // task_num counts as 0, so it closes a band too.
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

// The integer division accepts 5000 to 5999. A dotted version such as "5.1.2" does not parse as a
// whole number and gives false, as does a missing field.
bool isClassFive(const FlightListRow &row)
{
    bool ok = false;
    const qint64 firmware = firstField(row, QStringLiteral("Firm_ver"), QStringLiteral("fw_ver"))
                                .value_or(QString())
                                .trimmed()
                                .toLongLong(&ok);
    return ok && firmware / 1000 == 5;
}

// A missing part is passed on as JSON null, so the text and JSON forms share the rules of
// formatMapDuration.
QString formatDuration(const std::optional<QString> &mins, const std::optional<QString> &secs)
{
    const auto json = [](const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(); };
    return formatMapDuration(json(mins), json(secs));
}

// One part that is no time blanks the whole text: 5 and 7 give "05:07", null and 42 give "00:42",
// but 255 beside any seconds gives "--:--".
QString formatMapDuration(const QJsonValue &mins, const QJsonValue &secs)
{
    // Missing or no number counts as 0; 255 ("not available") and anything past a byte is no time.
    const auto part = [](const QJsonValue &value) -> std::optional<qint64> {
        const LoggerFields::Reading reading = LoggerFields::read(value, LoggerFields::kDurationPart);
        if (reading.isValue())
            return reading.value;
        if (reading.isOutOfRange())
            return std::nullopt;
        return 0;
    };
    const auto m = part(mins);
    const auto s = part(secs);
    if (!m || !s)
        return QStringLiteral("--:--");
    return QStringLiteral("%1:%2").arg(*m, 2, 10, QLatin1Char('0')).arg(*s, 2, 10, QLatin1Char('0'));
}

QString formatHeight(const std::optional<QString> &decimetres)
{
    const QString none = QStringLiteral("--- m");
    if (!decimetres || *decimetres == QStringLiteral("-1") || *decimetres == QStringLiteral("255"))
        return none;
    const LoggerFields::Reading reading = LoggerFields::read(decimetres, LoggerFields::kHeightDecimetres);
    if (reading.isOutOfRange())
        return none;
    const qint64 value = reading.value; // any other text counts as 0
    // Catches a -1 written differently from the exact text compared above.
    if (value == -1)
        return none;
    return DeviceStatusRules::heightMetres(QString::number(value)) + QStringLiteral(" m");
}

// The pattern is fixed and independent of the user's language, and the instant is printed without
// the local time conversion that launchTime makes.
std::optional<QString> formatDateYMD(const std::optional<QString> &seconds)
{
    if (!seconds || *seconds == QStringLiteral("-1"))
        return std::nullopt;
    const auto instant = FlightTimes::takeoffInstant(seconds);
    if (!instant)
        return std::nullopt;
    return instant->toString(QStringLiteral("yy/MM/dd HH:mm:ss"));
}

// A run of zero or fewer seconds counts as no motor run here, whereas motorTimeText still prints
// it.
std::optional<qint64> motorSeconds(const FlightListRow &row)
{
    const auto millis = FlightTimes::motorRunMillis(field(row, QStringLiteral("take_off_millis")),
                                                    field(row, QStringLiteral("throttle_shut_millis")));
    if (!millis)
        return std::nullopt;
    const qint64 seconds = FlightTimes::ceilSeconds(*millis);
    return seconds > 0 ? std::optional<qint64>(seconds) : std::nullopt;
}

// Firmware and date drop out when they have no text, so no stray separator appears. The two task
// parts are added for class five rows only, where "Task Seq #" comes from comp_num and "Launch#"
// from task_num.
QString subtitle(const FlightListRow &row)
{
    QStringList parts;
    const QString firmware =
        firmwareText(firstField(row, QStringLiteral("Firm_ver"), QStringLiteral("fw_ver")).value_or(QString()));
    if (!firmware.isEmpty())
        parts << firmware;
    if (auto date = formatDateYMD(firstField(row, QStringLiteral("takeoff_localsecs"), QStringLiteral("take_off_localsecs"))))
        parts << *date;
    if (isClassFive(row)) {
        parts << QStringLiteral("Task Seq # ") + taskByteText(row, QStringLiteral("comp_num"));
        parts << QStringLiteral("Launch# ") + taskByteText(row, QStringLiteral("task_num"));
    }
    return parts.join(QStringLiteral(" - "));
}

QString flightNumberText(const std::optional<QString> &number, const QString &none)
{
    const auto value = LoggerFields::value(number, LoggerFields::kFlightNumber);
    return value ? QString::number(*value) : none;
}

QString firmwareText(const std::optional<QString> &number)
{
    // A version text ("4.1.36") is shown as it is; a whole number only when the field holds it.
    if (LoggerFields::read(number, LoggerFields::kFirmwareNumber).isOutOfRange())
        return {};
    return Formatters::getFwString(number);
}

// --- the flight tab

LastFlightShown lastFlightShown(LoadState state, const std::optional<LastFlight> &lastFlight)
{
    // Only a loaded record goes on to be examined; the other states map straight to their own
    // display.
    switch (state) {
    case LoadState::notAsked:
        return LastFlightShown::notAsked;
    case LoadState::loading:
        return LastFlightShown::loading;
    case LoadState::failed:
        return LastFlightShown::failed;
    case LoadState::present:
        break;
    }
    if (!lastFlight)
        return LastFlightShown::none;
    const auto number = field(*lastFlight, QStringLiteral("FLTnum"));
    // Absent, 0 or -1 (any number up to 0): the logger has recorded no flight.
    const auto whole = FlightTimes::integer(number);
    // This test must come before the range check below, or a logger without flights that reports
    // -1 could be shown as a failure. Text that is no number passes it and ends as failed.
    if (!number || (whole && *whole <= 0))
        return LastFlightShown::none;
    return LoggerFields::read(number, LoggerFields::kFlightNumber).isValue() ? LastFlightShown::flight
                                                                             : LastFlightShown::failed;
}

// A record whose flight number cannot be read also answers false, the same as no record.
bool hasFlights(const std::optional<LastFlight> &lastFlight)
{
    return lastFlightShown(LoadState::present, lastFlight) == LastFlightShown::flight;
}

// Stricter than formatMapDuration: only an absent part counts as "00", while text that is no
// number turns the whole result into "-". Absent minutes with 7 seconds give "00:07".
QString flightTimeText(const LastFlight &flight)
{
    QString parts[2];
    const QString keys[2] = {QStringLiteral("flight_mins"), QStringLiteral("flight_secs")};
    for (int i = 0; i < 2; ++i) {
        const LoggerFields::Reading reading = LoggerFields::read(field(flight, keys[i]), LoggerFields::kDurationPart);
        if (reading.kind == LoggerFields::Reading::Kind::absent)
            parts[i] = QStringLiteral("00");
        else if (reading.isValue())
            parts[i] = QString::number(reading.value).rightJustified(2, u'0');
        else
            return QStringLiteral("-");
    }
    return parts[0] + u':' + parts[1];
}

QString motorTimeText(const LastFlight &flight)
{
    const auto millis = FlightTimes::motorRunMillis(field(flight, QStringLiteral("take_off_millis")),
                                                    field(flight, QStringLiteral("throttle_shut_millis")));
    if (!millis)
        return QStringLiteral("-");
    return QString::number(FlightTimes::ceilSeconds(*millis)) + QStringLiteral(" s");
}

// The field's text is shown as it came, without the unit conversion or range check of
// formatHeight.
QString heightText(const LastFlight &flight)
{
    const auto height = field(flight, QStringLiteral("F5J_height"));
    if (!height || *height == QStringLiteral("-"))
        return QStringLiteral("-");
    return *height + QStringLiteral(" m");
}

// Returns date and time separately, both from the same local instant. Without a usable takeoff the
// pair is noDate and "-".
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

QString launchText(const std::optional<QString> &takeoffSecs, const QString &language, const QString &noDate)
{
    // Tested first because launchTime would otherwise supply "-" as the time, and it would be
    // joined to noDate.
    if (!FlightTimes::takeoffInstant(takeoffSecs))
        return noDate; // no separator beside a part that is not there
    const auto [date, time] = launchTime(takeoffSecs, language, noDate);
    return date + QStringLiteral("  ") + time;
}

// The match is exact and case-sensitive apart from surrounding spaces; a missing status is not
// good.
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
    // Markup and dots go before the phrase is searched for, so they cannot split it: "NO
    // AVSync<br> Found." becomes "NO AVSync Found" and is then shortened to "NO AVSync". A status
    // made only of these removed pieces ends as "N/A".
    cleaned.remove(QStringLiteral("<br>")).remove(u'.');
    if (cleaned.contains(QStringLiteral("NO AVSync Found")))
        cleaned = QStringLiteral("NO AVSync");
    return cleaned.isEmpty() ? kNotAvailable : cleaned;
}

// The second member is true for a failed load or a clock that is not good, and false while
// loading. A state of notAsked is handled like a present one.
StatusValue clockValue(LoadState state, const std::optional<QString> &rtcStatus, const QString &okText,
                       const QString &loadingText)
{
    if (state == LoadState::loading)
        return {loadingText, false};
    if (state == LoadState::failed)
        return {QStringLiteral("Error"), true};
    return {clockText(rtcStatus, okText), !clockIsGood(rtcStatus)};
}

StatusValue uiVersionValue(LoadState state, const std::optional<QString> &uiVersion, const QString &loadingText)
{
    if (state == LoadState::loading)
        return {loadingText, false};
    // A failed load still shows the version if one is known, but with the flag set.
    if (state == LoadState::failed)
        return {uiVersion.value_or(QStringLiteral("Unknown")), true};
    const QString text = uiVersion.value_or(kNotAvailable);
    // The flag also depends on the text itself, since a version field may carry the literal
    // "Error".
    return {text, text == kNotAvailable || text == QStringLiteral("Error")};
}

// 250 used of 1000 gives 25. The result is not capped, so a used count above the maximum gives
// more than 100. A maximum of zero or less gives none, which also keeps the division valid.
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
    if (!percent)
        return kNotAvailable;
    // Rounded to the nearest whole percent: 1 of 3 records gives "33%", 2 of 3 give "67%".
    return QString::number(qint64(std::round(*percent))) + u'%';
}

int gaugeSize(int windowWidth, int gaugeCount)
{
    // The subtraction is done in 64 bits so that an extreme width cannot overflow before the
    // clamp. A 400 wide window gives 272, hence 124 per gauge for two or more, and 150 for a
    // single one after its own clamp.
    const int w = int(std::clamp<qint64>(qint64(windowWidth) - 128, 140, 320));
    if (gaugeCount >= 2)
        return std::clamp((w - 24) / 2, 70, 130);
    return std::clamp(w, 70, 150);
}

// Newest first, at most kMaxPlotIds ids, never below 1: a newest of 3 under a larger cap gives
// "3", "2", "1".
QStringList plotFlightIds(qint64 newest)
{
    QStringList ids;
    if (newest < 1)
        return ids;
    // The + 1 counts the newest flight itself, so the range holds exactly kMaxPlotIds numbers when
    // there are enough flights. That bound also keeps the int conversion for reserve small.
    const qint64 last = std::max<qint64>(1, newest - kMaxPlotIds + 1);
    ids.reserve(int(newest - last + 1));
    for (qint64 n = newest; n >= last; --n)
        ids << QString::number(n);
    return ids;
}

} // namespace FlightRules
