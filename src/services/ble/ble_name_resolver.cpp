/*
 * Fills in missing logger names and short ids one logger at a time. When the scanner lists
 * results, maybeResolveNames picks a candidate and starts a detached task; resolveName connects,
 * asks, caches, disconnects and restarts the scan, after which the next candidate is looked for.
 * m_resolving is set for as long as such a task runs and is what a user's connection waits on in
 * awaitUserTurn. m_nameTried keeps the same logger from being picked again and so brings the cycle
 * to an end.
 */
#include "services/ble/ble_name_resolver.h"

#include "services/ble/ble_link_session.h"
#include "services/ble/ble_logger_commands.h"
#include "services/ble/ble_name_cache.h"
#include "services/ble/ble_scanner.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"

BleNameResolver::BleNameResolver(BleScanner &scanner, BleNameCache &names, BleLinkSession &link,
                                 BleLoggerCommands &commands, QObject *parent)
    : QObject(parent), m_scanner(scanner), m_names(names), m_link(link), m_commands(commands)
{
    QObject::connect(&m_scanner, &BleScanner::resultsListed, this, &BleNameResolver::maybeResolveNames);
}

// The caller must stop when this gives false, as the resolver is then gone or disposed. With no
// resolution running it does not suspend at all.
QCoro::Task<bool> BleNameResolver::awaitUserTurn()
{
    const LifetimeGuard self(this);
    m_link.setUserConnecting(true);
    // A background resolution holds the link: the user's connection follows
    // it, and no new resolution starts until this connection's sequence has
    // begun, even when a scan clears the mark meanwhile.
    ++m_connectsWaiting;
    while (m_resolving) {
        // A local copy, since m_resolving is reset when the resolution ends; the copies share one
        // completion.
        Completer<void> resolving = *m_resolving;
        co_await resolving;
        if (!self || m_disposed)
            co_return false;
        m_link.setUserConnecting(true);
    }
    --m_connectsWaiting;
    co_return true;
}

// Takes only the loggers that could not be connected out of m_nameTried. One that answered without
// a usable name stays there and is not asked again. The exchange empties the unreachable set in
// the same step.
void BleNameResolver::retryUnreachable()
{
    for (const QString &key : std::exchange(m_nameUnreachable, {}))
        m_nameTried.remove(key);
}

void BleNameResolver::maybeResolveNames()
{
    // Each condition means that the link is in use, about to be used, or that the cache cannot
    // answer yet; starting before the load has ended would connect to loggers whose names are
    // already stored.
    if (m_disposed || !m_names.isLoaded() || m_link.userConnecting() || m_connectsWaiting > 0 || m_resolving
        || m_link.connState() != BleConnState::disconnected || m_link.attemptRunning() || !m_scanner.isScanning())
        return;
    std::optional<AvBleDevice> chosen;
    for (const AvBleDevice &d : m_scanner.devices()) {
        if (d.fwType == AvBleDevice::kRecoveryFwType || m_nameTried.contains(d.id.toLower()))
            continue;
        // One missing value is enough: a logger that advertises its name but has no short id,
        // neither advertised nor cached, is chosen.
        if ((d.name.isEmpty() && !m_names.name(d.id)) || (d.macId.isEmpty() && !m_names.macId(d.id))) {
            chosen = d;
            break;
        }
    }
    if (!chosen)
        return;
    // Marked before the attempt, so that a failure cannot make the search below pick the same
    // logger again at once.
    m_nameTried.insert(chosen->id.toLower());
    Completer<void> done;
    // Has to be set before the coroutine is called: a QCoro task runs at once up to its first
    // suspension, and the code inside it resets this member at the end.
    m_resolving = done;
    auto running = [](BleNameResolver *self, LifetimeGuard alive, AvBleDevice device,
                      Completer<void> done) -> QCoro::Task<void> {
        try {
            co_await self->resolveName(device);
        } catch (...) {
            debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2014 error: ")
                       + failureText(std::current_exception()));
        }
        // Completed before the lifetime check, so that a waiting user connection wakes up even
        // when the resolver is gone; done belongs to the coroutine frame, not to the resolver.
        done.complete();
        if (!alive)
            co_return;
        self->m_resolving.reset();
        // Results listed while resolveName was restarting the scan were turned away because
        // m_resolving was set, so the list is looked at again here. The reset above has to come
        // first.
        self->maybeResolveNames();
    }(this, LifetimeGuard(this), *chosen, done);
    Q_UNUSED(running);
}

// Runs only from the task started in maybeResolveNames. After each await it checks whether the
// resolver is gone or disposed, and then leaves without touching a member.
QCoro::Task<void> BleNameResolver::resolveName(AvBleDevice device)
{
    const LifetimeGuard self(this);
    const auto gone = [&] { return !self || m_disposed; };
    debugPrint(QStringLiteral("[BLE-NAME] resolviendo ") + device.label + QStringLiteral("\u2026"));
    const bool connected = co_await m_link.connectInternal(device);
    if (gone())
        co_return;
    if (!connected) {
        debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2014 conexión falló"));
        // Only a failed connection lands here, which is what lets retryUnreachable give this
        // logger another chance.
        m_nameUnreachable.insert(device.id.toLower());
    } else {
        // The error is kept as text and logged later because co_await is not allowed inside a
        // catch handler, and the link has to be released after a failure as well.
        std::optional<QString> failure;
        try {
            if (device.macId.isEmpty() && !m_names.macId(device.id)) {
                const QJsonObject status = co_await m_commands.flashStatus();
                if (gone())
                    co_return;
                const QString macId =
                    BleLoggerCommands::macIdFromSerial(jsonText(status.value(QStringLiteral("serial"))));
                if (!macId.isEmpty()) {
                    debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2192 id ") + macId);
                    // flashStatus has usually cached this id already, and the cache then ignores
                    // the repeat as unchanged.
                    m_names.setMacId(device.id, macId);
                }
            }
            // Asked second and only when needed: a logger whose name is known costs no config_get.
            // An exception from the short id query skips this step.
            if (device.name.isEmpty() && !m_names.name(device.id)) {
                const QJsonObject config = co_await m_commands.configGet();
                if (gone())
                    co_return;
                const QString name = jsonText(config.value(QStringLiteral("name_in_kesto"))).trimmed();
                if (!name.isEmpty()) {
                    debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2192 \"") + name
                               + QStringLiteral("\""));
                    m_names.setName(device.id, name);
                }
            }
        } catch (...) {
            failure = failureText(std::current_exception());
        }
        if (gone())
            co_return;
        co_await m_link.disconnect();
        if (gone())
            co_return;
        if (failure)
            debugPrint(QStringLiteral("[BLE-NAME] ") + device.label + QStringLiteral(" \u2014 error: ") + *failure);
    }
    // A user waiting to connect goes first: a scan now would clear its mark
    // and let a second connection run beside it.
    if (m_link.connState() == BleConnState::disconnected && !m_link.userConnecting() && m_connectsWaiting == 0)
        co_await m_scanner.startScan();
}
