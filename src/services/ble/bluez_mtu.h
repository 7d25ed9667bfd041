#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

// BlueZ knows the negotiated ATT MTU of a link (on its GATT characteristics)
// even when Qt reports none. These helpers read it over D-Bus.
namespace BluezMtu {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// "dev_AA_BB_CC_DD_EE_FF" for the address aa:bb:cc:dd:ee:ff.
QString deviceNode(const QString &address);

// The largest MTU that BlueZ lists under the device, none when it lists none.
std::optional<int> mtuFromObjects(const ManagedObjects &objects, const QString &address);

// Asks org.bluez on the bus; none on any failure or after timeoutMs.
QCoro::Task<std::optional<int>> read(QDBusConnection bus, QString address, int timeoutMs = 2000);

} // namespace BluezMtu

Q_DECLARE_METATYPE(BluezMtu::InterfaceMap)
Q_DECLARE_METATYPE(BluezMtu::ManagedObjects)
