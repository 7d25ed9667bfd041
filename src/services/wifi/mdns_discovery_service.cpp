/*
 * Finds loggers on the local network and keeps an observable list of them. A search gathers
 * candidate addresses from a host name lookup and the local interfaces, probes them one after
 * another, and starts a separate detail task for each that answers with a serial number. The
 * device list and the set of pending addresses are shared by these tasks. Since a search can be
 * replaced, stopped or cleared while a task waits, tasks check their tokens and the lifetime of
 * the objects they use after an await, before touching that state again.
 */
#include "services/wifi/mdns_discovery_service.h"

#include "build_info.h"
#include "services/device/altrova_config_text.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/network_binding_service.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/network/host_address.h"
#include "utils/service_registry.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QNetworkInterface>

#include <cmath>

namespace {

// The task's result, or none when the limit passes first. The task runs on
// after the limit; only its result is dropped.
template <class T>
QCoro::Task<std::optional<T>> within(Clock &clock, QCoro::Task<T> task, Clock::Duration limit)
{
    // The runner and the timer hold copies of one completer, so whichever finishes first decides
    // what the await below yields. A task that fails before the limit has its exception rethrown
    // there.
    Completer<std::optional<T>> done;
    // Takes its data as parameters and captures nothing: parameters live in the coroutine's own
    // frame, while captures would go with the lambda when this function returns after the limit.
    auto runner = [](QCoro::Task<T> inner, Completer<std::optional<T>> result) -> QCoro::Task<void> {
        try {
            T value = co_await std::move(inner);
            result.complete(std::optional<T>(std::move(value)));
        } catch (...) {
            result.fail(std::current_exception());
        }
    };
    auto running = runner(std::move(task), done);
    // Dropping a QCoro task does not cancel its coroutine, which is why the work can run on
    // unattended.
    Q_UNUSED(running);
    Timer timer = clock.singleShot(limit, [done]() mutable { done.complete(std::nullopt); });
    co_return co_await done.future();
}

// A status field in its text form; none when absent.
std::optional<QString> textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers print without a fraction or exponent, so 255.0 gives "255". The bound lies
        // just under 2^53, about 9.007e15, up to which a double holds every integer exactly.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return valueText(d);
    }
    default:
        return valueText(value.toVariant());
    }
}

QString nameText(const QJsonValue &value)
{
    return textForm(value).value_or(QString());
}

} // namespace

// An unknown name is delivered as an exception, not as an empty list; collectCandidates absorbs
// it.
QCoro::Task<QList<NetworkAddress>> SystemDiscoveryNetwork::resolve(QString hostName)
{
    // Only the completer is captured: the lookup may answer after this object is gone.
    Completer<QList<NetworkAddress>> done;
    QHostInfo::lookupHost(hostName, [done](const QHostInfo &info) mutable {
        if (info.error() != QHostInfo::NoError) {
            done.failWith(GeneralException(info.errorString()));
            return;
        }
        QList<NetworkAddress> addresses;
        for (const QHostAddress &address : info.addresses())
            addresses << networkAddress(address);
        done.complete(addresses);
    });
    co_return co_await done.future();
}

// Loopback is marked when either the interface or the address itself says so; candidates relies on
// that mark to skip the entry.
QList<DiscoveryNetwork::InterfaceAddress> SystemDiscoveryNetwork::interfaceAddresses()
{
    QList<InterfaceAddress> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const bool loopbackInterface = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            result.append({networkAddress(entry.ip()), loopbackInterface || entry.ip().isLoopback()});
    }
    return result;
}

// Adds the pilot lookup through ApiService to the plain constructor. Without a lookup pilotTitle
// yields none, and devices are titled from their own data.
MdnsDiscoveryService::MdnsDiscoveryService(ServiceRegistry &registry)
    : MdnsDiscoveryService(registry.clock(), std::make_unique<SystemDiscoveryNetwork>())
{
    setPilotLookup([](ApiService &api, const QString &serial, const QString &competitionId) {
        return api.getPilotForSerial(serial, competitionId);
    });
}

MdnsDiscoveryService::MdnsDiscoveryService(Clock &clock, std::unique_ptr<DiscoveryNetwork> network, QString hostName)
    : m_clock(clock), m_network(std::move(network)), m_hostName(std::move(hostName))
{
}

MdnsDiscoveryService::~MdnsDiscoveryService() = default;

QString MdnsDiscoveryService::loggerHostName()
{
    return QString::fromUtf8(BuildInfo::kLoggerHostName);
}

// Resolved addresses come first and are therefore probed first; repeats keep their earliest place.
// Only IPv4 is used.
QStringList MdnsDiscoveryService::candidates(const QList<NetworkAddress> &resolved,
                                             const QList<DiscoveryNetwork::InterfaceAddress> &interfaces)
{
    QStringList out;
    const auto add = [&out](const QString &address) {
        if (!out.contains(address))
            out.append(address);
    };
    for (const NetworkAddress &address : resolved) {
        if (address.ipv4)
            add(address.text);
    }
    for (const auto &entry : interfaces) {
        if (entry.loopback || entry.address.linkLocal || !entry.address.ipv4)
            continue;
        // Guesses that the logger is host 1 of the network this machine is on, as when it runs its
        // own access point: a local a.b.c.37 gives the candidate a.b.c.1. The first three parts
        // are taken as the network, whatever the real mask.
        const QStringList parts = entry.address.text.split(u'.');
        if (parts.size() == 4)
            add(parts[0] + u'.' + parts[1] + u'.' + parts[2] + QStringLiteral(".1"));
    }
    return out;
}

// Title until a better name is known. Separators are dropped first: "AB-12:cd" leaves "AB12cd" and
// gives "My_Av_12CD". With fewer than four hex digits, or no serial, the plain name is used.
QString MdnsDiscoveryService::provisionalName(const std::optional<QString> &serial)
{
    QString digits;
    for (const QChar c : serial.value_or(QString())) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
            digits.append(c);
    }
    if (digits.size() >= 4)
        return QStringLiteral("My_Av_") + digits.right(4).toUpper();
    return QStringLiteral("Altrova");
}

bool MdnsDiscoveryService::isRecoveryStatus(const QJsonObject &status)
{
    // The second spelling is read only when the first is absent or null. The type may be a number
    // or text, so 255, "255" and "FF" all count; any other type still leaves the firmware version
    // to decide.
    QJsonValue type = status.value(QStringLiteral("FwType"));
    if (type.isUndefined() || type.isNull())
        type = status.value(QStringLiteral("fwtype"));
    if (type.isDouble() && type.toDouble() == 255.0)
        return true;
    if (const auto text = textForm(type)) {
        if (*text == QLatin1String("255") || text->toLower() == QLatin1String("ff"))
            return true;
    }
    const auto version = textForm(status.value(QStringLiteral("FirmwareVersion")));
    return version && version->toUpper() == QLatin1String("RECOVERY");
}

// Gives "Last, First", or the one name present without a comma. The result is empty when both are
// missing.
QString MdnsDiscoveryService::pilotDisplayName(const QJsonObject &pilot)
{
    QStringList names;
    for (const char *key : {"LastName", "FirstName"}) {
        const QString name = nameText(pilot.value(QLatin1String(key)));
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(QStringLiteral(", "));
}

// Callers depend on the difference between none, meaning no pilot was found or could be looked up,
// and an empty string, meaning a pilot without names. fetchDetails asks the logger for its own
// name only in the first case.
std::optional<QString> MdnsDiscoveryService::pilotTitle(ApiService &api, const std::optional<QString> &serial,
                                                        const std::optional<QString> &competitionId) const
{
    if (!serial || !competitionId || competitionId->isEmpty() || !m_pilotLookup)
        return std::nullopt;
    const std::optional<QJsonObject> pilot = m_pilotLookup(api, *serial, *competitionId);
    if (!pilot)
        return std::nullopt;
    return pilotDisplayName(*pilot);
}

// Applies the pilots to devices already listed. A lookup that throws is logged and costs only that
// device its new title; listeners are told once, and only if a title really changed.
void MdnsDiscoveryService::retitleByPilots(ApiService &api, const QString &competitionId)
{
    bool changed = false;
    for (DiscoveredDevice &device : m_devices) {
        std::optional<QString> name;
        try {
            name = pilotTitle(api, device.serialId, competitionId);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Error looking up the pilot of ") + device.ip + QStringLiteral(": ")
                       + failureText(e));
        }
        if (name && !name->isEmpty() && device.displayName != *name) {
            device.displayName = *name;
            changed = true;
        }
    }
    if (changed)
        notifyListeners();
}

bool MdnsDiscoveryService::isListed(const QString &ip) const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(), [&](const DiscoveredDevice &d) { return d.ip == ip; });
}

// The result, with its port if there is one, is also the key under which a device is listed and
// pending, so comparisons must use this form and not the bare candidate.
QString MdnsDiscoveryService::probeAddress(const QString &candidate) const
{
    const auto port = m_network->probePort();
    return port ? candidate + u':' + QString::number(*port) : candidate;
}

void MdnsDiscoveryService::stopDiscovery()
{
    // Makes the token of a running search stale, so its tasks give up at their next check. Devices
    // already found stay listed.
    m_searches.end();
    m_isSearching = false;
    notifyListeners();
}

void MdnsDiscoveryService::clearDevices()
{
    // A new list token stops running detail tasks from putting devices back. The search itself
    // goes on, and later finds carry the new token.
    m_lists.start();
    m_devices.clear();
    m_pendingIps.clear();
    notifyListeners();
}

void MdnsDiscoveryService::removeByIp(const QString &ip)
{
    if (m_devices.removeIf([&](const DiscoveredDevice &d) { return d.ip == ip; }) > 0)
        notifyListeners();
}

// Neither source is essential: a failed or slow lookup, or a failing interface query, just
// contributes nothing. A stale search gets an empty list.
QCoro::Task<QStringList> MdnsDiscoveryService::collectCandidates(Attempts::Token search)
{
    const LifetimeGuard self(this);
    QList<NetworkAddress> resolved;
    try {
        auto lookup = within(m_clock, m_network->resolve(m_hostName), kResolveTimeout);
        auto addresses = co_await std::move(lookup);
        if (addresses)
            resolved = std::move(*addresses);
    } catch (const std::exception &) {
        // An unknown name only leaves the resolver's candidates out.
    }
    // The guard is tested first, because after the await this object may be gone and its members
    // must not be read.
    if (!self || !m_searches.isCurrent(search))
        co_return QStringList();

    QList<DiscoveryNetwork::InterfaceAddress> interfaces;
    try {
        interfaces = m_network->interfaceAddresses();
    } catch (const std::exception &) {
        interfaces.clear();
    }
    co_return candidates(resolved, interfaces);
}

QCoro::Task<void> MdnsDiscoveryService::startDiscovery(ApiService &api, SettingsService &settings)
{
    // Ends the previous search before the list is emptied, so that its tasks cannot add to the new
    // one.
    stopDiscovery();
    const Attempts::Token search = m_searches.start();
    m_isSearching = true;
    m_devices.clear();
    m_pendingIps.clear();
    notifyListeners();

    const LifetimeGuard self(this);
    const LifetimeGuard apiAlive(&api);
    const LifetimeGuard settingsAlive(&settings);
    // The order matters: short-circuiting keeps m_searches from being read once this object is
    // gone.
    const auto current = [&] { return self && apiAlive && settingsAlive && m_searches.isCurrent(search); };

    auto collecting = collectCandidates(search);
    const QStringList addresses = co_await std::move(collecting);
    if (!current())
        co_return;

    for (const QString &candidate : addresses) {
        const QString address = probeAddress(candidate);
        if (isListed(address) || m_pendingIps.contains(address))
            continue;
        std::optional<QJsonObject> status;
        // A timeout, a refused connection and a reply that is no JSON object all mean the same
        // here: no logger at this address, go on with the next.
        try {
            auto probe = within(m_clock, api.getFlashStatusForIp(address), kProbeTimeout);
            status = co_await std::move(probe);
        } catch (const std::exception &) {
            status.reset();
        }
        if (!current())
            co_return;
        if (!status || !status->contains(QStringLiteral("SerialID")))
            continue;
        // Asked again because other tasks may have changed both collections while the probe was
        // awaited.
        if (isListed(address) || m_pendingIps.contains(address))
            continue;
        // Entered before the call, since a QCoro task starts running at once and takes the address
        // out again when it is done.
        m_pendingIps.insert(address);
        auto details = fetchDetails(api, settings, address, search, m_lists.current());
        Q_UNUSED(details);
    }

    // Reached only by the current search, so an outdated one cannot clear the flag of its
    // successor. Detail tasks may still be running at this point.
    m_isSearching = false;
    notifyListeners();
}

// Lists the device under a provisional title first and improves the title afterwards. In order of
// preference it is the pilot's name, the name in the logger's configuration, then the provisional
// one.
QCoro::Task<void> MdnsDiscoveryService::fetchDetails(ApiService &api, SettingsService &settings, QString address,
                                                     Attempts::Token search, Attempts::Token list)
{
    const LifetimeGuard self(this);
    const LifetimeGuard apiAlive(&api);
    const LifetimeGuard settingsAlive(&settings);
    // A newer search, stopDiscovery or clearDevices makes this step's results stale.
    const auto current = [&] {
        return self && apiAlive && settingsAlive && m_searches.isCurrent(search) && m_lists.isCurrent(list);
    };
    const auto updateListed = [&](const QString &name) {
        for (DiscoveredDevice &d : m_devices) {
            if (d.ip == address)
                d.displayName = name;
        }
    };

    // Records whether this task added the entry, so that it renames or, on failure, removes only
    // what it put in itself.
    bool appended = false;
    try {
        DiscoveredDevice device;
        device.ip = address;

        auto statusRequest = api.getFlashStatusForIp(address);
        const QJsonObject status = co_await std::move(statusRequest);
        if (!current())
            co_return;
        device.serialId = textForm(status.value(QStringLiteral("SerialID")));
        device.firmwareVersion = textForm(status.value(QStringLiteral("FirmwareVersion")));
        auto ssidRequest = NetworkBindingService::getCurrentSsid();
        device.ssid = co_await std::move(ssidRequest);
        if (!current())
            co_return;

        device.isRecovery = isRecoveryStatus(status);
        device.displayName = provisionalName(device.serialId);

        // The address may have been listed during the awaits above; a second entry would make
        // lookups by address ambiguous.
        if (!isListed(address)) {
            m_devices.append(device);
            appended = true;
            notifyListeners();
        }

        std::optional<QString> betterName;
        const std::optional<QString> pilotName = pilotTitle(api, device.serialId, settings.competitionId());
        // A pilot without names keeps the provisional title.
        if (pilotName && !pilotName->isEmpty())
            betterName = *pilotName;
        if (!pilotName) {
            std::optional<QString> config;
            // The configuration only supplies a nicer name, so failing to read it must not reach
            // the outer handler, which would take the device off the list.
            try {
                auto configRequest = api.getAltrovaConfigForIp(address);
                config = co_await std::move(configRequest);
            } catch (const std::exception &) {
                config.reset();
            }
            if (!current())
                co_return;
            if (config) {
                if (const auto name = configTextName(*config); name && !name->isEmpty())
                    betterName = *name;
            }
            // The competition's pilots may have come while the logger's name was read.
            if (const auto late = pilotTitle(api, device.serialId, settings.competitionId()); late && !late->isEmpty())
                betterName = *late;
        }

        if (betterName && appended)
            updateListed(*betterName);
        m_pendingIps.remove(address);
        notifyListeners();
    } catch (...) {
        // A stale task leaves list and pending set alone, as they may already belong to a newer
        // search, and does not log either.
        if (!current())
            co_return;
        debugPrint(QStringLiteral("Error updating device details for ") + address + QStringLiteral(": ")
                   + failureText(std::current_exception()));
        if (appended)
            m_devices.removeIf([&](const DiscoveredDevice &d) { return d.ip == address; });
        m_pendingIps.remove(address);
        notifyListeners();
    }
}
