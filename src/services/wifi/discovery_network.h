#pragma once

#include "utils/network/network_address.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// What LAN discovery needs of the operating system's network layer: the
// resolver, the interface addresses and the port the logger serves on. Tests
// hand in loopback addresses so that no probe leaves the machine.
class DiscoveryNetwork {
public:
    struct InterfaceAddress {
        NetworkAddress address;
        // The address belongs to a loopback interface (or is itself a loopback address).
        bool loopback = false;
    };

    virtual ~DiscoveryNetwork() = default;

    // Every address the resolver gives for the name; fails or gives none when it knows none.
    virtual QCoro::Task<QList<NetworkAddress>> resolve(QString hostName) = 0;
    // Every address of every interface; throws when the list cannot be read.
    virtual QList<InterfaceAddress> interfaceAddresses() = 0;
    // Port the probes go to; none: the HTTP default.
    virtual std::optional<quint16> probePort() const { return std::nullopt; }
};

// The system's resolver (QHostInfo) and interface list (QNetworkInterface).
class SystemDiscoveryNetwork final : public DiscoveryNetwork {
public:
    QCoro::Task<QList<NetworkAddress>> resolve(QString hostName) override;
    QList<InterfaceAddress> interfaceAddresses() override;
};
