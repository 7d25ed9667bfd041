#pragma once

#include "services/wifi/discovery_network.h"
#include "utils/async/completer.h"

#include <QStringList>

#include <memory>

// The resolver, interface list and probe port LAN discovery sees, as a test
// scripts them. Tests hand out loopback addresses only (an interface such as
// 127.0.0.2 makes 127.0.0.1 the candidate), so no probe leaves the machine.
class FakeDiscoveryNetwork final : public DiscoveryNetwork {
public:
    struct Script {
        enum class Resolve { answer, fail, hang };
        Resolve resolve = Resolve::fail;
        QList<NetworkAddress> resolved;
        QList<InterfaceAddress> interfaces;
        bool interfacesFail = false;
        std::optional<quint16> port;
        // The names asked of the resolver, in order.
        QStringList lookedUp;
        // Answers a lookup scripted to hang (never, unless the test does).
        Completer<QList<NetworkAddress>> hangingLookup;
    };

    // The script outlives this object, which discovery owns and may destroy mid-lookup.
    explicit FakeDiscoveryNetwork(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    QCoro::Task<QList<NetworkAddress>> resolve(QString hostName) override;
    QList<InterfaceAddress> interfaceAddresses() override;
    std::optional<quint16> probePort() const override { return m_script->port; }

    // "lo:" before an address marks it as one of a loopback interface.
    static QList<InterfaceAddress> interfaces(const QStringList &texts);
    static QList<NetworkAddress> addresses(const QStringList &texts);

private:
    std::shared_ptr<Script> m_script;
};
