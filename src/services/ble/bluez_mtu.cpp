/*
 * Finds a link's ATT MTU by asking BlueZ for its objects and looking at those below the device.
 * read() makes the D-Bus call and hands the reply to mtuFromObjects(), which picks the paths with
 * the help of deviceNode(). A failed call and a device without an MTU both end as an empty
 * optional.
 */
#include "services/ble/bluez_mtu.h"

#include <QCoro/QCoroDBus>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

namespace BluezMtu {

QString deviceNode(const QString &address)
{
    QString node = address.toUpper();
    node.replace(QLatin1Char(':'), QLatin1Char('_'));
    return QStringLiteral("dev_") + node;
}

std::optional<int> mtuFromObjects(const ManagedObjects &objects, const QString &address)
{
    // The slashes on both sides admit only objects below the device, such as
    // /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF/service0010/char0011, and not the device object
    // itself.
    const QString marker = QLatin1Char('/') + deviceNode(address) + QLatin1Char('/');
    std::optional<int> best;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (!it.key().path().contains(marker))
            continue;
        for (const char *iface : {"org.bluez.GattCharacteristic1", "org.bluez.GattDescriptor1"}) {
            const auto props = it.value().constFind(QLatin1String(iface));
            if (props == it.value().cend())
                continue;
            // A missing property gives an invalid QVariant, so ok stays false and the entry is
            // skipped; with 23 and 517 listed the result is 517.
            const QVariant mtu = props->value(QStringLiteral("MTU"));
            bool ok = false;
            const int value = mtu.toInt(&ok);
            if (ok && value > 0 && (!best || value > *best))
                best = value;
        }
    }
    return best;
}

QCoro::Task<std::optional<int>> read(QDBusConnection bus, QString address, int timeoutMs)
{
    // Both map types must be registered before reply.value() can unpack the nested answer.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    Q_UNUSED(registered);
    if (!bus.isConnected())
        co_return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    // The time-out keeps a stalled bus from holding the connection up.
    QDBusPendingReply<ManagedObjects> reply = bus.asyncCall(call, timeoutMs);
    co_await reply;
    if (reply.isError())
        co_return std::nullopt;
    co_return mtuFromObjects(reply.value(), address);
}

} // namespace BluezMtu
