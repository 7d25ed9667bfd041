/*
 * Serves host lookups, interface listings and socket creation through Qt Network, turning Qt's
 * address objects into the app's own with networkAddress().
 */
#include "network/qt_network_backend.h"

#include "network/host_address.h"
#include "network/qt_stream_socket.h"

#include <QHostInfo>
#include <QNetworkInterface>

StreamSocket *QtNetworkBackend::createSocket(bool tls, QObject *parent)
{
    return new QtStreamSocket(tls, parent);
}

void QtNetworkBackend::lookupHost(const QString &hostName, LookupDone done)
{
    // The lookup returns at once and done runs later through the calling thread's event loop, with
    // either an empty list and an error text or the addresses and an empty text.
    QHostInfo::lookupHost(hostName, [done = std::move(done)](const QHostInfo &info) {
        if (info.error() != QHostInfo::NoError) {
            done({}, info.errorString());
            return;
        }
        QList<NetworkAddress> addresses;
        for (const QHostAddress &address : info.addresses())
            addresses << networkAddress(address);
        done(addresses, {});
    });
}

QList<NetworkBackend::InterfaceAddress> QtNetworkBackend::interfaceAddresses()
{
    QList<InterfaceAddress> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const bool loopbackInterface = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        // An address counts as loopback if either its interface or the address itself is.
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            result.append({networkAddress(entry.ip()), loopbackInterface || entry.ip().isLoopback()});
    }
    return result;
}
