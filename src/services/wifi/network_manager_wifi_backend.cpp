/*
 * Collects SSID bytes from NetworkManager through a chain of D-Bus calls: the device list, each
 * device's type, a Wi-Fi device's access point paths, then each point's name. The calls run one
 * after another, so their timeouts add up when several go unanswered. A failed property read drops
 * only its own device or point, and the scan goes on.
 */
#include "services/wifi/network_manager_wifi_backend.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <optional>

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
constexpr uint kWifiDeviceType = 2;

// One property of an object; none when the call fails.
QCoro::Task<std::optional<QVariant>> property(QDBusConnection bus, QString path, QString interface, QString name)
{
    // The parameters are taken by value because rawSsids stores the task before awaiting it:
    // temporaries passed by reference would be gone when the coroutine resumes.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    QDBusPendingReply<QDBusVariant> reply = bus.asyncCall(call, NetworkManagerWifiBackend::kCallTimeoutMs);
    co_await reply;
    if (reply.isError())
        co_return std::nullopt;
    co_return reply.value().variant();
}

QList<QDBusObjectPath> objectPaths(const QVariant &value)
{
    // An array of object paths can arrive inside the variant still marshalled as a QDBusArgument,
    // which qdbus_cast unpacks.
    return qdbus_cast<QList<QDBusObjectPath>>(value);
}

} // namespace

NetworkManagerWifiBackend::NetworkManagerWifiBackend(QDBusConnection bus) : m_bus(std::move(bus)) {}

QCoro::Task<QList<QList<QByteArray>>> NetworkManagerWifiBackend::rawSsids()
{
    // A local handle to the same connection, so no member of the backend is read after a
    // suspension.
    const QDBusConnection bus = m_bus;
    QList<QList<QByteArray>> result;
    if (!bus.isConnected())
        co_return result;

    QDBusMessage listCall = QDBusMessage::createMethodCall(kService, kManagerPath, kService, QStringLiteral("GetDevices"));
    QDBusPendingReply<QList<QDBusObjectPath>> devices = bus.asyncCall(listCall, kCallTimeoutMs);
    co_await devices;
    if (devices.isError())
        co_return result;

    const QList<QDBusObjectPath> devicePaths = devices.value();
    for (const QDBusObjectPath &device : devicePaths) {
        auto typeRead = property(bus, device.path(), kDeviceInterface, QStringLiteral("DeviceType"));
        const std::optional<QVariant> type = co_await std::move(typeRead);
        // A device whose type cannot be read is skipped just like one that is not Wi-Fi.
        if (!type || type->toUInt() != kWifiDeviceType)
            continue;
        auto pointsRead = property(bus, device.path(), kWirelessInterface, QStringLiteral("AccessPoints"));
        const std::optional<QVariant> points = co_await std::move(pointsRead);
        if (!points)
            continue;
        QList<QByteArray> ssids;
        for (const QDBusObjectPath &point : objectPaths(*points)) {
            // An access point can vanish between the list and this read.
            auto ssidRead = property(bus, point.path(), kAccessPointInterface, QStringLiteral("Ssid"));
            const std::optional<QVariant> ssid = co_await std::move(ssidRead);
            if (ssid)
                ssids.append(qdbus_cast<QByteArray>(*ssid));
        }
        // Appended even when empty, so each Wi-Fi device whose point list was read has its own
        // list. Empty names stay in here; wifiNetworkNames drops them.
        result.append(ssids);
    }
    co_return result;
}

#ifndef Q_OS_WIN
// On Windows wifi_scan_service_windows.cpp defines this function instead, so a build has exactly
// one definition.
std::unique_ptr<WifiScanBackend> makePlatformWifiScanBackend()
{
    return std::make_unique<NetworkManagerWifiBackend>();
}
#endif
