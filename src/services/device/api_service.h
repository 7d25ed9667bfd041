#pragma once

#include "services/ble/ble_link.h"
#include "services/device/device_session.h"
#include "services/device/dl_request.h"
#include "services/device/download_queue.h"
#include "services/device/firmware_upload.h"
#include "services/device/load_state.h"
#include "services/wifi/logger_http_api.h"
#include "utils/async/completer.h"
#include "utils/async/step_hold.h"
#include "utils/notifier.h"
#include "utils/value_notifier.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class NimbraService;
class ServiceRegistry;
class SettingsService;

// The one device data service: everything the app knows about the connected
// logger and the only door to it. Over Bluetooth when a link is attached and
// connected, else over HTTP to the Wi-Fi address.
class ApiService : public Notifier {
    Q_OBJECT
public:
    // Delay before a return-home request reaches the main screen.
    static constexpr std::chrono::milliseconds kReturnHomeDelay{3000};

    explicit ApiService(ServiceRegistry &registry);
    ~ApiService() override;

    // --- connected logger (read-only for everyone else)
    const std::optional<QString> &deviceIp() const { return m_deviceIp; }
    BleLink *ble() const { return m_ble; }
    IntValueNotifier &wifiProgress() { return m_wifiProgress; }
    const std::optional<QString> &firmwareVersion() const { return m_firmwareVersion; }
    bool isLumo() const { return m_isLumo; }
    const std::optional<QString> &fwType() const { return m_fwType; }
    const std::optional<QString> &uiVersion() const { return m_uiVersion; }
    const std::optional<QString> &serialId() const { return m_serialId; }
    const std::optional<QString> &deviceName() const { return m_deviceName; }
    const std::optional<QString> &rtcStatus() const { return m_rtcStatus; }
    const std::optional<QJsonObject> &flashStatus() const { return m_flashStatus; }
    const std::optional<QMap<QString, QString>> &lastFlight() const { return m_lastFlight; }
    // How far the reads of the last flight, the clock status and the web-UI
    // version of this session got: a value that is none after a read that
    // failed, or before one ended, is no answer of the logger's.
    LoadState lastFlightState() const { return m_reads.lastFlight; }
    LoadState rtcState() const { return m_reads.rtc; }
    LoadState uiVersionState() const { return m_reads.uiVersion; }
    // The pilot as last looked up and the pilots list, whichever competition
    // they are of; a reader for a competition takes the ...In() forms below.
    const std::optional<QString> &pilotName() const { return m_pilotName; }
    const std::optional<QString> &pilotNumber() const { return m_pilotNumber; }
    const QList<QJsonObject> &pilots() const { return m_pilots; }
    // The competition the pilots list (and the pilot read from it) belongs to; none without a list.
    const std::optional<QString> &pilotsCompetition() const { return m_pilotsCompetition; }
    // True when the list is that (non-empty) competition's.
    bool holdsPilotsOf(const std::optional<QString> &competitionId) const;
    // The list, the logger's pilot's number and name, only when they are that
    // competition's: another competition's pilot never goes with this one.
    QList<QJsonObject> pilotsIn(const std::optional<QString> &competitionId) const;
    std::optional<QString> pilotNumberIn(const std::optional<QString> &competitionId) const;
    std::optional<QString> pilotNameIn(const std::optional<QString> &competitionId) const;
    // A competition's pilots list as the screens draw it. Loading while a
    // load of it is on its way (also over a list already held), else failed
    // when its last load failed (a list held from before may still be there),
    // else present when the list held is its (present may be empty), else not
    // asked. "No pilot" is only ever read from a present list.
    enum class PilotsState { notAsked, loading, failed, present };
    PilotsState pilotsState(const std::optional<QString> &competitionId) const;
    // The text of that competition's failed load; empty unless it failed.
    QString pilotsFailure(const std::optional<QString> &competitionId) const;
    // Every increment asks the main screen to go back to the home view.
    IntValueNotifier &returnHomeRequests() { return m_returnHomeRequests; }
    HttpClient &httpClient() { return m_http.httpClient(); }

    // --- session
    // One logger over one link (see DeviceSession): a flow that waits keeps
    // the token it started with and checks it after every wait.
    using SessionToken = DeviceSession::Token;
    SessionToken session() const { return m_session.current(); }
    bool isCurrent(SessionToken token) const { return m_session.isCurrent(token); }
    // A connection started from a view: earlier flows stop at their next check.
    SessionToken startSession();

    bool isBleConnected() const;
    bool hasBleSession() const;
    bool hasDeviceSession() const;
    bool isRecovery() const;

    void setDeviceIp(const QString &address);
    void clearDeviceData(bool keepBleSession = false);
    // Status, name, web-UI version, clock status and last flight over Wi-Fi.
    QCoro::Task<void> fetchDeviceStatus();
    // The logger's state read again for a screen that shows a failed read:
    // fetchDeviceStatus with a Wi-Fi address, else the web-UI version and the
    // clock status over the connected link; DeviceDisconnectedException without either.
    QCoro::Task<void> reloadDeviceStatus();
    QCoro::Task<QJsonObject> getFlashStatus();
    // None on any failure.
    QCoro::Task<std::optional<QJsonObject>> getHwStatus();
    void returnToHomeAfterMessage();
    QCoro::Task<void> disconnectBle();

    // --- requests
    QCoro::Task<QJsonObject> getFlashStatusForIp(QString address);
    QCoro::Task<QString> getAltrovaConfigForIp(QString address);
    QCoro::Task<QString> getAltrovaConfig();

    // --- settings forms
    // The device settings form (form id -> text, number or list of texts).
    QCoro::Task<void> saveAltrovaConfig(FormFields form);
    // The seven-field Wi-Fi form.
    QCoro::Task<void> saveWifi(FormFields form);

    // --- firmware and device actions
    // Progress is the share of the image sent, 0 to 1. One upload at a time.
    // With an abort handle the caller can stop it while the image goes out.
    QCoro::Task<void> uploadFirmware(QByteArray bytes, QString fileName, std::function<void(double)> onProgress,
                                     FirmwareUpload::AbortHandle abort = {});
    QCoro::Task<void> eraseDevice();
    QCoro::Task<void> sleepDevice();
    QCoro::Task<void> sendCommand();
    // Wi-Fi only: WifiRequiredException without a Wi-Fi address.
    QCoro::Task<QByteArray> downloadFlash();
    QCoro::Task<QJsonObject> getRepartitionStatus();

    // --- flights list and flight data
    // Pause after a prefetched flight when more is queued.
    static constexpr std::chrono::milliseconds kPrefetchPause = DownloadQueue::kPrefetchPause;

    QCoro::Task<QString> getAllFlightRecordsCsv(bool forceRefresh);
    // No id (or an empty one): the latest flight.
    QCoro::Task<FlightDataMap> getFlightData(std::optional<QString> flightId = std::nullopt);
    // True when the Bluetooth link is up afterwards; reconnects to a remembered logger.
    QCoro::Task<bool> ensureBleConnected();
    // Queues the flights behind the queue, in a Bluetooth-only session.
    void prefetchFlights(const QStringList &ids);
    void abortPrefetch();
    void resumePrefetch();
    // Byte counter of the transport in use (the same object for the whole
    // run per transport); null when there is none.
    IntValueNotifier *fetchProgressNotifier();
    // --- pilot of the connected logger (competition mode)
    // The first pilot whose "models" list the serial (quotes, blanks and case ignored).
    std::optional<QJsonObject> getPilotForSerial(const QString &serial) const;
    // The same, none unless the list is that competition's.
    std::optional<QJsonObject> getPilotForSerial(const QString &serial, const std::optional<QString> &competitionId) const;
    // Looks the connected logger's pilot up in the selected competition's list;
    // true when found. A logger found in the list held costs no request; one
    // not found there (or without a list of that competition) has the list
    // loaded again (a load on its way is joined) and looked at once more. A
    // load that failed answers as it is. Never fails.
    QCoro::Task<bool> updateCurrentPilotInfo(NimbraService &cloud, SettingsService &settings);
    // What a load of the selected competition's pilots asks of the cloud.
    enum class PilotsFetch {
        joinRunning, // waits for a load on its way, sends nothing
        ifNotLoaded, // sends unless the list held is that competition's already
        fresh,       // sends even then
    };
    // The one way the pilots list is loaded: a load on its way for the same
    // competition and code is joined instead of sending a second request. The
    // list is stored, with the connected logger's pilot looked up in it, only
    // while that competition and code are still the chosen ones. Fails as
    // NimbraService::getPilots does, for every caller that joined.
    QCoro::Task<void> loadPilots(NimbraService &cloud, SettingsService &settings, PilotsFetch fetch);
    // The list fetched for that competition (none: an empty list of no
    // competition). A list of another competition drops the pilot read from the old one.
    void setPilotsList(QList<QJsonObject> pilots, std::optional<QString> competitionId);
    void clearPilotInfo();

    // --- Bluetooth attachment
    // A Bluetooth connection: attaches the connected link, fills the logger's
    // state from its replies, sets the logger's clock when it asks for it
    // (then calls onClockSynced) and queues the background prefetch.
    QCoro::Task<void> loadFromBle(BleLink *ble, QJsonObject status, QMap<QString, QString> last,
                                  std::function<void()> onClockSynced);
    // Attaches a link for the repartition flow; the rest of the state stays.
    void attachBleForOta(BleLink *ble);

signals:
    // A new session began (by startSession or any call that starts one), before
    // the state of the old one is cleared: a listener that reads it takes it queued.
    void sessionStarted();

private:
    bool usesBle() const;
    // The request over the attached Bluetooth link while it is connected, else over Wi-Fi.
    template <class T, class OverBle, class OverWifi>
    QCoro::Task<T> viaTransport(OverBle overBle, OverWifi overWifi);
    bool hasWifiAddress() const { return m_deviceIp && !m_deviceIp->isEmpty(); }
    // Wi-Fi first while the logger has an address (`keep` caches its result
    // for the session); over the Bluetooth queue without one, or after a Wi-Fi
    // failure while the link is up, the same session still current. A
    // remembered link is reconnected first where `reconnect`.
    template <class T, class OverWifi, class Keep, class OverBle>
    QCoro::Task<T> wifiFirst(QString what, bool reconnect, OverWifi overWifi, Keep keep, OverBle overBle);
    void attachBle(BleLink *ble);
    void onBleStateChanged();
    void onBleRxProgress(int bytes);
    void removeBleListener();

    // The session's background prefetch: the list, then the last flight.
    void enqueueSessionPrefetch();
    // A loaded list of that competition, and the connected logger's pilot in it.
    void storeLoadedPilots(QList<QJsonObject> pilots, const QString &competitionId);
    void setPilotFrom(const std::optional<QJsonObject> &pilot);

    struct Reads {
        LoadState lastFlight = LoadState::notAsked;
        LoadState rtc = LoadState::notAsked;
        LoadState uiVersion = LoadState::notAsked;
    };
    // The reads of one round: a session starts a round, and so does the loss
    // of a Bluetooth link that keeps its logger, whose reconnect reads the
    // logger's state again. A step of an earlier round writes no read.
    struct ReadToken {
        SessionToken session;
        Attempts::Token round;
    };
    ReadToken currentReads() const { return {session(), m_readRounds.current()}; }
    bool readsCurrent(ReadToken token) const { return isCurrent(token.session) && m_readRounds.isCurrent(token.round); }
    // Held by a step that reads for its round: every read it leaves loading,
    // at whatever ending, becomes what `unfinished` says (and the service
    // notifies), unless the round has moved on.
    StepHold holdReads(ReadToken token, Reads unfinished);
    // The reads with the loading ones as not asked.
    static Reads notLoading(Reads reads);
    // A new round in which all three reads load.
    ReadToken startRereads();
    // The web-UI version and the clock status over the link: the state of each
    // read, none when its round ended before (nothing is sent then) or meanwhile.
    QCoro::Task<std::optional<LoadState>> readBleVersion(QPointer<BleLink> link, ReadToken token);
    QCoro::Task<std::optional<LoadState>> readBleRtc(QPointer<BleLink> link, ReadToken token);
    // The logger's state from the "flash_status" and "last_flight" replies.
    void fillFromBleStatus(const QJsonObject &status);
    void fillFromBleLastFlight(const QMap<QString, QString> &last);
    // The name from a "config_get" reply, kept for the device list too.
    void takeConfigName(BleLink &link, const QJsonObject &reply);
    // The logger's state read again over the link, as a connection reads it
    // (the clock is not set): fails as "flash_status" does, its reads failed.
    QCoro::Task<void> rereadBleState(QPointer<BleLink> link, ReadToken token);
    // The reading again started from the event loop, for that round.
    void scheduleReread(ReadToken reads);
    // The status or the last flight is not the logger's present one (a link
    // loss took them, or reading them again failed).
    bool bleStateLost() const;
    bool readsLoading() const;

    Clock &m_clock;
    IntValueNotifier m_wifiProgress;
    IntValueNotifier m_returnHomeRequests;
    LoggerHttpApi m_http; // owns httpClient

    std::optional<QString> m_deviceIp;
    QPointer<BleLink> m_ble;
    QMetaObject::Connection m_bleListener;
    QMetaObject::Connection m_bleProgressListener;
    IntValueNotifier m_bleProgress; // mirrors the attached link's reply bytes
    DeviceSession m_session;
    std::optional<QString> m_firmwareVersion;
    bool m_isLumo = false;
    std::optional<QString> m_fwType;
    std::optional<QString> m_uiVersion;
    std::optional<QString> m_serialId;
    std::optional<QString> m_deviceName;
    std::optional<QString> m_rtcStatus;
    std::optional<QJsonObject> m_flashStatus;
    std::optional<QMap<QString, QString>> m_lastFlight;
    Reads m_reads;
    Attempts m_readRounds;
    // The session's state came from the link (loadFromBle): a loss that keeps
    // the logger has it read again.
    bool m_rereadsAfterLoss = false;
    // The attached link was seen up since it was attached or last lost.
    bool m_linkUp = false;
    // Filled by the Wi-Fi reads and by the Bluetooth queue.
    std::optional<QString> m_flightsCsv;
    std::optional<QString> m_flightsCsvIp; // the Wi-Fi address the cached list is for
    QMap<QString, FlightDataMap> m_flightCache;
    DownloadQueue m_queue{m_clock, m_session, {m_flightsCsv, m_flightCache}, [this] { return m_ble.data(); }};
    std::optional<QString> m_pilotName;
    std::optional<QString> m_pilotNumber;
    QList<QJsonObject> m_pilots;
    std::optional<QString> m_pilotsCompetition;
    // The load on its way, and the competition whose last load failed.
    struct PilotsLoad {
        std::optional<QString> competition;
        std::optional<QString> code;
        Completer<void> done;
    };
    std::optional<PilotsLoad> m_pilotsLoad;
    Attempts m_pilotsLoads;
    std::optional<QString> m_pilotsFailedFor;
    QString m_pilotsFailure;
    std::vector<Timer> m_returnHomeTimers;
    bool m_uploading = false;
};
