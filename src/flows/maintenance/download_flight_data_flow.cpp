/*
 * Saves the logger's flash image to a file the user picks. run() goes through one sequence:
 * address check, save dialog, remembered folder, download, file write, report. FlowRun keeps the
 * flow alive throughout and makes it idle at every return, while the guard decides whether the
 * screen may still be used. Failures of the download and of the write are collected first and told
 * in one place at the end.
 */
#include "flows/maintenance/download_flight_data_flow.h"

#include "services/device/api_service.h"
#include "utils/async/clock.h"
#include "utils/failures.h"
#include "utils/file_writes.h"
#include "utils/preferences_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString downloadsFolder()
{
    // The location can be empty or name a folder that does not exist; both give an empty start
    // folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}
} // namespace

QString flashDownloadFileName(const QDateTime &localTime)
{
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    // Pads with a zero to two digits, so 9:05 becomes 0905 and the names sort by time.
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("FlightData-") + QString::number(d.year()) + two(d.month()) + two(d.day()) + u'-'
           + two(t.hour()) + two(t.minute()) + QStringLiteral(".bin");
}

DownloadFlightDataFlow::DownloadFlightDataFlow(ApiService &api, PreferencesStore &store, Clock &clock, Screen &screen)
    : m_api(api), m_store(store), m_clock(clock), m_screen(screen)
{
}

void DownloadFlightDataFlow::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

QCoro::Task<void> DownloadFlightDataFlow::run()
{
    if (isRunning())
        co_return;
    const FlowRun<DownloadFlightDataFlow> running(*this);
    const ScreenGuard guard(this, m_screen);
    if (!m_api.deviceIp() || m_api.deviceIp()->isEmpty()) {
        co_await m_screen.tellWifiRequired();
        co_return;
    }
    // Taken before the dialogs, which can stay open for long; the session is compared again just
    // before the download.
    const ApiService::SessionToken session = m_api.session();
    const QString suggested = flashDownloadFileName(m_clock.now());
    const std::optional<QString> lastDir = co_await m_store.getString(kLastDirKey);
    if (!guard)
        co_return;
    const std::optional<QString> chosen = co_await m_screen.askSavePath(suggested, lastDir.value_or(downloadsFolder()));
    if (!chosen)
        co_return;
    const QString path = *chosen;
    // Remembered before the download, whatever becomes of it.
    co_await m_store.setString(kLastDirKey, QFileInfo(path).absolutePath());
    if (!guard)
        co_return;

    setState(State::downloading);
    bool wifiRequired = false;
    std::optional<QString> failure;
    try {
        if (!m_api.isCurrent(session))
            throw DeviceDisconnectedException();
        const QByteArray image = co_await m_api.downloadFlash();
        // Never a partial file, nor a broken one in place of an older good one.
        writeFileAtomically(path, image);
    } catch (const WifiRequiredException &) {
        // This handler has to stand before the general one, which would otherwise turn the case
        // into plain failure text.
        wifiRequired = true;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // Done before the guard test, so that the state leaves downloading even when the screen is
    // gone.
    setState(State::reporting);
    if (!guard)
        co_return;
    // The failure notice is awaited, so the flow stays in reporting until it ends; the success
    // notice returns at once and the flow turns idle.
    if (wifiRequired || failure)
        co_await m_screen.tellFailed(wifiRequired, failure.value_or(QString()));
    else
        m_screen.tellSaved(path);
}
