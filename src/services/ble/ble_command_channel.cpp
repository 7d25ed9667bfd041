/*
 * Carries a JSON command to the logger and brings its reply back, with retries. A send takes the
 * command lock, then retryLoop() runs attempts that connect, arm a waiter, write the request and
 * wait under a watchdog. Notifications enter through onResponse(), whose deframer output completes
 * the armed waiter; the watchdog measures silence from the m_lastRxAt set there. A StateError on
 * the waiter becomes BleLinkDown inside the attempt and so leads to a retry. The channel can be
 * destroyed during an await, so resumed code tests its LifetimeGuard before touching members.
 */
#include "services/ble/ble_command_channel.h"

#include "services/ble/ble_failure_texts.h"
#include "services/ble/ble_link_session.h"
#include "services/ble/ble_types.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"

#include <QStringDecoder>

#include <type_traits>

namespace {

const QString &kLinkLostText = BleFailureTexts::linkLost;
const QString &kDisconnected = BleFailureTexts::disconnected;

// The link failed during the current attempt; never leaves the retry loops.
struct BleLinkDown {};

QString decodeUtf8Lenient(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict.decode(bytes);
    if (!strict.hasError())
        return text;
    return QString::fromUtf8(bytes); // malformed sequences become U+FFFD
}

} // namespace

BleCommandChannel::BleCommandChannel(BleLinkSession &link, BleBackend &backend, Clock &clock, QObject *parent)
    : QObject(parent), m_link(link), m_backend(backend), m_clock(clock), m_timers(clock)
{
    m_lastRxAt = m_clock.elapsedMs();
    m_link.setChannel(this);
    // The backend reports refused writes for whichever device they concern; only those of the
    // connected logger may fail the pending reply.
    QObject::connect(&m_backend, &BleBackend::writeError, this, [this](const QString &id, const QString &reason) {
        const auto &device = m_link.connectedDevice();
        if (device && device->id.toLower() == id)
            onWriteError(reason);
    });
}

BleCommandChannel::~BleCommandChannel()
{
    dispose();
    m_link.setChannel(nullptr);
}

void BleCommandChannel::dispose()
{
    if (m_disposed)
        return;
    // Set before the waiters fail, so that a coroutine resumed by the failure sees the channel as
    // disposed and does not start another attempt. It also makes a second call, such as the
    // destructor's, do nothing.
    m_disposed = true;
    QObject::disconnect(&m_backend, nullptr, this, nullptr);
    failPending(kDisconnected);
    m_timers.cancelAll(std::make_exception_ptr(StateError(kDisconnected)));
}

int BleCommandChannel::chunkSizeFor(int mtu)
{
    // A write spends 3 bytes of the MTU on its ATT header. An MTU of 247 gives slices of 244
    // bytes, 23 gives 20, and 517 is held to 512.
    return std::clamp(mtu - 3, 20, 512);
}

QString BleCommandChannel::cmdOf(const Request &request)
{
    // A missing or non-string "cmd" yields an empty string rather than an exception; the result
    // serves log lines and the timeout message.
    auto it = request.find("cmd");
    if (it == request.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

void BleCommandChannel::setRxProgress(int bytes)
{
    if (m_rxProgress == bytes)
        return;
    m_rxProgress = bytes;
    emit rxProgressChanged(bytes);
}

Completer<QString> BleCommandChannel::expectTextReply()
{
    Completer<QString> waiter;
    // Both copies share one completion: completing m_pendingText resumes whoever awaits the
    // returned waiter.
    m_pendingText = waiter;
    m_deframer.reset();
    return waiter;
}

QCoro::Task<void> BleCommandChannel::writeRaw(QByteArray bytes)
{
    if (!m_link.connectedDevice())
        throw StateError(BleFailureTexts::notConnected);
    const LifetimeGuard self(this);
    // The id, slice size and backend pointer are taken before the first await, so the loop does
    // not read them from a channel that may be gone.
    const QString id = m_link.connectedDevice()->id;
    const int chunk = chunkSizeFor(m_link.mtu());
    BleBackend *backend = &m_backend;
    for (qsizetype offset = 0; offset < bytes.size(); offset += chunk) {
        co_await backend->writeChar(id, BleUuids::command, bytes.mid(offset, chunk), false);
        if (!self || m_disposed)
            throw StateError(kDisconnected);
    }
}

void BleCommandChannel::failPending(const QString &reason)
{
    // The slots are emptied before the waiters fail, so code that reacts to the failure finds the
    // channel idle and can arm a new waiter without losing it.
    auto text = std::exchange(m_pendingText, std::nullopt);
    auto raw = std::exchange(m_pendingRaw, std::nullopt);
    if (text)
        text->failWith(StateError(reason));
    if (raw)
        raw->failWith(StateError(reason));
}

void BleCommandChannel::onLinkCleanup()
{
    m_deframer.reset();
    setRxProgress(0);
    failPending(kDisconnected);
}

void BleCommandChannel::onWriteError(const QString &reason)
{
    // With no reply pending, the refused write belongs to nothing that could still fail, and the
    // link's disconnect reason stays as it was.
    if (isIdle())
        return;
    debugPrint(QStringLiteral("[BLE] write failed: ") + reason);
    m_link.setDisconnectReason(QStringLiteral("write failed: ") + reason);
    // The request never reached the logger: the attempt ends as a link loss.
    failPending(kDisconnected);
}

void BleCommandChannel::onResponse(const QByteArray &bytes)
{
    // Any non-empty notification counts as a sign of life, even a fragment of a frame, so a long
    // reply that keeps flowing does not hit the idle timeout.
    if (!bytes.isEmpty())
        m_lastRxAt = m_clock.elapsedMs();
    const BleReplyDeframer::Output out = m_deframer.feed(bytes);
    for (const QByteArray &frame : out.frames) {
        // A raw waiter takes the frame ahead of a text waiter. The slot is cleared before
        // completion, so a second frame in the same notification cannot complete the same waiter
        // again.
        if (m_pendingRaw) {
            std::exchange(m_pendingRaw, std::nullopt)->complete(frame);
        } else if (auto waiter = std::exchange(m_pendingText, std::nullopt)) {
            waiter->complete(decodeUtf8Lenient(frame));
        }
        // A frame that ends while nobody waits is dropped.
    }
    if (out.overflowed) {
        const QString text = QStringLiteral("reply larger than %1 bytes").arg(BleReplyDeframer::kMaxFrameBytes);
        debugPrint(QStringLiteral("[BLE] ") + text + QStringLiteral(": dropped"));
        setRxProgress(0);
        // The waiters fail with FormatException instead of the StateError that an attempt turns
        // into a link loss and a retry.
        auto textWaiter = std::exchange(m_pendingText, std::nullopt);
        auto rawWaiter = std::exchange(m_pendingRaw, std::nullopt);
        if (textWaiter)
            textWaiter->failWith(FormatException(text));
        if (rawWaiter)
            rawWaiter->failWith(FormatException(text));
    }
    // Progress follows the unfinished frame only. Once the frame ends the last value stays until
    // the next request, an overflow or the link clean-up sets it to 0.
    if (m_deframer.inFrame() && !m_deframer.partial().isEmpty())
        setRxProgress(static_cast<int>(m_deframer.partial().size()));
    // Bytes outside a frame can answer a text command only; a raw waiter goes on waiting for a
    // frame.
    if (out.unframed && textPending())
        std::exchange(m_pendingText, std::nullopt)->complete(QString::fromUtf8(*out.unframed));
}

QCoro::Task<QString> BleCommandChannel::sendCommand(Request request, int maxAttempts, Duration timeout)
{
    // Fails at once instead of queueing on the lock while the upload runs.
    if (m_uploadActive)
        throw StateError(BleFailureTexts::otherCommandRunning);
    co_return co_await lockedText(std::move(request), maxAttempts, timeout);
}

QCoro::Task<QString> BleCommandChannel::sendUploadCommand(Request request)
{
    // Skips the upload check, which would refuse the upload's own commands, but still waits for
    // the command lock.
    co_return co_await lockedText(std::move(request), 3, kTextIdleTimeout);
}

QCoro::Task<QString> BleCommandChannel::lockedText(Request request, int maxAttempts, Duration timeout)
{
    // Lambdas stay out of co_await expressions: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<QString>()> action = [this, request, maxAttempts, timeout] {
        return textLoop(request, maxAttempts, timeout);
    };
    // The lock is held for the whole retry loop, pauses and reconnects included, so no other
    // locked command slips in between two attempts.
    auto locked = withCommandLock<QString>(std::move(action));
    co_return co_await std::move(locked);
}

QCoro::Task<QByteArray> BleCommandChannel::sendCommandRaw(Request request)
{
    if (m_uploadActive)
        throw StateError(BleFailureTexts::otherCommandRunning);
    std::function<QCoro::Task<QByteArray>()> action = [this, request] { return rawLoop(request); };
    auto locked = withCommandLock<QByteArray>(std::move(action));
    co_return co_await std::move(locked);
}

void BleCommandChannel::logTimeout(const QString &cmd, int attempt, int attempts, Duration timeout) const
{
    // Must run before the next attempt, whose writeRequest() empties the deframer and with it this
    // byte count.
    const qint64 n = m_deframer.partial().size();
    const qint64 t = attemptElapsed();
    debugPrint(QStringLiteral("BLE \u2717 %1 attempt %2/%3 timed out after %4s idle (%5 bytes received in %6s, %7)")
                   .arg(cmd)
                   .arg(attempt)
                   .arg(attempts)
                   .arg(timeout.count() / 1000)
                   .arg(n)
                   .arg(secs(t), rate(n, t)));
}

QCoro::Task<QString> BleCommandChannel::textLoop(Request request, int maxAttempts, Duration timeout)
{
    // With three attempts the growing pauses are 400 and 800 ms after a lost link, or 500 and 1000
    // ms after timeouts.
    RetryPlan plan;
    plan.attempts = maxAttempts;
    plan.timeout = timeout;
    plan.logsLinkDown = true;
    plan.pauseAfterLinkDown = Duration(400);
    plan.pauseAfterTimeout = Duration(500);
    plan.pausesGrow = true;
    return retryLoop<QString>(std::move(request), plan);
}

QCoro::Task<QByteArray> BleCommandChannel::rawLoop(Request request)
{
    RetryPlan plan;
    plan.attempts = 2;
    // For binary commands this value only reaches the log, since sendOnceRaw() waits
    // kRawIdleTimeout by itself; the two must stay equal.
    plan.timeout = kRawIdleTimeout;
    plan.pauseAfterLinkDown = Duration(400);
    plan.pauseAfterTimeout = Duration(400);
    plan.dropsSilentLink = true;
    return retryLoop<QByteArray>(std::move(request), plan);
}

template <class T>
QCoro::Task<T> BleCommandChannel::retryLoop(Request request, RetryPlan plan)
{
    const LifetimeGuard self(this);
    // The guard comes first: m_disposed may only be read while the channel exists.
    const auto gone = [&] { return !self || m_disposed; };
    const QString cmd = cmdOf(request);
    for (int i = 1; i <= plan.attempts; ++i) {
        // C++ does not allow co_await inside a catch handler, so the outcome is noted here and the
        // pause and reconnect follow after the try block. Exceptions other than the two caught end
        // the command without a retry.
        bool linkDown = false;
        std::exception_ptr timedOut;
        try {
            if constexpr (std::is_same_v<T, QByteArray>)
                co_return co_await sendOnceRaw(request);
            else
                co_return co_await sendOnce(request, plan.timeout);
        } catch (const BleLinkDown &) {
            linkDown = true;
        } catch (const TimeoutException &) {
            timedOut = std::current_exception();
        }
        if (gone())
            throw StateError(kDisconnected);
        Duration pause = plan.pauseAfterLinkDown;
        bool drop = true;
        if (linkDown) {
            if (plan.logsLinkDown)
                debugPrint(QStringLiteral("BLE \u2717 %1 attempt %2/%3 link down (reason=%4)")
                               .arg(cmd)
                               .arg(i)
                               .arg(plan.attempts)
                               .arg(m_link.disconnectReason().value_or(QStringLiteral("null"))));
            if (i == plan.attempts)
                break;
        } else {
            const qint64 received = m_deframer.partial().size();
            logTimeout(cmd, i, plan.attempts, plan.timeout);
            if (i == plan.attempts)
                std::rethrow_exception(timedOut);
            pause = plan.pauseAfterTimeout;
            // A text command that timed out with 0 bytes received keeps its link for the next
            // attempt. If part of a reply had arrived the link is dropped, so the rest of it
            // cannot run into the next reply.
            drop = plan.dropsSilentLink || received > 0;
        }
        co_await m_timers.sleep(plan.pausesGrow ? pause * i : pause);
        if (gone())
            throw StateError(kDisconnected);
        if (drop)
            co_await m_link.dropLink();
        if (gone())
            throw StateError(kDisconnected);
    }
    // Reached when the last attempt ended with the link down; a timeout on the last attempt has
    // already been rethrown as it was.
    throw GeneralException(kLinkLostText);
}

QCoro::Task<void> BleCommandChannel::connectForAttempt()
{
    const LifetimeGuard self(this);
    co_await m_link.ensureConnected();
    // ensureConnected() returning is not taken as proof of a link, so the state is checked as
    // well.
    if (!self || m_disposed || m_link.connState() != BleConnState::connected)
        throw BleLinkDown();
}

QCoro::Task<void> BleCommandChannel::writeRequest(Request request, bool raw)
{
    const LifetimeGuard self(this);
    // The caller arms its waiter before this call because the reply may arrive while the write is
    // still being awaited.
    m_deframer.reset();
    setRxProgress(0);

    std::optional<QString> writeFailure;
    try {
        co_await writeCommand(jsonBytes(request));
    } catch (...) {
        writeFailure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    if (!self || m_disposed)
        throw BleLinkDown();
    if (writeFailure) {
        m_link.setDisconnectReason(QStringLiteral("write failed: ") + *writeFailure);
        // Nobody awaits this waiter yet, so it is dropped without being completed; leaving it
        // would make the next attempt fail as "other command running".
        if (raw)
            m_pendingRaw.reset();
        else
            m_pendingText.reset();
        throw BleLinkDown();
    }
}

QCoro::Task<QString> BleCommandChannel::sendOnce(Request request, Duration timeout)
{
    const LifetimeGuard self(this);
    co_await connectForAttempt();
    // expectTextReply() can park a waiter outside the lock, also while the connection was being
    // made, so the check comes after connecting.
    if (textPending())
        throw StateError(BleFailureTexts::otherCommandRunning);

    Completer<QString> waiter = expectTextReply();
    co_await writeRequest(request, false);

    try {
        // Frees the slot on a timeout, so that a late reply finds no waiter and the next attempt
        // passes the pending check.
        std::function<void()> onTimeout = [this, self] {
            if (self)
                m_pendingText.reset();
        };
        auto waiting = awaitWithIdleTimeout<QString>(waiter, timeout, cmdOf(request), std::move(onTimeout));
        co_return co_await std::move(waiting);
    } catch (const StateError &) {
    }
    // The link's clean-up and late write errors fail the waiter with StateError, which ends up
    // here; a TimeoutException passes through to retryLoop().
    throw BleLinkDown();
}

QCoro::Task<QByteArray> BleCommandChannel::sendOnceRaw(Request request)
{
    const LifetimeGuard self(this);
    const QString cmd = cmdOf(request);
    co_await connectForAttempt();
    // A parked text waiter blocks a binary command too, as the raw waiter would take the frame
    // meant for it.
    if (textPending() || rawPending())
        throw StateError(BleFailureTexts::otherCommandRunning);

    Completer<QByteArray> waiter;
    m_pendingRaw = waiter;
    co_await writeRequest(request, true);

    std::optional<QByteArray> reply;
    try {
        std::function<void()> onTimeout = [this, self] {
            if (self)
                m_pendingRaw.reset();
        };
        auto waiting = awaitWithIdleTimeout<QByteArray>(waiter, kRawIdleTimeout, cmd, std::move(onTimeout));
        reply = co_await std::move(waiting);
    } catch (const StateError &) {
    }
    if (!reply || !self || m_disposed)
        throw BleLinkDown();
    const qint64 n = reply->size();
    const qint64 t = attemptElapsed();
    debugPrint(QStringLiteral("BLE \u2713 %1 %2 bytes in %3s (%4)").arg(cmd).arg(n).arg(secs(t), rate(n, t)));
    co_return *reply;
}

QCoro::Task<void> BleCommandChannel::writeCommand(QByteArray bytes)
{
    if (!m_link.connectedDevice())
        throw StateError(BleFailureTexts::notConnected);
    const QString id = m_link.connectedDevice()->id;
    const int chunk = chunkSizeFor(m_link.mtu());
    // A request that fits one slice goes out bare; a longer one is wrapped in 0x02 and 0x03. At an
    // MTU of 23, a 50-byte request becomes 52 bytes, sent as slices of 20, 20 and 12 with two
    // pauses between them.
    if (bytes.size() <= chunk) {
        co_await m_backend.writeChar(id, BleUuids::command, bytes, false);
        co_return;
    }
    const LifetimeGuard self(this);
    QByteArray framed;
    framed.reserve(bytes.size() + 2);
    framed.append('\x02').append(bytes).append('\x03');
    BleBackend *backend = &m_backend;
    for (qsizetype offset = 0; offset < framed.size(); offset += chunk) {
        if (offset > 0) {
            co_await m_timers.sleep(kSliceGap);
            if (!self || m_disposed)
                throw StateError(kDisconnected);
        }
        co_await backend->writeChar(id, BleUuids::command, framed.mid(offset, chunk), false);
        if (!self || m_disposed)
            throw StateError(kDisconnected);
    }
}

template <class T>
QCoro::Task<T> BleCommandChannel::awaitWithIdleTimeout(Completer<T> waiter, Duration timeout, QString cmd,
                                                       std::function<void()> onTimeout)
{
    // The clock starts after the request was written, so connecting and writing count neither
    // towards the timeout nor in the logged rates.
    const qint64 start = m_clock.elapsedMs();
    m_lastRxAt = start;
    m_attemptStart = start;
    auto stopped = std::make_shared<bool>(false);
    auto nextMark = std::make_shared<qint64>(5000);
    const LifetimeGuard self(this);

    // Each tick compares the silence with the timeout. With 8000 ms and the last byte 12.3 s into
    // the wait, the tick at 20.0 s sees 7.7 s and goes on, and the one at 20.5 s sees 8.2 s and
    // fails the waiter.
    const quint64 watchdog = m_timers.add(m_clock.periodic(kWatchdogTick, [=, this]() mutable {
        if (*stopped || !self)
            return;
        if (waiter.isCompleted()) {
            *stopped = true;
            return;
        }
        const qint64 now = m_clock.elapsedMs();
        const qint64 elapsed = now - start;
        const qint64 silence = now - m_lastRxAt;
        if (elapsed >= *nextMark) {
            *nextMark += 5000;
            const qint64 n = m_deframer.partial().size();
            if (n > 0) {
                debugPrint(QStringLiteral("BLE \u2026 %1 %2 bytes in %3s (%4), silent %5s, RSSI %6")
                               .arg(cmd)
                               .arg(n)
                               .arg(secs(elapsed), rate(n, elapsed), secs(silence), m_link.rssiLabel()));
                if (m_link.connectedDevice()) {
                    // The link and guard are parameters because a coroutine copies those into its
                    // own frame, while captures would die with the temporary lambda. Errors are
                    // swallowed: the reading only feeds the progress log.
                    auto refreshing = [](BleLinkSession *link, LifetimeGuard alive) -> QCoro::Task<void> {
                        try {
                            if (alive)
                                co_await link->refreshRssi();
                        } catch (...) {
                        }
                    }(&m_link, LifetimeGuard(&m_link));
                    Q_UNUSED(refreshing);
                }
            }
        }
        // Steady data postpones the idle timeout, but kMaxAttemptTime still ends the attempt after
        // 300 s.
        if (silence < timeout.count() && elapsed < kMaxAttemptTime.count())
            return;
        *stopped = true;
        // Runs before the waiter fails, so the slot is already free when the awaiting coroutine
        // resumes.
        onTimeout();
        if (!waiter.isCompleted())
            waiter.failWith(TimeoutException(QStringLiteral("Sin respuesta a ") + cmd));
    }));
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value = co_await waiter;
    } catch (...) {
        // Kept rather than left to propagate, so that the watchdog is removed on success and
        // failure alike.
        failure = std::current_exception();
    }
    if (self)
        m_timers.remove(watchdog);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

QString BleCommandChannel::secs(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

QString BleCommandChannel::rate(qint64 bytes, qint64 ms)
{
    // Avoids dividing by zero when no time has passed. Otherwise 2048 bytes in 4000 ms give "0.50
    // KB/s".
    if (ms <= 0)
        return QStringLiteral("\u2014");
    return QString::number(static_cast<double>(bytes) / 1024.0 * 1000.0 / static_cast<double>(ms), 'f', 2)
           + QStringLiteral(" KB/s");
}

qint64 BleCommandChannel::attemptElapsed() const
{
    // Reads 0 until a first wait has set the start time.
    return m_attemptStart ? m_clock.elapsedMs() - *m_attemptStart : 0;
}
