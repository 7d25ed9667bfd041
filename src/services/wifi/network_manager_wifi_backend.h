#pragma once

#include "services/wifi/wifi_scan_service.h"

#include <QDBusConnection>

// The access points NetworkManager lists for each Wi-Fi device, read over the
// system bus. No NetworkManager, or a failed device list, gives no networks;
// a device or access point that fails to answer is left out.
class NetworkManagerWifiBackend final : public WifiScanBackend {
public:
    // Longest wait for one bus call.
    static constexpr int kCallTimeoutMs = 5000;

    explicit NetworkManagerWifiBackend(QDBusConnection bus = QDBusConnection::systemBus());

    QCoro::Task<QList<QList<QByteArray>>> rawSsids() override;

private:
    QDBusConnection m_bus;
};
