/*
 * Answers where a flight stands in an optional list of ids and builds the texts of its title.
 * Stepping and prefetching rest on navIndex(), which gives -1 for a missing list or an unlisted
 * flight, and on idAt(), which refuses indexes outside the list. The title and date helpers work
 * from their arguments alone.
 */
#include "flows/chart/flight_nav.h"

#include "flows/flights/flight_rules.h"

#include "utils/flight_times.h"

#include <QDateTime>


int FlightNav::navIndex(const std::optional<QString> &flightId) const
{
    if (!m_ids)
        return -1;
    return int(m_ids->indexOf(flightId.value_or(QString())));
}

bool FlightNav::hasNav() const
{
    // A single flight leaves nowhere to step to, so it does not count as navigation.
    return m_ids && m_ids->size() > 1;
}

bool FlightNav::canNext(const std::optional<QString> &flightId, bool loading) const
{
    const int index = navIndex(flightId);
    // Reading the list's size is allowed only after index >= 0, which proves that the list exists;
    // keep this order.
    return !loading && index >= 0 && index < int(m_ids->size()) - 1;
}

bool FlightNav::canPrev(const std::optional<QString> &flightId, bool loading) const
{
    return !loading && navIndex(flightId) >= 1;
}

std::optional<QString> FlightNav::idAt(int index) const
{
    if (!m_ids || index < 0 || index >= int(m_ids->size()))
        return std::nullopt;
    return m_ids->at(index);
}

QStringList FlightNav::prefetchIds(const std::optional<QString> &flightId) const
{
    QStringList ids;
    const int index = navIndex(flightId);
    if (index < 0)
        return ids;
    // One flight back and two ahead: at index 3 these are 2, 4 and 5. idAt() leaves out those past
    // either end.
    for (const int i : {index - 1, index + 1, index + 2}) {
        if (const auto id = idAt(i))
            ids << *id;
    }
    return ids;
}

QString FlightNav::titleText(const QString &title, const std::optional<QString> &flightId,
                             const std::optional<QString> &dateLabel, const QString &flightNumberText)
{
    // The number as the logger's field holds it, as the flights list's badge shows it.
    QString text = flightId ? flightNumberText + u' ' + FlightRules::flightNumberText(flightId) : title;
    if (dateLabel)
        text += QStringLiteral(" \u00B7 ") + *dateLabel;
    return text;
}

QStringList FlightNav::titleForms(const QString &title, const std::optional<QString> &flightId,
                                  const QString &flightNumberText, const QLocale &locale) const
{
    QList<std::optional<QString>> ids;
    if (m_ids) {
        for (const QString &id : *m_ids)
            ids << id;
    }
    // The shown flight may be missing from the list, yet its title must be among the forms.
    if (!ids.contains(flightId))
        ids << flightId;
    const QString pattern = LocalePatterns::dateFormat(locale);
    // Two digits each of the day and month, with the widest digits of a proportional face.
    const QStringList dates{locale.toString(QDate(2028, 8, 28), pattern), locale.toString(QDate(2020, 10, 30), pattern)};
    // Each id yields three forms: one without a date, as before the load is done, and one for each
    // sample date.
    QStringList forms;
    for (const std::optional<QString> &id : std::as_const(ids)) {
        forms << titleText(title, id, std::nullopt, flightNumberText);
        for (const QString &date : dates)
            forms << titleText(title, id, date, flightNumberText);
    }
    return forms;
}

QString FlightNav::byteLabel(qint64 bytes)
{
    if (bytes == 0)
        return QString();
    // 1023 bytes stay "1023 B", while 1536 become "1.5 KB".
    if (bytes / 1024.0 >= 1)
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" B");
}

std::optional<QString> FlightNav::extractDate(const FlightDataMap &map, const QLocale &locale, const QTimeZone &zone)
{
    // The second spelling is tried only when the first key is absent; a first key with an unusable
    // value gives no date.
    QJsonValue value = map.value(QStringLiteral("takeoff_localsecs"));
    if (value.isUndefined())
        value = map.value(QStringLiteral("take_off_localsecs"));

    std::optional<qint64> seconds;
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Only a number that survives the round trip through qint64 is whole and taken directly.
        if (number == double(qint64(number)))
            seconds = qint64(number);
    }
    if (!seconds && (value.isDouble() || value.isString())) {
        // Anything else is read as its text: "1612137600" counts, 1612137600.5 does not.
        const QString text = value.isString() ? value.toString() : QString::number(value.toDouble(), 'g', 17);
        bool ok = false;
        const qint64 parsed = text.trimmed().toLongLong(&ok);
        if (ok)
            seconds = parsed;
    }
    // Both limits are inclusive; a time outside them gives no date instead of a misleading one.
    if (!seconds || *seconds < kFirstValidTakeoff || *seconds > FlightTimes::kLastTakeoffSecs)
        return std::nullopt;

    // The zone decides the calendar day, so one instant near midnight can give different dates.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(*seconds, zone);
    if (!instant.isValid())
        return std::nullopt;
    return locale.toString(instant.date(), LocalePatterns::dateFormat(locale));
}

