#pragma once

#include "utils/network/network_address.h"
#include "utils/network/network_backend.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// What LAN discovery needs of the operating system's network layer: the
// resolver, the interface addresses and the port the logger serves on. Tests
// hand in loopback addresses so that no probe leaves the machine.
class DiscoveryNetwork {
public:
    using InterfaceAddress = NetworkBackend::InterfaceAddress;

    virtual ~DiscoveryNetwork() = default;

    // Every address the resolver gives for the name; fails or gives none when it knows none.
    virtual QCoro::Task<QList<NetworkAddress>> resolve(QString hostName) = 0;
    // Every address of every interface; throws when the list cannot be read.
    virtual QList<InterfaceAddress> interfaceAddresses() = 0;
    // Port the probes go to; none: the HTTP default.
    virtual std::optional<quint16> probePort() const { return std::nullopt; }
};

// The system's resolver and interface list, from the network module (opened at
// the first call; where it cannot be opened, both fail with the reason).
class SystemDiscoveryNetwork final : public DiscoveryNetwork {
public:
    QCoro::Task<QList<NetworkAddress>> resolve(QString hostName) override;
    QList<InterfaceAddress> interfaceAddresses() override;
};
