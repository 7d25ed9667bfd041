#include "services/ble/ble_service.h"

#include "services/ble/platform_ble_backend.h"
#include "services/ble/qt_ble_central.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/service_registry.h"

#include <QJsonDocument>
#include <QPointer>

namespace {

std::unique_ptr<BleBackend> makeBackend(Clock &clock)
{
    return std::make_unique<PlatformBleBackend>(std::make_unique<QtBleCentral>(clock), clock);
}

} // namespace

BleService::BleService(ServiceRegistry &registry) : BleService(makeBackend(registry.clock()), registry.clock()) {}

BleService::BleService(std::unique_ptr<BleBackend> backend, Clock &clock, PreferencesStore *store)
    : m_backend(std::move(backend)),
      m_clock(clock),
      m_store(store),
      m_link(std::make_unique<BleLinkSession>(*m_backend, clock)),
      m_channel(std::make_unique<BleCommandChannel>(*m_link, *m_backend, clock))
{
    m_link->setChannel(m_channel.get());
    m_link->setStopScan([this] { return stopScan(); });
    QObject::connect(m_link.get(), &BleLinkSession::changed, this, &BleService::notifyListeners);
    QObject::connect(m_channel.get(), &BleCommandChannel::rxProgressChanged, this, &BleService::rxProgressChanged);
    QObject::connect(m_backend.get(), &BleBackend::writeError, m_channel.get(),
                     [this](const QString &id, const QString &reason) {
                         const auto &device = m_link->connectedDevice();
                         if (device && device->id.toLower() == id)
                             m_channel->onWriteError(reason);
                     });
}

BleService::~BleService()
{
    dispose();
}

void BleService::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Pending replies fail and timers stop before anything they use goes away.
    m_channel->dispose();
    m_link->dispose();
    QObject::disconnect(m_backend.get(), nullptr, this, nullptr);
    QObject::disconnect(m_backend.get(), nullptr, m_channel.get(), nullptr);
    m_backend->dispose();
}

QCoro::Task<bool> BleService::connect(AvBleDevice device)
{
    return m_link->connect(std::move(device));
}

QCoro::Task<void> BleService::ensureConnected()
{
    return m_link->ensureConnected();
}

QCoro::Task<void> BleService::disconnect()
{
    return m_link->disconnect();
}

QCoro::Task<void> BleService::stopScan()
{
    QPointer<BleService> self(this);
    try {
        co_await m_backend->stopScan();
    } catch (...) {
    }
    if (!self)
        co_return;
    m_isScanning = false;
    notifyListeners();
}

QCoro::Task<QJsonObject> BleService::jsonCommand(Request request, int maxAttempts, Duration timeout)
{
    const QString cmd = BleCommandChannel::cmdOf(request);
    const QString reply = co_await m_channel->sendCommand(std::move(request), maxAttempts, timeout);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatException(cmd + QStringLiteral(" no devolvió JSON: ") + reply);
    co_return doc.object();
}

QCoro::Task<QJsonObject> BleService::okCommand(Request request, QString failedText, int maxAttempts, Duration timeout)
{
    QJsonObject reply = co_await jsonCommand(std::move(request), maxAttempts, timeout);
    if (reply.value(QStringLiteral("ok")) != QJsonValue(true)) {
        const QJsonValue err = reply.value(QStringLiteral("err"));
        throw GeneralException(err.isUndefined() || err.isNull() ? failedText : jsonText(err));
    }
    co_return reply;
}

QCoro::Task<QString> BleService::flightsList()
{
    return m_channel->sendCommand(Request{{"cmd", "flights_list"}}, 3, Duration(30000));
}

QCoro::Task<QJsonObject> BleService::flightTelemetry(int id)
{
    Q_UNUSED(id);
    throw GeneralException(QStringLiteral("not built yet"));
    co_return QJsonObject();
}

QCoro::Task<QJsonObject> BleService::hwStatus()
{
    return jsonCommand(Request{{"cmd", "hwstatus"}});
}

QCoro::Task<QJsonObject> BleService::configGet()
{
    return jsonCommand(Request{{"cmd", "config_get"}});
}

QCoro::Task<void> BleService::configSet(Fields values)
{
    Q_UNUSED(values);
    co_return;
}

QCoro::Task<QJsonObject> BleService::rtcStatus()
{
    return jsonCommand(Request{{"cmd", "rtc_status"}});
}

QCoro::Task<QJsonObject> BleService::setTime(int ms, qint64 secs)
{
    return jsonCommand(Request{{"cmd", "set_time"}, {"secs", secs}, {"ms", ms}});
}

QCoro::Task<QJsonObject> BleService::setTime()
{
    const qint64 nowMs = m_clock.now().toMSecsSinceEpoch();
    return setTime(static_cast<int>(nowMs % 1000), nowMs / 1000);
}

QCoro::Task<QJsonObject> BleService::version()
{
    return jsonCommand(Request{{"cmd", "version"}});
}

QCoro::Task<QMap<QString, QString>> BleService::lastFlight()
{
    Request request{{"cmd", "last_flight"}};
    const QString reply = co_await m_channel->sendCommand(std::move(request));
    co_return parseLastFlight(reply);
}

QMap<QString, QString> BleService::parseLastFlight(const QString &reply)
{
    Q_UNUSED(reply);
    return {};
}

QCoro::Task<void> BleService::sleep()
{
    co_return;
}

QCoro::Task<void> BleService::erase()
{
    co_return;
}

QCoro::Task<void> BleService::wifiSet(Fields values)
{
    Q_UNUSED(values);
    co_return;
}

QCoro::Task<QJsonObject> BleService::flashStatus(Duration timeout)
{
    return jsonCommand(Request{{"cmd", "flash_status"}}, 2, timeout);
}

QCoro::Task<void> BleService::otaUpload(QByteArray image, QString md5, Progress onProgress, QString target)
{
    Q_UNUSED(image);
    Q_UNUSED(md5);
    Q_UNUSED(onProgress);
    Q_UNUSED(target);
    throw StateError(QStringLiteral("BLE no conectado"));
    co_return;
}

QCoro::Task<void> BleService::startScan()
{
    co_return;
}

void BleService::removeDevice(const AvBleDevice &device)
{
    const auto before = m_devices.size();
    m_devices.removeIf([&](const AvBleDevice &d) { return d.id == device.id; });
    if (m_devices.size() != before)
        notifyListeners();
}

void BleService::cacheDeviceName(const QString &id, const QString &name)
{
    Q_UNUSED(id);
    Q_UNUSED(name);
}

void BleService::cacheMacId(const QString &id, const QString &macId)
{
    Q_UNUSED(id);
    Q_UNUSED(macId);
}

QString BleService::macIdFromSerial(const std::optional<QString> &serial)
{
    if (!serial)
        return {};
    QString s = serial->trimmed();
    s.remove(QLatin1Char(':'));
    s = s.trimmed().toUpper();
    if (s.size() != 8)
        return {};
    for (QChar c : s) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return {};
    }
    return QStringLiteral("AV-") + s;
}
