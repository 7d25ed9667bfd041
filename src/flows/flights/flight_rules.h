#pragma once

#include "utils/bin/flight_list_csv.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// What the flights list and the flight tab show of a flight, pure.
namespace FlightRules {

// --- the flights list

// One shade flag per row in shown order: firmware class 5 rows alternate in
// bands, one band per task; other rows are never shaded.
QList<bool> calculatePajamaStriping(const QList<FlightListRow> &rows);
QString formatDuration(const std::optional<QString> &mins, const std::optional<QString> &secs);
QString formatHeight(const std::optional<QString> &decimetres);
std::optional<QString> formatDateYMD(const std::optional<QString> &seconds);
std::optional<qint64> motorSeconds(const FlightListRow &row);
// The small line under a row's title: firmware, date and, for class 5, task and launch.
QString subtitle(const FlightListRow &row);
bool isClassFive(const FlightListRow &row);

// --- the flight tab

using LastFlight = QMap<QString, QString>;

// Flight numbers handed to the chart at most: every real list is far shorter.
constexpr int kMaxPlotIds = 65535;

bool hasFlights(const std::optional<LastFlight> &lastFlight);
QString flightTimeText(const LastFlight &flight);
QString motorTimeText(const LastFlight &flight);
QString heightText(const LastFlight &flight);
// The date and the time of "takeoff_localsecs" in the computer's time zone,
// with the language's patterns; noDate and "-" without a usable time.
std::pair<QString, QString> launchTime(const std::optional<QString> &takeoffSecs, const QString &language,
                                       const QString &noDate);
bool clockIsGood(const std::optional<QString> &rtcStatus);
// "OK" (okText) for a good clock, else the cleaned clock text, else "N/A".
QString clockText(const std::optional<QString> &rtcStatus, const QString &okText);
// used / max x 100 when both counters are numbers and max is above 0.
std::optional<double> usagePercent(const std::optional<QJsonObject> &status, const QString &usedKey,
                                   const QString &maxKey);
QString flashPercentage(const std::optional<QJsonObject> &status);
int gaugeSize(int windowWidth, int gaugeCount);
// N, N-1, ..., 1 (at most kMaxPlotIds of them).
QStringList plotFlightIds(qint64 newest);

} // namespace FlightRules
