#include "services/ble/ble_service.h"

#include "services/ble/platform_ble_backend.h"
#include "services/ble/qt_ble_central.h"
#include "utils/failures.h"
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

BleService::BleService(std::unique_ptr<BleBackend> backend, Clock &clock)
    : m_backend(std::move(backend)),
      m_clock(clock),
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

QCoro::Task<QJsonObject> BleService::hwStatus()
{
    return jsonCommand(Request{{"cmd", "hwstatus"}});
}

QCoro::Task<QJsonObject> BleService::configGet()
{
    return jsonCommand(Request{{"cmd", "config_get"}});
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
