#pragma once

#include "services/ble/ble_backend.h"
#include "services/ble/ble_failure_texts.h"
#include "services/ble/ble_reply_deframer.h"
#include "utils/async/async_lock.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/lifetime_guard.h"
#include "utils/async/timer_group.h"
#include "utils/failures.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>

class BleLinkSession;

// The request and reply layer over the logger's link: one command at a time
// under a FIFO lock, requests cut to the MTU's slice, replies put together by
// the deframer, a silent logger caught by the idle watchdog, and the retry
// schedules of text and binary commands over fresh connections.
//
// A logger command is a few lines on top of sendCommand() or sendCommandRaw():
// build the request, send it, read the reply.
class BleCommandChannel : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    // A JSON object whose first key is "cmd"; keys keep their order on the wire.
    using Request = nlohmann::ordered_json;

    static constexpr Duration kSliceGap{30};
    static constexpr Duration kWatchdogTick{500};
    static constexpr Duration kTextIdleTimeout{8000};
    static constexpr Duration kRawIdleTimeout{10000};
    static constexpr Duration kMaxAttemptTime{300000};

    // Attaches itself to the link (replies, clean-up, keepalive) and takes the
    // platform's late write errors for the connected logger.
    BleCommandChannel(BleLinkSession &link, BleBackend &backend, Clock &clock, QObject *parent = nullptr);
    // Fails every pending reply, stops every timer and leaves the link.
    ~BleCommandChannel() override;

    // A text command: the reply text. Runs under the command lock with
    // maxAttempts attempts, each ending after `timeout` without a notification.
    QCoro::Task<QString> sendCommand(Request request, int maxAttempts = 3, Duration timeout = kTextIdleTimeout);
    // A binary command: the reply bytes, still stuffed (see cobsDecode).
    QCoro::Task<QByteArray> sendCommandRaw(Request request);
    // Runs the action once every earlier command has finished.
    template <class T>
    QCoro::Task<T> withCommandLock(std::function<QCoro::Task<T>()> action)
    {
        const LifetimeGuard self(this);
        auto guard = co_await m_commandLock.lock();
        if (!self || m_disposed)
            throw StateError(BleFailureTexts::disconnected);
        co_return co_await action();
    }

    // Parks a text waiter outside the lock (the firmware upload's
    // acknowledgements) on an emptied receive state: the next reply completes
    // it; commands started meanwhile fail with "Otro comando en curso".
    Completer<QString> expectTextReply();
    // Forgets the parked text waiter (its wait timed out).
    void dropTextReply() { m_pendingText.reset(); }
    // Writes bytes as they are (firmware data): slices of the MTU's size, no
    // framing, no pauses, each write awaited.
    QCoro::Task<void> writeRaw(QByteArray bytes);

    // From "ota_begin" to the reply of "ota_end" the upload owns the channel:
    // every other command fails at once with "Otro comando en curso", so that
    // nothing is written into the image stream.
    void setUploadActive(bool active) { m_uploadActive = active; }
    bool uploadActive() const { return m_uploadActive; }
    // A text command of the upload itself ("ota_begin", "ota_end").
    QCoro::Task<QString> sendUploadCommand(Request request);

    // Every notification of the reply characteristic.
    void onResponse(const QByteArray &bytes);
    // The link's clean-up: the receive state is emptied and every pending
    // reply fails with "Desconectado".
    void onLinkCleanup();
    // A write without response that the platform refused after the fact.
    void onWriteError(const QString &reason);
    // Fails every pending reply and stops every timer (also done at destruction).
    void dispose();

    bool isIdle() const { return !textPending() && !rawPending(); }
    int rxProgress() const { return m_rxProgress; }

    // Largest request slice the MTU allows: mtu - 3, within 20..512.
    static int chunkSizeFor(int mtu);
    // Reverses the reply's byte stuffing (0x7D escapes the next byte XOR 0x20).
    static QByteArray cobsDecode(const QByteArray &bytes);
    static QString cmdOf(const Request &request);

signals:
    void rxProgressChanged(int bytes);

private:
    // How an attempt's failure leads to the next attempt.
    struct RetryPlan {
        int attempts = 1;
        Duration timeout{0};
        bool logsLinkDown = false;
        // The pause before the next attempt; a growing one is multiplied by the attempt's number.
        Duration pauseAfterLinkDown{0};
        Duration pauseAfterTimeout{0};
        bool pausesGrow = false;
        // A timeout with no byte of the reply received keeps the link.
        bool dropsSilentLink = false;
    };

    QCoro::Task<QString> lockedText(Request request, int maxAttempts, Duration timeout);
    QCoro::Task<QString> textLoop(Request request, int maxAttempts, Duration timeout);
    QCoro::Task<QByteArray> rawLoop(Request request);
    template <class T>
    QCoro::Task<T> retryLoop(Request request, RetryPlan plan);
    // Connects when needed; fails with the link-down signal when that does not work.
    QCoro::Task<void> connectForAttempt();
    // Clears the receive state and writes the request whose reply waiter is armed.
    QCoro::Task<void> writeRequest(Request request, bool raw);
    QCoro::Task<QString> sendOnce(Request request, Duration timeout);
    QCoro::Task<QByteArray> sendOnceRaw(Request request);
    QCoro::Task<void> writeCommand(QByteArray bytes);
    template <class T>
    QCoro::Task<T> awaitWithIdleTimeout(Completer<T> waiter, Duration timeout, QString cmd,
                                        std::function<void()> onTimeout);
    void logTimeout(const QString &cmd, int attempt, int attempts, Duration timeout) const;
    void failPending(const QString &reason);

    static QString rate(qint64 bytes, qint64 ms);
    static QString secs(qint64 ms);
    qint64 attemptElapsed() const;
    void setRxProgress(int bytes);
    bool textPending() const { return m_pendingText && !m_pendingText->isCompleted(); }
    bool rawPending() const { return m_pendingRaw && !m_pendingRaw->isCompleted(); }

    BleLinkSession &m_link;
    BleBackend &m_backend;
    Clock &m_clock;
    TimerGroup m_timers;
    bool m_disposed = false;

    BleReplyDeframer m_deframer;
    std::optional<Completer<QString>> m_pendingText;
    std::optional<Completer<QByteArray>> m_pendingRaw;
    qint64 m_lastRxAt = 0;
    std::optional<qint64> m_attemptStart;
    AsyncLock m_commandLock;
    int m_rxProgress = 0;
    bool m_uploadActive = false;
};
