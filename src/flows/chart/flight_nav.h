#pragma once

#include "utils/bin/flight_data_map.h"
#include "utils/locale_patterns.h"

#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// Stepping through the flight numbers a chart screen was opened with (newest
// first) and the texts of its title row. Pure rules, shared by both chart
// renderers.
class FlightNav {
public:
    explicit FlightNav(std::optional<QStringList> flightIds = std::nullopt) : m_ids(std::move(flightIds)) {}

    const std::optional<QStringList> &flightIds() const { return m_ids; }

    // Position of the flight (none counts as the empty text); -1 when there is
    // no list or the flight is not in it.
    int navIndex(const std::optional<QString> &flightId) const;
    // Arrows are shown only for a list of more than one flight.
    bool hasNav() const;
    // One step older (index + 1) and one step newer (index - 1).
    bool canNext(const std::optional<QString> &flightId, bool loading) const;
    bool canPrev(const std::optional<QString> &flightId, bool loading) const;
    // The flight at that index; none outside the list.
    std::optional<QString> idAt(int index) const;
    // One newer and two older neighbours, in that order; empty without a place
    // in the list.
    QStringList prefetchIds(const std::optional<QString> &flightId) const;

    // "<flightNumber> 12 · 01/02/2021", or the page's title while no number is known.
    static QString titleText(const QString &title, const std::optional<QString> &flightId,
                             const std::optional<QString> &dateLabel, const QString &flightNumberText);
    // Every title the row can show while stepping through the list (or for
    // the one flight): each flight's before its date is known and with dates
    // as wide as the locale writes them, so the row can keep the room of the
    // widest and its arrows stay where they are.
    QStringList titleForms(const QString &title, const std::optional<QString> &flightId,
                           const QString &flightNumberText, const QLocale &locale = QLocale()) const;
    // The live byte counter of a download: empty for 0, "1023 B", "1.5 KB".
    static QString byteLabel(qint64 bytes);

    // Take-off date of a flight data map in the given zone, formatted with the
    // locale's widened numeric date pattern; none before 2021-02-01 or without
    // a take-off time.
    static std::optional<QString> extractDate(const FlightDataMap &map, const QLocale &locale = QLocale(),
                                              const QTimeZone &zone = QTimeZone::systemTimeZone());

    // Take-off times before this are a logger whose clock was never set.
    static constexpr qint64 kFirstValidTakeoff = 1612137600; // 2021-02-01 00:00:00 UTC

private:
    std::optional<QStringList> m_ids;
};

