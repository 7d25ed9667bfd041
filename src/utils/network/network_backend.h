#pragma once

#include "utils/network/network_address.h"

#include <QList>
#include <QString>

#include <functional>

class QObject;
class StreamSocket;

// What the app takes of Qt Network, as the network module provides it (see
// network_module.h for how it is opened).
class NetworkBackend {
public:
    struct InterfaceAddress {
        NetworkAddress address;
        // The address belongs to a loopback interface (or is itself a loopback address).
        bool loopback = false;
    };
    // The addresses found, or an error text (and no addresses) when the name is unknown.
    using LookupDone = std::function<void(const QList<NetworkAddress> &addresses, const QString &error)>;

    virtual ~NetworkBackend() = default;

    // A new socket, owned by parent.
    virtual StreamSocket *createSocket(bool tls, QObject *parent) = 0;
    // Asks the system's resolver; done is called once, from the event loop.
    virtual void lookupHost(const QString &hostName, LookupDone done) = 0;
    // Every address of every interface.
    virtual QList<InterfaceAddress> interfaceAddresses() = 0;
};

// The module's one entry point: its backend, which lives as long as the program.
using NetworkBackendFunction = NetworkBackend *(*)();
inline constexpr const char *kNetworkBackendSymbol = "altrova_network_backend";
