#pragma once

#include "services/wifi/discovery_network.h"
#include "utils/async/attempts.h"
#include "utils/notifier.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
class Clock;
class ServiceRegistry;
class SettingsService;

// A logger found on the local network.
struct DiscoveredDevice {
    QString ip; // the address probed (with ":port" only when the probes go to a port of their own)
    std::optional<QString> serialId;
    QString displayName;
    std::optional<QString> firmwareVersion;
    std::optional<QString> ssid;
    bool isRecovery = false;

    bool operator==(const DiscoveredDevice &) const = default;
};

// Finds loggers on the local network without a multicast query of its own: it
// resolves the logger's local host name and probes address 1 of every local
// IPv4 network (where a logger serving its own access point answers) with the
// status request, then fetches each logger's details beside the probe loop.
class MdnsDiscoveryService : public Notifier {
    Q_OBJECT
public:
    // How long the resolver and each probe may take.
    static constexpr std::chrono::milliseconds kResolveTimeout{5000};
    static constexpr std::chrono::milliseconds kProbeTimeout{3000};

    // The pilot of a logger by its serial, none when no pilot of the selected
    // competition owns it. May throw.
    using PilotLookup =
        std::function<std::optional<QJsonObject>(ApiService &api, const QString &serial, const QString &competitionId)>;

    explicit MdnsDiscoveryService(ServiceRegistry &registry);
    MdnsDiscoveryService(Clock &clock, std::unique_ptr<DiscoveryNetwork> network,
                         QString hostName = loggerHostName());
    ~MdnsDiscoveryService() override;

    const QList<DiscoveredDevice> &devices() const { return m_devices; }
    const QSet<QString> &pendingIps() const { return m_pendingIps; }
    bool isSearching() const { return m_isSearching; }

    // Stops a running search, then runs a new one until its probe loop ends.
    // Details of the loggers found may arrive later.
    QCoro::Task<void> startDiscovery(ApiService &api, SettingsService &settings);
    void stopDiscovery();
    void clearDevices();
    void removeByIp(const QString &ip);

    void setPilotLookup(PilotLookup lookup) { m_pilotLookup = std::move(lookup); }
    // Titles the listed loggers that a pilot of the competition owns by that
    // pilot: the competition's list may arrive after they were found.
    void retitleByPilots(ApiService &api, const QString &competitionId);

    // The logger's name on the local link, a build setting.
    static QString loggerHostName();

    // Addresses to probe, in order: the resolved IPv4 addresses, then address 1
    // of the network of every IPv4 interface address (loopback and link-local
    // left out); each address once, at its first place.
    static QStringList candidates(const QList<NetworkAddress> &resolved,
                                  const QList<DiscoveryNetwork::InterfaceAddress> &interfaces);

    // The list title from the serial alone: "My_Av_" + its last four hex digits.
    static QString provisionalName(const std::optional<QString> &serial);
    // The recovery rule on a status reply.
    static bool isRecoveryStatus(const QJsonObject &status);
    // "LastName, FirstName" without the empty ones.
    static QString pilotDisplayName(const QJsonObject &pilot);

private:
    QCoro::Task<QStringList> collectCandidates(Attempts::Token search);
    QCoro::Task<void> fetchDetails(ApiService &api, SettingsService &settings, QString address,
                                   Attempts::Token search, Attempts::Token list);
    bool isListed(const QString &ip) const;
    // The title a pilot of the competition gives the logger: none without a
    // pilot, empty for a pilot without names. May throw.
    std::optional<QString> pilotTitle(ApiService &api, const std::optional<QString> &serial,
                                      const std::optional<QString> &competitionId) const;
    QString probeAddress(const QString &candidate) const;

    Clock &m_clock;
    std::unique_ptr<DiscoveryNetwork> m_network;
    QString m_hostName;
    PilotLookup m_pilotLookup;

    QList<DiscoveredDevice> m_devices;
    QSet<QString> m_pendingIps;
    bool m_isSearching = false;
    // A search lasts until the next one or stopDiscovery.
    Attempts m_searches;
    // A list lasts until clearDevices: a details step started before a clear adds nothing after it.
    Attempts m_lists;
};
