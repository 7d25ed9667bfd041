/*
 * Builds the record of one flight's score from the texts of the form and from what the services
 * know. compute is the entry; it parses each text with small helpers that never throw but give
 * none or a fallback for unreadable input. The chosen landing option is handled after time and
 * height, since one option resets both. All inputs, the current time included, arrive as
 * arguments, so the result depends on nothing else but the computer's time zone.
 */
#include "services/competition/flight_score.h"

#include "services/competition/ventelo_service.h"

#include <QtNumeric>

#include <cmath>
#include <limits>

namespace FlightScore {

namespace {
// Takes whole decimal numbers only: " 42 " gives 42, while "7.5" and an empty text give none.
std::optional<qint64> decimalInteger(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

int intOr(const std::optional<QString> &text, int fallback)
{
    const auto value = decimalInteger(text);
    // The range is checked in 64 bits before the cast, which would otherwise change the value of a
    // number too large for int.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return fallback;
    return int(*value);
}

// Not a number, infinite or out of range reads as no number: the score fields are integers and JSON numbers.
std::optional<double> decimalNumber(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

bool fitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// A time that does not fit the integer field reads as no time, as a height does.
int minutesAndSeconds(const QString &text)
{
    const QStringList pieces = text.split(u':');
    const int minutes = intOr(pieces.value(0), 0);
    const int seconds = pieces.size() > 1 ? intOr(pieces.value(1), 0) : 0;
    // The result is minutes and seconds side by side, not a count of seconds: "3:25" gives 3 * 100
    // + 25 = 325, and "5" without a colon gives 500. The sum is made in 64 bits because 30000000
    // minutes would already overflow an int.
    const qint64 time = qint64(minutes) * 100 + seconds;
    return fitsInt(time) ? int(time) : 0;
}

int wholeMetres(const QString &text)
{
    const auto metres = decimalNumber(text);
    // Converting a double outside the int range is undefined behaviour, so such heights are turned
    // away before the cast. Within it the fraction is cut: 123.9 gives 123.
    if (!metres || std::abs(*metres) >= double(std::numeric_limits<int>::max()))
        return 0;
    return int(std::trunc(*metres));
}

// None covers both a missing flight and a missing key, so callers need no test of their own.
std::optional<QString> flightField(const std::optional<QMap<QString, QString>> &flight, const QString &key)
{
    if (!flight)
        return std::nullopt;
    const auto it = flight->constFind(key);
    return it == flight->constEnd() ? std::nullopt : std::optional<QString>(*it);
}

int motorSeconds(const std::optional<QMap<QString, QString>> &flight)
{
    const auto motorOff = decimalInteger(flightField(flight, QStringLiteral("throttle_shut_millis")));
    const auto takeOff = decimalInteger(flightField(flight, QStringLiteral("take_off_millis")));
    qint64 millis = 0;
    // Both times must be readable and their difference must fit 64 bits, otherwise the motor time
    // is 0.
    if (!motorOff || !takeOff || qSubOverflow(*motorOff, *takeOff, &millis))
        return 0;
    // The seconds as a real number, rounded up; a motor time past the integer field is none.
    const double seconds = std::ceil(double(millis) / 1000.0);
    return seconds >= double(std::numeric_limits<int>::min()) && seconds <= double(std::numeric_limits<int>::max())
               ? int(seconds)
               : 0;
}

std::optional<QString> takeoffTime(const std::optional<QMap<QString, QString>> &flight)
{
    const auto secs = decimalInteger(flightField(flight, QStringLiteral("takeoff_localsecs")));
    // Zero and negative seconds count as no takeoff time.
    if (!secs || *secs < 1)
        return std::nullopt;
    // Seconds past what a date can hold would be sent as an empty text.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(*secs, Qt::UTC);
    if (!instant.isValid())
        return std::nullopt;
    return localIsoText(instant.toLocalTime());
}
} // namespace

QString localIsoText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<FlightScoreRecord> compute(const ScoreFormTexts &form, const ScoreSources &sources)
{
    // A landing option is the one entry that must be present; the other texts have fallbacks.
    if (!form.landing)
        return std::nullopt;
    FlightScoreRecord r;
    r.time = minutesAndSeconds(form.time);
    r.height = wholeMetres(form.height);
    const QString &landing = *form.landing;
    bool gt75m = false;
    // This exact match has to come before the test for ">", which the same text would also pass.
    // That branch would keep the time and height and leave the flag at "N".
    if (landing == kBeyond75m) {
        r.time = 0;
        r.height = 0;
        r.landing = 0;
        gt75m = true;
    } else if (landing.startsWith(u'>')) {
        r.landing = 0;
    } else {
        // "7.5 m" becomes "7.5" and is stored as a double. An unreadable distance is stored as the
        // integer 0, which the scoring query writes differently from a measured 0.0.
        const auto metres = decimalNumber(QString(landing).remove(QStringLiteral(" m")));
        r.landing = metres ? LandingValue(*metres) : LandingValue(0);
    }
    r.gt75m = gt75m ? QStringLiteral("Y") : QStringLiteral("N");
    r.penalty = intOr(form.penalty, 0);
    // An unreadable round falls back to 99, the form's value for the next round.
    r.round = intOr(form.round, 99);
    r.group = intOr(form.group, 99);
    r.competitionId = sources.competitionId;
    r.competitionUuid = sources.competitionUuid;
    r.pilotNumber = intOr(sources.pilotNumber.value_or(QStringLiteral("0")), 0);
    r.serialId = sources.serialId.value_or(QString());
    r.hwModel = sources.isLumo ? QStringLiteral("AV LUMO") : QStringLiteral("AV V2");
    r.fwVersion = sources.firmwareVersion.value_or(QString());
    r.motorTime = motorSeconds(sources.lastFlight);
    r.takeoffDatetime = takeoffTime(sources.lastFlight);
    r.dateSent = localIsoText(sources.now);
    r.deviceId = sources.deviceId;
    r.judgeName = sources.judgeName;
    return r;
}

} // namespace FlightScore
