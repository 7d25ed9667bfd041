#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

// Where the system keeps the Wi-Fi networks it currently sees (its own
// background scans; nothing here asks for a new scan).
class WifiScanBackend {
public:
    virtual ~WifiScanBackend() = default;
    // The raw network names (SSID bytes) of every wireless interface, one list
    // per interface. Empty when the Wi-Fi service or an interface is missing;
    // throws only for failures of another kind.
    virtual QCoro::Task<QList<QList<QByteArray>>> rawSsids() = 0;
};

// The names the Wi-Fi setup form offers: an SSID of 1 to 32 bytes, read as
// UTF-8 when it is valid UTF-8 and byte by byte otherwise, trimmed, not empty,
// with its control characters written as visible signs; each name once, sorted
// by character code.
QStringList wifiNetworkNames(const QList<QList<QByteArray>> &ssidsPerInterface);

// The SSID bytes as text (UTF-8 when valid, else one character per byte).
QString ssidText(const QByteArray &ssid);

// The Wi-Fi networks the computer sees now.
QCoro::Task<QStringList> scanWifiNetworks();
QCoro::Task<QStringList> scanWifiNetworks(WifiScanBackend &backend);

// NetworkManager on Linux, the Native Wi-Fi API on Windows.
std::unique_ptr<WifiScanBackend> makePlatformWifiScanBackend();
