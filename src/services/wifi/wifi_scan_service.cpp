#include "services/wifi/wifi_scan_service.h"

#include "utils/visible_controls.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace {
constexpr qsizetype kMaxSsidBytes = 32;
}

QString ssidText(const QByteArray &ssid)
{
    // A leading byte-order mark is part of the name, not a marker to drop.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(ssid);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(ssid);
}

QStringList wifiNetworkNames(const QList<QList<QByteArray>> &ssidsPerInterface)
{
    QSet<QString> names;
    for (const auto &ssids : ssidsPerInterface) {
        for (const QByteArray &ssid : ssids) {
            if (ssid.isEmpty() || ssid.size() > kMaxSsidBytes)
                continue;
            // A name is shown and may be picked: its control characters show as
            // signs, which the form refuses to send.
            const QString name = withVisibleControls(ssidText(ssid).trimmed());
            if (!name.isEmpty())
                names.insert(name);
        }
    }
    QStringList sorted(names.cbegin(), names.cend());
    // QString's operator< compares UTF-16 code units: upper case before lower case.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QCoro::Task<QStringList> scanWifiNetworks(WifiScanBackend &backend)
{
    auto reading = backend.rawSsids();
    const QList<QList<QByteArray>> ssids = co_await std::move(reading);
    co_return wifiNetworkNames(ssids);
}

QCoro::Task<QStringList> scanWifiNetworks()
{
    const std::unique_ptr<WifiScanBackend> backend = makePlatformWifiScanBackend();
    auto scanning = scanWifiNetworks(*backend);
    co_return co_await std::move(scanning);
}
