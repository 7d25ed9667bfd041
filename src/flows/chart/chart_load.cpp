/*
 * Loads one flight at a time for a chart screen and publishes the outcome through changed(). The
 * data comes either from the map given at construction or from a fetch that suspends the
 * coroutine, then passes through showFlight before it is stored. Since select() or another load()
 * can run during that suspension, each load holds a token and a lifetime guard and checks both on
 * resuming.
 */
#include "flows/chart/chart_load.h"

#include "services/device/api_service.h"
#include "utils/async/lifetime_guard.h"
#include "utils/failures.h"
#include "utils/value_notifier.h"

#include <QLocale>

namespace {
bool lostLink(const std::exception_ptr &failure)
{
    // An exception_ptr reveals its type only by being rethrown.
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceDisconnectedException &) {
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace

ChartLoad::ChartLoad(ApiService &api, std::optional<FlightDataMap> givenData, std::optional<QString> givenId,
                     QString title, std::optional<QStringList> flightIds, QObject *parent)
    : QObject(parent), m_api(api), m_givenData(std::move(givenData)), m_givenId(std::move(givenId)),
      m_title(std::move(title)), m_nav(std::move(flightIds)), m_flightId(m_givenId)
{
}

bool ChartLoad::select(int index)
{
    std::optional<QString> id = m_nav.idAt(index);
    if (!id)
        return false;
    // Clearing both data and failure makes hasOutcome() false until load() finishes; the caller
    // starts that load itself.
    m_flightId = std::move(id);
    m_flightData.reset();
    m_dateLabel.reset();
    m_failure = nullptr;
    return true;
}

QCoro::Task<void> ChartLoad::load()
{
    const Attempts::Token attempt = m_loads.start();
    const LifetimeGuard alive(this);
    // A copy, because select() may change the member while the fetch is suspended.
    const std::optional<QString> flightId = m_flightId;
    std::optional<FlightDataMap> map;
    std::exception_ptr failure;
    // Two absent ids compare equal, so a map given without an id also serves the flight without
    // one.
    if (m_givenData && flightId == m_givenId) {
        map = *m_givenData;
    } else if (!reachable()) {
        failure = std::make_exception_ptr(DeviceDisconnectedException());
    } else {
        m_fetching = true;
        setProgress(m_api.fetchProgressNotifier());
        emit changed();
        try {
            FlightDataMap data = co_await m_api.getFlightData(flightId);
            map = std::move(data);
        } catch (...) {
            failure = std::current_exception();
        }
        // The fetch ends inside the service either way; a screen that moved on
        // or went away takes nothing from it.
        if (!alive || !m_loads.isCurrent(attempt))
            co_return;
    }
    // Only the current attempt gets here, or one that never suspended; the latter thereby also
    // ends the fetching state of an older load it replaced.
    m_fetching = false;
    setProgress(nullptr);
    if (map && showFlight) {
        try {
            showFlight(*map);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        // The date is read before the map is moved away on the next line.
        m_dateLabel = FlightNav::extractDate(*map, QLocale());
        m_flightData = std::move(map);
        emit changed();
        prefetchNeighbors();
        co_return;
    }
    m_failure = failure;
    emit changed();
    if (showFailure)
        showFailure(failure);
    // The user may step on after any other failure; only a lost logger leads home.
    if (lostLink(failure))
        m_api.returnToHomeAfterMessage();
}

bool ChartLoad::reachable() const
{
    const std::optional<QString> &ip = m_api.deviceIp();
    // A non-empty device address counts as reachable without being tried; a dead one shows up as a
    // failed fetch.
    return m_api.isBleConnected() || m_api.hasBleSession() || (ip && !ip->isEmpty());
}

void ChartLoad::setProgress(IntValueNotifier *progress)
{
    // Dropping the old connection first keeps repeated fetches from emitting changed() several
    // times for one step.
    disconnect(m_progressConnection);
    m_progress = progress;
    if (progress)
        m_progressConnection = connect(progress, &IntValueNotifier::valueChanged, this, [this] { emit changed(); });
}

void ChartLoad::prefetchNeighbors()
{
    const QStringList ids = m_nav.prefetchIds(m_flightId);
    if (!ids.isEmpty())
        m_api.prefetchFlights(ids);
}

QString ChartLoad::byteText() const
{
    return m_fetching && m_progress ? FlightNav::byteLabel(m_progress->value()) : QString();
}

QString ChartLoad::titleText(const QString &flightNumberText) const
{
    return FlightNav::titleText(m_title, m_flightId, m_dateLabel, flightNumberText);
}

QStringList ChartLoad::titleForms(const QString &flightNumberText) const
{
    return m_nav.titleForms(m_title, m_flightId, flightNumberText);
}
