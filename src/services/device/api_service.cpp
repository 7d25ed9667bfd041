#include "services/device/api_service.h"

#include "services/device/altrova_config_text.h"
#include "services/device/device_status_rules.h"
#include "services/device/firmware_upload.h"
#include "services/device/settings_forms.h"
#include "utils/async/clock.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>

namespace {

// A status field that must be text when present.
std::optional<QString> textField(const QJsonObject &map, const QString &key)
{
    const QJsonValue value = map.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw FormatException(QStringLiteral("\"%1\" is not a text").arg(key));
    return value.toString();
}

} // namespace

ApiService::ApiService(ServiceRegistry &registry)
    : m_clock(registry.clock()),
      m_http(m_clock, [this] { return m_deviceIp; }, m_wifiProgress)
{
}

ApiService::~ApiService()
{
    removeBleListener();
}

bool ApiService::isBleConnected() const
{
    return m_ble && m_ble->connState() == BleConnState::connected;
}

bool ApiService::hasBleSession() const
{
    return m_ble && m_ble->canReconnect();
}

bool ApiService::hasDeviceSession() const
{
    return (m_deviceIp && !m_deviceIp->isEmpty()) || isBleConnected() || hasBleSession() || m_serialId.has_value();
}

bool ApiService::isRecovery() const
{
    if (m_fwType == QStringLiteral("255"))
        return true;
    if (!m_flashStatus)
        return false;
    const QJsonValue fw = m_flashStatus->value(QStringLiteral("fw_type"));
    return fw.isDouble() && fw.toDouble() == 255.0;
}

bool ApiService::usesBle() const
{
    return isBleConnected();
}

void ApiService::setDeviceIp(const QString &address)
{
    m_flightCache.clear();
    m_flightsCsv.reset();
    m_flightsCsvIp.reset();
    m_deviceIp = address.trimmed().remove(QStringLiteral("http://"), Qt::CaseSensitive);
    notifyListeners();
}

void ApiService::clearDeviceData(bool keepBleSession)
{
    if (!keepBleSession)
        removeBleListener();
    m_firmwareVersion.reset();
    m_uiVersion.reset();
    m_serialId.reset();
    m_deviceName.reset();
    m_rtcStatus.reset();
    m_flashStatus.reset();
    m_lastFlight.reset();
    m_flightsCsv.reset();
    m_flightsCsvIp.reset();
    m_isLumo = false;
    m_flightCache.clear();
    if (!keepBleSession) {
        for (DlRequest &request : std::exchange(m_dlQueue, {})) {
            if (request.flightCompleter)
                request.flightCompleter->failWith(StateError(QStringLiteral("Dispositivo desconectado")));
            if (request.listCompleter)
                request.listCompleter->failWith(StateError(QStringLiteral("Dispositivo desconectado")));
        }
    }
    m_pilotName.reset();
    m_pilotNumber.reset();
    if (!keepBleSession)
        m_ble = nullptr;
    notifyListeners();
}

QCoro::Task<void> ApiService::fetchDeviceStatus()
{
    QPointer<ApiService> self(this);
    const QJsonObject status = co_await m_http.getFlashStatus();
    if (!self)
        co_return;
    m_flashStatus = status;
    m_firmwareVersion = textField(status, QStringLiteral("FirmwareVersion")).value_or(QString()).trimmed();
    m_serialId = textField(status, QStringLiteral("SerialID"));
    m_fwType = textField(status, QStringLiteral("FwType"));
    m_isLumo = DeviceStatusRules::isSmallEdition(
        status.value(QStringLiteral("hw_type")), status.value(QStringLiteral("FirmwareVersion")).toString());

    try {
        const QString config = co_await getAltrovaConfig();
        if (!self)
            co_return;
        if (auto name = configTextName(config))
            m_deviceName = *name;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        debugPrint(QStringLiteral("Error fetching name_in_kesto: ") + failureText(error));
        m_deviceName.reset();
    }

    std::optional<QString> ui;
    try {
        ui = co_await m_http.getFirmwareVersion();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    m_uiVersion = ui.value_or(QStringLiteral("Unknown"));

    std::optional<QString> rtc;
    try {
        rtc = co_await m_http.getRtcStatus();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    m_rtcStatus = rtc.value_or(QStringLiteral("Error"));

    std::optional<QString> lastCsv;
    try {
        lastCsv = co_await m_http.getLastFlightCsv();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    if (!lastCsv) {
        m_lastFlight.reset();
    } else if (auto parsed = DeviceStatusRules::parseLastFlightCsv(*lastCsv)) {
        m_lastFlight = std::move(*parsed);
    }
    notifyListeners();
}

QCoro::Task<QJsonObject> ApiService::getFlashStatus()
{
    if (usesBle())
        co_return m_flashStatus.value_or(QJsonObject());
    co_return co_await m_http.getFlashStatus();
}

QCoro::Task<std::optional<QJsonObject>> ApiService::getHwStatus()
{
    try {
        if (usesBle()) {
            QPointer<BleLink> ble = m_ble;
            co_return co_await ble->hwStatus();
        }
        co_return co_await m_http.getHwStatus();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[hwstatus] error: ") + failureText(error));
    }
    co_return std::nullopt;
}

void ApiService::returnToHomeAfterMessage()
{
    std::erase_if(m_returnHomeTimers, [](const Timer &t) { return !t || !t->isActive(); });
    m_returnHomeTimers.push_back(m_clock.singleShot(kReturnHomeDelay, [this] {
        m_returnHomeRequests.setValue(m_returnHomeRequests.value() + 1);
    }));
}

QCoro::Task<void> ApiService::disconnectBle()
{
    if (QPointer<BleLink> ble = m_ble)
        co_await ble->disconnect();
}

QCoro::Task<QJsonObject> ApiService::getFlashStatusForIp(QString address)
{
    auto task = m_http.getFlashStatusForIp(std::move(address));
    co_return co_await std::move(task);
}

QCoro::Task<QString> ApiService::getAltrovaConfigForIp(QString address)
{
    auto task = m_http.getAltrovaConfigForIp(std::move(address));
    co_return co_await std::move(task);
}

QCoro::Task<QString> ApiService::getAltrovaConfig()
{
    if (usesBle()) {
        QPointer<BleLink> ble = m_ble;
        const QJsonObject reply = co_await ble->configGet();
        debugPrint(QStringLiteral("BLE config_get raw: ") + redactedReplyText(reply));
        co_return renderConfigGetReply(reply);
    }
    co_return co_await m_http.getAltrovaConfig();
}

QCoro::Task<void> ApiService::saveAltrovaConfig(FormFields form)
{
    if (usesBle()) {
        QPointer<BleLink> ble = m_ble;
        auto task = ble->configSet(configSetFields(form));
        co_await std::move(task);
        co_return;
    }
    auto task = m_http.saveAltrovaConfig(std::move(form));
    co_await std::move(task);
}

QCoro::Task<void> ApiService::saveWifi(FormFields form)
{
    if (usesBle()) {
        QPointer<BleLink> ble = m_ble;
        auto task = ble->wifiSet(wifiSetFields(form));
        co_await std::move(task);
        co_return;
    }
    auto task = m_http.saveWifi(std::move(form));
    co_await std::move(task);
}

QCoro::Task<void> ApiService::uploadFirmware(QByteArray bytes, QString fileName, std::function<void(double)> onProgress)
{
    // An empty image would still pass the logger's checks of the upload itself.
    if (bytes.isEmpty())
        throw GeneralException(QStringLiteral("The firmware image is empty"));
    // Two uploads at once would interleave in the logger's one update slot.
    if (*m_uploading)
        throw StateError(QStringLiteral("A firmware upload is already running"));
    const std::shared_ptr<bool> uploading = m_uploading;
    *uploading = true;
    const auto done = qScopeGuard([uploading] { *uploading = false; });

    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    const bool ble = usesBle();
    debugPrint(QStringLiteral("[OTA] start filename=") + fileName + QStringLiteral(" size=")
               + QString::number(bytes.size()) + QStringLiteral(" md5=") + md5 + QStringLiteral(" transport=")
               + (ble ? QStringLiteral("BLE") : QStringLiteral("WiFi")));
    if (ble) {
        QPointer<BleLink> link = m_ble;
        auto task = FirmwareUpload::overBle(m_clock, *link, std::move(bytes), md5, std::move(fileName),
                                            std::move(onProgress));
        co_await std::move(task);
        co_return;
    }
    auto task = FirmwareUpload::overWifi(m_clock, m_deviceIp.value_or(QString()), std::move(bytes),
                                         std::move(fileName), std::move(onProgress));
    co_await std::move(task);
}

QCoro::Task<void> ApiService::eraseDevice()
{
    if (usesBle()) {
        QPointer<BleLink> ble = m_ble;
        auto task = ble->erase();
        co_await std::move(task);
        co_return;
    }
    auto task = m_http.erase();
    co_await std::move(task);
}

QCoro::Task<void> ApiService::sleepDevice()
{
    if (usesBle()) {
        QPointer<BleLink> ble = m_ble;
        auto task = ble->sleep();
        co_await std::move(task);
        co_return;
    }
    auto task = sendCommand();
    co_await std::move(task);
}

QCoro::Task<void> ApiService::sendCommand()
{
    auto task = m_http.sendCommand();
    co_await std::move(task);
}

QCoro::Task<QByteArray> ApiService::downloadFlash()
{
    if (!m_deviceIp || m_deviceIp->isEmpty())
        throw WifiRequiredException();
    auto task = m_http.downloadFlash();
    co_return co_await std::move(task);
}

QCoro::Task<QJsonObject> ApiService::getRepartitionStatus()
{
    auto task = m_http.getRepartitionStatus();
    co_return co_await std::move(task);
}

void ApiService::attachBleForOta(BleLink *ble)
{
    removeBleListener();
    m_ble = ble;
    if (ble)
        m_bleListener = connect(ble, &Notifier::changed, this, &ApiService::onBleStateChanged);
}

void ApiService::removeBleListener()
{
    if (m_bleListener)
        QObject::disconnect(m_bleListener);
    m_bleListener = {};
}

void ApiService::onBleStateChanged()
{
    if (!m_ble || m_ble->connState() != BleConnState::disconnected)
        return;
    const bool keep = m_ble->canReconnect();
    debugPrint(QStringLiteral("ApiService: BLE link lost — clearing device data")
               + (keep ? QStringLiteral(" (session kept for reconnect)") : QString()));
    clearDeviceData(keep);
}

QCoro::Task<QString> ApiService::getAllFlightRecordsCsv(bool forceRefresh)
{
    if (!m_deviceIp || m_deviceIp->isEmpty())
        throw DeviceDisconnectedException();
    const QString address = *m_deviceIp;
    if (!forceRefresh && m_flightsCsvIp == address && m_flightsCsv) {
        debugPrint(QStringLiteral("Returning cached flight records for ") + address);
        co_return *m_flightsCsv;
    }
    QPointer<ApiService> self(this);
    const QString text = co_await m_http.fetchFlightsCsv();
    // A list fetched for another address must not be cached for this one.
    if (self && self->m_deviceIp == address) {
        self->m_flightsCsv = text;
        self->m_flightsCsvIp = address;
    }
    co_return text;
}

QCoro::Task<QJsonObject> ApiService::getFlightData(std::optional<QString> flightId)
{
    if (flightId && flightId->isEmpty())
        flightId.reset();
    const QString key = flightId.value_or(DlRequest::kLatest);
    if (const auto cached = m_flightCache.constFind(key); cached != m_flightCache.constEnd())
        co_return *cached;
    if (!m_deviceIp || m_deviceIp->isEmpty())
        throw DeviceDisconnectedException();
    const QString address = *m_deviceIp;
    QPointer<ApiService> self(this);
    const QJsonObject data = co_await m_http.fetchFlightData(flightId);
    if (self && self->m_deviceIp == address)
        self->m_flightCache.insert(key, data);
    co_return data;
}

void ApiService::prefetchFlights(const QStringList &ids)
{
    // Prefetching serves the Bluetooth queue; over Wi-Fi each flight is fetched when shown.
    Q_UNUSED(ids);
}

void ApiService::abortPrefetch()
{
    m_prefetchAborted = true;
}

void ApiService::resumePrefetch()
{
    m_prefetchAborted = false;
}

IntValueNotifier *ApiService::fetchProgressNotifier()
{
    if (m_deviceIp && !m_deviceIp->isEmpty())
        return &m_wifiProgress;
    return nullptr;
}
