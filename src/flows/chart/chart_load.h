#pragma once

#include "flows/chart/flight_nav.h"
#include "utils/async/attempts.h"
#include "utils/bin/flight_data_map.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class ApiService;
class IntValueNotifier;

// The load of the flight a chart screen shows, one piece for both renderers:
// the opener's map serves its own flight (again whenever the screen steps back
// to it), any other flight is fetched from the logger with its byte counter; a
// logger out of reach fails the load and, as a lost link does, sends the app
// home; a drawn flight prefetches its neighbours. The renderer draws what the
// load holds and is told each outcome.
class ChartLoad : public QObject {
    Q_OBJECT
public:
    ChartLoad(ApiService &api, std::optional<FlightDataMap> givenData, std::optional<QString> givenId, QString title,
              std::optional<QStringList> flightIds, QObject *parent = nullptr);

    // Draws the map of the shown flight, before the load counts as done; a
    // map the renderer cannot draw throws, which fails the load as a fetch does.
    std::function<void(const FlightDataMap &map)> showFlight;
    // Shows a failed load (already recorded in failure()).
    std::function<void(const std::exception_ptr &failure)> showFailure;

    const FlightNav &nav() const { return m_nav; }
    const std::optional<QString> &flightId() const { return m_flightId; }
    // Moves to the flight at that index of the list, dropping what was shown;
    // false (and nothing changes) outside the list.
    bool select(int index);
    // Loads the current flight; done once its outcome is shown. A later load,
    // or the end of this object, drops the result of an earlier one.
    QCoro::Task<void> load();

    // A fetch from the logger is running.
    bool isFetching() const { return m_fetching; }
    // The fetch's byte counter ("1.5 KB"); empty without a fetch or bytes.
    QString byteText() const;
    // The outcome for the current flight: its map (and take-off date), or the failure.
    const std::optional<FlightDataMap> &flightData() const { return m_flightData; }
    const std::optional<QString> &dateLabel() const { return m_dateLabel; }
    const std::exception_ptr &failure() const { return m_failure; }
    bool hasOutcome() const { return m_flightData.has_value() || m_failure != nullptr; }
    QString titleText(const QString &flightNumberText) const;
    QStringList titleForms(const QString &flightNumberText) const;

signals:
    // Fetching, the byte count or the outcome changed.
    void changed();

private:
    bool reachable() const;
    void setProgress(IntValueNotifier *progress);
    void prefetchNeighbors();

    ApiService &m_api;
    const std::optional<FlightDataMap> m_givenData;
    const std::optional<QString> m_givenId;
    const QString m_title;
    const FlightNav m_nav;

    Attempts m_loads;
    std::optional<QString> m_flightId;
    bool m_fetching = false;
    QPointer<IntValueNotifier> m_progress;
    QMetaObject::Connection m_progressConnection;
    std::optional<FlightDataMap> m_flightData;
    std::optional<QString> m_dateLabel;
    std::exception_ptr m_failure;
};
