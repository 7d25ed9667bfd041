#pragma once

#include "services/device/load_state.h"
#include "utils/bin/flight_list_csv.h"

#include <QJsonObject>
#include <QJsonValue>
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
// "mm:ss"; a missing part or one that is no whole number counts as 0; "--:--"
// when a part is past the logger's byte or 255 ("not available").
QString formatDuration(const std::optional<QString> &mins, const std::optional<QString> &secs);
// The same for a flight data map's values (the chart's landing label).
QString formatMapDuration(const QJsonValue &mins, const QJsonValue &secs);
QString formatHeight(const std::optional<QString> &decimetres);
std::optional<QString> formatDateYMD(const std::optional<QString> &seconds);
std::optional<qint64> motorSeconds(const FlightListRow &row);
// The small line under a row's title: firmware, date and, for class 5, task and launch.
QString subtitle(const FlightListRow &row);
bool isClassFive(const FlightListRow &row);
// A flight number as shown (a row's badge, a chart's title): the number the
// logger's field holds, `none` when missing or no flight number of the logger's.
QString flightNumberText(const std::optional<QString> &number, const QString &none = QStringLiteral("?"));
// The firmware text of a flight's firmware number ("Firm_ver", "fw_ver"); empty
// for none and for a number past the logger's firmware field.
QString firmwareText(const std::optional<QString> &number);

// --- the flight tab

using LastFlight = QMap<QString, QString>;

// Flight numbers handed to the chart at most: every real list is far shorter.
constexpr int kMaxPlotIds = 65535;

// What the last-flight section shows: the read's state, and of a read that
// succeeded, whether the logger named a flight. A flight number that is no
// number of the logger's (not an integer, past 32 bits) is a read that failed.
enum class LastFlightShown { notAsked, loading, failed, none, flight };
LastFlightShown lastFlightShown(LoadState state, const std::optional<LastFlight> &lastFlight);
// A last flight with a flight number above 0 that the logger can hold.
bool hasFlights(const std::optional<LastFlight> &lastFlight);
// "mm:ss", an absent part reading 00; "-" when a part is no minute or second
// count of the logger's (not a number, 255 for "not available", past a byte).
QString flightTimeText(const LastFlight &flight);
QString motorTimeText(const LastFlight &flight);
QString heightText(const LastFlight &flight);
// The date and the time of "takeoff_localsecs" in the computer's time zone,
// with the language's patterns; noDate and "-" without a usable time.
std::pair<QString, QString> launchTime(const std::optional<QString> &takeoffSecs, const QString &language,
                                       const QString &noDate);
// The date, two blanks and the time; noDate alone without a usable time.
QString launchText(const std::optional<QString> &takeoffSecs, const QString &language, const QString &noDate);
bool clockIsGood(const std::optional<QString> &rtcStatus);
// "OK" (okText) for a good clock, else the cleaned clock text, else "N/A".
QString clockText(const std::optional<QString> &rtcStatus, const QString &okText);

// A value of the status strip and the hardware-status dialog as shown.
struct StatusValue {
    QString text;
    bool error = false; // drawn in the error colour
    bool operator==(const StatusValue &) const = default;
};
// The clock item by its read: loadingText while it loads, "Error" when it
// failed, else clockText, in the error colour unless the clock is good.
StatusValue clockValue(LoadState state, const std::optional<QString> &rtcStatus, const QString &okText,
                       const QString &loadingText);
// The web-UI version item by its read: loadingText while it loads; the text
// the failed read left ("Unknown" when none) in the error colour; else the
// version or "N/A".
StatusValue uiVersionValue(LoadState state, const std::optional<QString> &uiVersion, const QString &loadingText);
// used / max x 100 when both counters are whole numbers of the logger's
// 32-bit counters and max is above 0.
std::optional<double> usagePercent(const std::optional<QJsonObject> &status, const QString &usedKey,
                                   const QString &maxKey);
QString flashPercentage(const std::optional<QJsonObject> &status);
int gaugeSize(int windowWidth, int gaugeCount);
// N, N-1, ..., 1 (at most kMaxPlotIds of them).
QStringList plotFlightIds(qint64 newest);

} // namespace FlightRules
