/*
 * Brings the link to a logger up, keeps it alive and takes it down again. connect(),
 * connectInternal() and ensureConnected() each register an Attempt with beginAttempt(), which
 * replaces the one before, and pass it to runSequence(). Since other code runs while the sequence
 * is suspended, it asks after its awaits whether its attempt is still current and winds down if
 * not. A link loss reaches onDisconnected(), which during a sequence only marks the attempt and
 * otherwise starts the clean-up; endLink() is the deliberate way down. Both share
 * cleanupConnection(), which also lets the command channel fail its waiters.
 */
#include "services/ble/ble_link_session.h"

#include "services/ble/ble_failure_texts.h"
#include "services/ble/ble_command_channel.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"

namespace {

// Awaits a task for at most the given time, or until `done` is failed from
// outside; a late result is dropped.
QCoro::Task<void> withTimeLimit(Clock &clock, QCoro::Task<void> task, Clock::Duration limit, QString message,
                                Completer<void> done)
{
    // Everything comes in as parameters, which are kept in the coroutine frame. Captures would
    // dangle once withTimeLimit() has ended with the task still running.
    auto runner = [](QCoro::Task<void> t, Completer<void> d) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
            d.complete();
        } catch (...) {
            d.fail(std::current_exception());
        }
    };
    // QCoro tasks start eagerly, so the work is already under way and goes on without being
    // awaited.
    auto running = runner(std::move(task), done);
    Q_UNUSED(running);
    // The task's result, the time-out and a failure from outside all meet in `done`. A time-out
    // ends the wait, not the task.
    Timer timer = clock.singleShot(limit, [done, message]() mutable { done.failWith(TimeoutException(message)); });
    co_await done;
}

const QString kLostWhileConnecting = QStringLiteral("link lost while connecting");

} // namespace

// One connection attempt. The attempt in m_attempt owns the link state; one
// that was replaced (by a newer attempt, disconnect() or disposal) only winds
// itself down.
struct BleLinkSession::Attempt {
    Attempts::Token token;
    AvBleDevice device;
    Completer<bool> done; // the result; false for a replaced attempt
    // Tells a replaced attempt from a failed one, since `done` is false for both;
    // ensureConnected() follows the successor only in the first case.
    bool replaced = false;
    bool lost = false;                  // the link went down during the sequence
    std::optional<Completer<void>> wait; // the step that a loss or a replacement cuts short
};

BleLinkSession::BleLinkSession(BleBackend &backend, Clock &clock, QObject *parent)
    : QObject(parent), m_backend(backend), m_clock(clock), m_timers(clock)
{
}

BleLinkSession::~BleLinkSession()
{
    dispose();
}

void BleLinkSession::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that coroutines woken by the steps below already see the disposal and leave
    // the state alone.
    m_disposed = true;
    abandonAttempt();
    m_keepaliveTimer.reset();
    QObject::disconnect(m_connSub);
    QObject::disconnect(m_notifySub);
    // Ends the sleeps in ensureConnected() and cleanupConnection(), which catch this error and
    // stop there.
    m_timers.cancelAll(std::make_exception_ptr(StateError(BleFailureTexts::disconnected)));
}

std::shared_ptr<BleLinkSession::Attempt> BleLinkSession::beginAttempt(const AvBleDevice &device)
{
    // The old attempt must go first: abandonAttempt() ends the current token, which would
    // otherwise be the new one.
    abandonAttempt();
    m_attempt = std::make_shared<Attempt>();
    m_attempt->token = m_attempts.start();
    m_attempt->device = device;
    return m_attempt;
}

void BleLinkSession::abandonAttempt()
{
    auto old = std::exchange(m_attempt, nullptr);
    if (!old)
        return;
    m_attempts.end();
    // Set before `done` completes, because joined callers read it on waking. Only a step
    // registered in `wait` is cut short; other backend calls run to their end, and the sequence
    // notices the replacement afterwards.
    old->replaced = true;
    old->done.complete(false);
    if (old->wait)
        old->wait->failWith(StateError(QStringLiteral("Connection replaced")));
}

QCoro::Task<bool> BleLinkSession::connect(AvBleDevice device)
{
    // The mark outlasts the sequence; it is cleared through setUserConnecting().
    m_userConnecting = true;
    auto attempt = beginAttempt(device);
    co_return co_await runSequence(std::move(attempt));
}

QCoro::Task<bool> BleLinkSession::connectInternal(AvBleDevice device)
{
    auto attempt = beginAttempt(device);
    co_return co_await runSequence(std::move(attempt));
}

QCoro::Task<bool> BleLinkSession::runSequence(std::shared_ptr<Attempt> attempt)
{
    const LifetimeGuard self(this);
    // The guard is tested first because the other two conditions read members.
    const auto current = [&] { return self && !m_disposed && m_attempts.isCurrent(attempt->token); };
    const AvBleDevice device = attempt->device;
    const QString id = device.id.toLower(); // the backend reports lower-case ids
    bool linkUp = false;
    // A replaced attempt leaves everything to its successor; only a radio link
    // it brought up for another logger is closed again.
    const auto windDown = [&]() -> QCoro::Task<bool> {
        // If the attempt for logger A is replaced by one for B, A's radio link is closed. If the
        // newer attempt or the connected logger is A itself, the link stays, since the backend
        // knows it only by its id and closing it would hit the successor.
        const bool ownedByOther = self && !m_disposed && m_attempt && m_attempt->device.id.toLower() == id;
        if (linkUp && self && !m_disposed && !ownedByOther
            && !(m_connectedDevice && m_connectedDevice->id.toLower() == id))
            co_await m_backend.disconnect(id);
        co_return false;
    };

    if (m_stopScan) {
        auto stopping = m_stopScan();
        co_await std::move(stopping);
    }
    if (!current())
        co_return false;

    // Remembered before the outcome is known, so ensureConnected() can also retry a connection
    // that failed.
    m_reconnectTarget = device;
    m_connState = BleConnState::connecting;
    m_lastError.reset();
    emit changed();
    const qint64 started = m_clock.elapsedMs();

    std::exception_ptr failure;
    try {
        // A slot on changed() may have called connect() or disconnect() directly, so the attempt
        // can be replaced even without an await in between.
        if (!current())
            co_return false;
        // The old subscription goes before connecting: a late loss event of an earlier link to the
        // same logger would pass the id test and mark this attempt as lost.
        QObject::disconnect(m_connSub);
        m_connSub = {};
        co_await m_backend.connect(id, kConnectTimeout);
        linkUp = true;
        if (!current())
            co_return co_await windDown();
        // This subscription serves the rest of the sequence and then the established link;
        // onDisconnected() tells the two apart by the state.
        m_connSub = QObject::connect(&m_backend, &BleBackend::connectionEvent, this,
                                     [this, id](const QString &eventId, bool connected) {
                                         if (eventId != id || connected)
                                             return;
                                         m_disconnectReason = QStringLiteral("connection lost");
                                         debugPrint(QStringLiteral("BLE disconnected: ") + *m_disconnectReason);
                                         onDisconnected();
                                     });
        m_mtu = co_await m_backend.requestMtu(id);
        if (!current())
            co_return co_await windDown();
        // A loss leaves the attempt current, so it needs its own test, and it is reported as a
        // failure instead of winding down silently.
        if (attempt->lost)
            throw GeneralException(kLostWhileConnecting);
        if (!m_backend.hasAvService(id, {BleUuids::keepalive, BleUuids::command, BleUuids::reply}))
            throw GeneralException(QStringLiteral("Servicio Altrova no encontrado"));
        // The value may have grown since the request: 23 from the request and 247 now give 247.
        m_mtu = std::max(m_mtu, m_backend.getMtuNow(id));
        co_await refreshRssi();
        if (!current())
            co_return co_await windDown();
        if (attempt->lost)
            throw GeneralException(kLostWhileConnecting);
        debugPrint(QStringLiteral("[BLE] connected: MTU %1 (requested 512), RSSI %2, in %3ms")
                       .arg(m_mtu)
                       .arg(rssiLabel())
                       .arg(m_clock.elapsedMs() - started));
        // Subscribing shares the connection's time limit: a stack that never
        // answers must not leave the link connecting for ever.
        const qint64 left = std::max<qint64>(1, kConnectTimeout.count() - (m_clock.elapsedMs() - started));
        // If the steps so far took 4000 ms, 11000 ms are left; an overrun still gives 1 ms.
        // Storing the completer in `wait` lets onDisconnected() and abandonAttempt() end the step
        // at once instead of waiting out the limit.
        Completer<void> subscribed;
        attempt->wait = subscribed;
        co_await withTimeLimit(m_clock, m_backend.setNotify(id, BleUuids::reply, true), Duration(left),
                               QStringLiteral("Notification subscription not completed in time"), subscribed);
        attempt->wait.reset();
        if (!current())
            co_return co_await windDown();
        if (attempt->lost)
            throw GeneralException(kLostWhileConnecting);
        QObject::disconnect(m_notifySub);
        m_notifySub = QObject::connect(&m_backend, &BleBackend::notification, this,
                                       [this, id](const QString &eventId, const QString &charUuid,
                                                  const QByteArray &value) {
                                           if (eventId == id && charUuid == BleUuids::reply && m_channel)
                                               m_channel->onResponse(value);
                                       });
        // The state is complete and the attempt is gone before changed() and `done` go out, so
        // listeners and joined callers find a connected link with no attempt running. The local
        // pointer keeps the attempt alive for the last step.
        m_connectedDevice = device;
        m_connState = BleConnState::connected;
        m_keepaliveTimer = m_clock.periodic(kKeepaliveInterval, [this] { keepalive(); });
        m_attempts.end();
        m_attempt.reset();
        emit changed();
        attempt->done.complete(true);
        co_return true;
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the error is carried out and the clean-up
        // runs below.
        failure = std::current_exception();
    }
    attempt->wait.reset();
    // A replaced attempt reports nothing: its error must not overwrite the last error or the state
    // of its successor.
    if (!current())
        co_return co_await windDown();

    const QString text = failureText(failure);
    debugPrint(QStringLiteral("[BLE] connect failed after %1ms: %2").arg(m_clock.elapsedMs() - started).arg(text));
    m_lastError = QStringLiteral("Error de conexión: ") + text;
    co_await cleanupConnection();
    if (!current())
        co_return co_await windDown();
    if (linkUp) {
        // The radio link came up but the logger is unusable: do not leave it open.
        co_await m_backend.disconnect(id);
        if (!current())
            co_return false;
    }
    // Until here the state stays connecting and the attempt registered, so a caller of
    // ensureConnected() during the clean-up joins this attempt instead of starting another while
    // the radio link is being closed.
    m_connState = BleConnState::disconnected;
    m_attempts.end();
    m_attempt.reset();
    emit changed();
    attempt->done.complete(false);
    co_return false;
}

void BleLinkSession::keepalive()
{
    // The read is skipped while the channel is busy, so it does not compete with a command or its
    // reply.
    if (m_connState != BleConnState::connected || !m_connectedDevice || (m_channel && !m_channel->isIdle()))
        return;
    if (m_keepaliveInFlight)
        return; // a slow read is never stacked with another
    m_keepaliveInFlight = true;
    // The lambda object is gone before a slow read ends, so the coroutine gets its data as
    // parameters; the guard decides whether the flag may still be written.
    auto read = [](BleLinkSession *self, LifetimeGuard alive, QString id) -> QCoro::Task<void> {
        try {
            co_await self->m_backend.readChar(id, BleUuids::keepalive);
        } catch (...) {
            // A failed keepalive read says nothing the connection events do not.
        }
        if (alive)
            self->m_keepaliveInFlight = false;
    };
    auto running = read(this, LifetimeGuard(this), m_connectedDevice->id);
    Q_UNUSED(running);
}

void BleLinkSession::onDisconnected()
{
    // A repeated loss event, or one that follows a finished endLink(), ends here without a second
    // changed().
    if (m_connState == BleConnState::disconnected)
        return;
    if (m_connState == BleConnState::connecting && m_attempt) {
        // The sequence ends at the loss, through its own failure path.
        m_attempt->lost = true;
        if (m_attempt->wait)
            m_attempt->wait->failWith(GeneralException(kLostWhileConnecting));
        return;
    }
    // Nobody awaits this coroutine, so a clean-up error is logged here or it would go unnoticed.
    auto cleanup = [](BleLinkSession *self, LifetimeGuard alive) -> QCoro::Task<void> {
        try {
            if (alive)
                co_await self->cleanupConnection();
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("[BLE] cleanup failed: ") + failureText(e));
        }
    };
    auto running = cleanup(this, LifetimeGuard(this));
    Q_UNUSED(running);
    // Set without waiting for the clean-up to finish, so a new command sees the loss straight
    // away.
    m_connState = BleConnState::disconnected;
    emit changed();
}

QCoro::Task<void> BleLinkSession::ensureConnected()
{
    const LifetimeGuard self(this);
    const auto gone = [&] { return !self || m_disposed; };
    // Each pass returns, throws or starts over because the attempt it followed was replaced.
    while (true) {
        if (m_connState == BleConnState::connected)
            co_return;
        // The local copy keeps the attempt readable after m_attempt is reset. The state is checked
        // along with the result, because the link may have gone down again before this caller
        // resumed.
        if (m_attempt) {
            // An attempt is under way: its result is ours too.
            auto joined = m_attempt;
            const bool ok = co_await joined->done;
            if (gone())
                throw StateError(BleFailureTexts::reconnectFailed);
            if (joined->replaced)
                continue; // follow whatever replaced it
            if (ok && m_connState == BleConnState::connected)
                co_return;
            throw StateError(BleFailureTexts::reconnectFailed);
        }
        if (!m_reconnectTarget)
            throw StateError(BleFailureTexts::notConnected);
        // The attempt exists from the first step, so that a second caller joins it.
        auto attempt = beginAttempt(*m_reconnectTarget);
        // Closes what may be left of the old radio link; the pause then comes before the new
        // connection.
        co_await m_backend.disconnect(attempt->device.id);
        if (gone())
            throw StateError(BleFailureTexts::reconnectFailed);
        // After disconnect() the next pass finds no remembered logger and fails with
        // "notConnected"; after a newer connect() it joins that attempt.
        if (attempt->replaced)
            continue;
        bool paused = true;
        try {
            // Slept through m_timers so that dispose() can end the pause early.
            co_await m_timers.sleep(kReconnectPause);
        } catch (...) {
            paused = false;
        }
        if (gone() || !paused)
            throw StateError(BleFailureTexts::reconnectFailed);
        if (attempt->replaced)
            continue;
        // Runs the attempt registered above; going through connectInternal() would replace it and
        // send this loop round again.
        const bool ok = co_await runSequence(attempt);
        if (gone())
            throw StateError(BleFailureTexts::reconnectFailed);
        // Tested before the result, since a replaced attempt also returns false.
        if (attempt->replaced)
            continue;
        if (!ok)
            throw StateError(BleFailureTexts::reconnectFailed);
        co_return;
    }
}

QCoro::Task<void> BleLinkSession::disconnect()
{
    co_await endLink(true);
}

QCoro::Task<void> BleLinkSession::dropLink()
{
    co_await endLink(false);
}

QCoro::Task<void> BleLinkSession::endLink(bool forget)
{
    const LifetimeGuard self(this);
    std::optional<QString> id;
    // Copied now because cleanupConnection() clears m_connectedDevice. Without a connected logger
    // the remembered one is used, which covers a link that is still coming up.
    if (m_connectedDevice)
        id = m_connectedDevice->id;
    else if (m_reconnectTarget)
        id = m_reconnectTarget->id;
    if (forget) {
        // The target goes before the attempt is abandoned, so a woken ensureConnected() cannot
        // reconnect to the logger being forgotten.
        m_reconnectTarget.reset();
        abandonAttempt();
    }
    co_await cleanupConnection();
    if (!self || m_disposed)
        co_return;
    if (id) {
        co_await m_backend.disconnect(*id);
        if (!self || m_disposed)
            co_return;
    }
    m_connState = BleConnState::disconnected;
    emit changed();
}

QCoro::Task<void> BleLinkSession::cleanupConnection()
{
    // Stopped before the first await, so no keepalive read starts while the clean-up is suspended.
    m_keepaliveTimer.reset();
    const LifetimeGuard self(this);
    try {
        co_await m_timers.sleep(Duration(0));
    } catch (...) {
        co_return; // disposed meanwhile
    }
    if (!self)
        co_return;
    QObject::disconnect(m_notifySub);
    m_notifySub = {};
    // Cleared before the channel is told, so code woken by its failing waiters no longer sees a
    // connected logger.
    m_connectedDevice.reset();
    if (m_channel)
        m_channel->onLinkCleanup();
}

void BleLinkSession::expectIntentionalDisconnect()
{
    // The link itself stays up and the state unchanged. Once the loss comes, canReconnect() is
    // false and ensureConnected() fails instead of calling the logger back.
    m_keepaliveTimer.reset();
    m_reconnectTarget.reset();
}

QString BleLinkSession::rssiLabel() const
{
    return m_rssi ? QStringLiteral("%1 dBm").arg(*m_rssi) : QStringLiteral("n/a");
}

QCoro::Task<void> BleLinkSession::refreshRssi()
{
    const LifetimeGuard self(this);
    // The reading goes into a local first, so that the guard is asked before the member is
    // written.
    auto value = co_await m_backend.readRssi();
    if (self)
        m_rssi = value;
}
