#pragma once

#include "services/ble/ble_link.h"
#include "services/device/dl_request.h"
#include "services/wifi/logger_http_api.h"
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
    const std::optional<QString> &pilotName() const { return m_pilotName; }
    const std::optional<QString> &pilotNumber() const { return m_pilotNumber; }
    const QList<QJsonObject> &pilots() const { return m_pilots; }
    // Every increment asks the main screen to go back to the home view.
    IntValueNotifier &returnHomeRequests() { return m_returnHomeRequests; }
    HttpClient &httpClient() { return m_http.httpClient(); }

    // --- session
    // One logger over one link. A new session starts at every change of logger
    // or link; a flow that waits keeps the token it started with and checks it
    // after every wait before it touches the logger's state or its link.
    class SessionToken {
    public:
        SessionToken() = default;
        bool operator==(const SessionToken &) const = default;

    private:
        friend class ApiService;
        explicit SessionToken(quint64 id) : m_id(id) {}
        quint64 m_id = 0;
    };
    SessionToken session() const { return SessionToken(m_generation); }
    bool isCurrent(SessionToken token) const { return token.m_id == m_generation; }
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
    QCoro::Task<void> uploadFirmware(QByteArray bytes, QString fileName, std::function<void(double)> onProgress);
    QCoro::Task<void> eraseDevice();
    QCoro::Task<void> sleepDevice();
    QCoro::Task<void> sendCommand();
    // Wi-Fi only: WifiRequiredException without a Wi-Fi address.
    QCoro::Task<QByteArray> downloadFlash();
    QCoro::Task<QJsonObject> getRepartitionStatus();

    // --- flights list and flight data
    // Pause after a prefetched flight when more is queued.
    static constexpr std::chrono::milliseconds kPrefetchPause{300};

    QCoro::Task<QString> getAllFlightRecordsCsv(bool forceRefresh);
    // No id (or an empty one): the latest flight.
    QCoro::Task<QJsonObject> getFlightData(std::optional<QString> flightId = std::nullopt);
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
    // Looks the connected logger's pilot up, asking the cloud for the pilots when it
    // is not listed; true when found. Never fails.
    QCoro::Task<bool> updateCurrentPilotInfo(NimbraService &cloud, SettingsService &settings);
    void setPilotsList(QList<QJsonObject> pilots);
    void clearPilotInfo();

    // --- Bluetooth attachment
    // A Bluetooth connection: attaches the connected link, fills the logger's
    // state from its replies, sets the logger's clock when it asks for it
    // (then calls onClockSynced) and queues the background prefetch.
    QCoro::Task<void> loadFromBle(BleLink *ble, QJsonObject status, QMap<QString, QString> last,
                                  std::function<void()> onClockSynced);
    // Attaches a link for the repartition flow; the rest of the state stays.
    void attachBleForOta(BleLink *ble);

private:
    friend class ApiServiceTestAccess;

    bool usesBle() const;
    bool hasWifiAddress() const { return m_deviceIp && !m_deviceIp->isEmpty(); }
    void attachBle(BleLink *ble);
    void onBleStateChanged();
    Q_SLOT void onBleRxProgress(int bytes);
    void removeBleListener();

    // Bluetooth download queue.
    QCoro::Task<QString> bleFlightsListCsv(bool forceRefresh);
    QCoro::Task<QJsonObject> bleFetch(QString key);
    bool isQueued(const QString &id) const;
    void removePrefetches(bool listsOnly = false);
    void kickQueue();
    QCoro::Task<void> processQueue();
    void enqueueListPrefetch();
    void enqueueLastFlightPrefetch();

    Clock &m_clock;
    IntValueNotifier m_wifiProgress;
    IntValueNotifier m_returnHomeRequests;
    LoggerHttpApi m_http; // owns httpClient

    std::optional<QString> m_deviceIp;
    QPointer<BleLink> m_ble;
    QMetaObject::Connection m_bleListener;
    QMetaObject::Connection m_bleProgressListener;
    IntValueNotifier m_bleProgress; // mirrors the attached link's reply bytes
    // Bumped when the logger's session ends or changes, so that a transfer that
    // outlives its session does not fill the next one's caches.
    quint64 m_generation = 0;
    std::optional<QString> m_firmwareVersion;
    bool m_isLumo = false;
    std::optional<QString> m_fwType;
    std::optional<QString> m_uiVersion;
    std::optional<QString> m_serialId;
    std::optional<QString> m_deviceName;
    std::optional<QString> m_rtcStatus;
    std::optional<QJsonObject> m_flashStatus;
    std::optional<QMap<QString, QString>> m_lastFlight;
    std::optional<QString> m_flightsCsv;
    std::optional<QString> m_flightsCsvIp;
    QMap<QString, QJsonObject> m_flightCache;
    std::deque<DlRequest> m_dlQueue;
    bool m_queueRunning = false;
    bool m_prefetchAborted = false;
    std::optional<QString> m_pilotName;
    std::optional<QString> m_pilotNumber;
    QList<QJsonObject> m_pilots;
    std::vector<Timer> m_returnHomeTimers;
    // Shared with a running upload, which may outlive the service.
    std::shared_ptr<bool> m_uploading = std::make_shared<bool>(false);
};
