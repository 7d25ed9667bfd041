/*
 * Answers the host lookups and interface queries of LAN discovery from a shared script, so a test
 * picks each outcome without a real resolver. Scripted failures are thrown as GeneralException,
 * and a hanging lookup stays suspended until the test completes the script's completer.
 */
#include "fakes/fake_discovery_network.h"

#include "utils/network/host_address.h"
#include "utils/failures.h"

QCoro::Task<QList<NetworkAddress>> FakeDiscoveryNetwork::resolve(QString hostName)
{
    auto script = m_script; // this object may be gone when the lookup answers
    script->lookedUp << hostName;
    switch (script->resolve) {
    case Script::Resolve::answer:
        co_return script->resolved;
    case Script::Resolve::fail:
        throw GeneralException(QStringLiteral("Host not found"));
    case Script::Resolve::hang:
        break;
    }
    co_return co_await script->hangingLookup.future();
}

QList<DiscoveryNetwork::InterfaceAddress> FakeDiscoveryNetwork::interfaceAddresses()
{
    if (m_script->interfacesFail)
        throw GeneralException(QStringLiteral("no interface list"));
    return m_script->interfaces;
}

QList<DiscoveryNetwork::InterfaceAddress> FakeDiscoveryNetwork::interfaces(const QStringList &texts)
{
    QList<InterfaceAddress> out;
    for (const QString &t : texts) {
        const bool loopback = t.startsWith(QLatin1String("lo:"));
        out.append({networkAddress(QHostAddress(loopback ? t.mid(3) : t)), loopback});
    }
    return out;
}

QList<NetworkAddress> FakeDiscoveryNetwork::addresses(const QStringList &texts)
{
    QList<NetworkAddress> out;
    for (const QString &t : texts)
        out << networkAddress(QHostAddress(t));
    return out;
}
