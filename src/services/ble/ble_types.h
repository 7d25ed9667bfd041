#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// State of the Bluetooth link.
enum class BleConnState { disconnected, connecting, connected };

// "BleConnState.connected" and so on.
QString connStateText(BleConnState state);

// One advertising device as the backend reports it.
struct BleScanResult {
    QString id;   // lower-case Bluetooth address
    QString name; // last non-empty advertised local name
    int rssi = 0;
    QMap<int, QByteArray> manufacturerData; // company id -> bytes after it
};

// The logger's GATT characteristics (their service is found at connect).
namespace BleUuids {
inline const QString keepalive = QStringLiteral("beb5483e-36e1-4688-b7f5-ea07361b26a8");
inline const QString command = QStringLiteral("beb5483f-36e1-4688-b7f5-ea07361b26a8");
inline const QString reply = QStringLiteral("beb54840-36e1-4688-b7f5-ea07361b26a8");
} // namespace BleUuids
