#pragma once

#include "utils/async/clock.h"
#include "utils/http/http_failure.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class StreamSocket;

// One TCP connection (plain, or TLS with the peer's certificate checked) driven by coroutines, with every wait limited through the
// Clock. Results are handed to the waiting coroutine from a fresh event-loop
// turn, never from inside a socket or timer signal, so a caller may drop the
// connection as soon as its wait returns. One operation at a time.
//
// Failures are HttpFailure: connectionTimeout / sendTimeout / receiveTimeout
// for the three waits, connectionError for socket errors (a failed TLS handshake
// is marked as such), cancel after cancel().
class TcpConnection : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    enum class Encryption { none, tls };

    explicit TcpConnection(Clock &clock, QObject *parent = nullptr);
    TcpConnection(Clock &clock, Encryption encryption, QObject *parent = nullptr);
    ~TcpConnection() override;

    // With TLS it completes once the handshake is done and the certificate accepted.
    QCoro::Task<void> connectToHost(QString host, quint16 port, std::optional<Duration> timeout);
    // Completes once every byte has been handed to the operating system.
    QCoro::Task<void> write(QByteArray data, std::optional<Duration> timeout);
    // The next block of received bytes; an empty block means the peer closed.
    // The time-out counts silence: it starts again at every call.
    QCoro::Task<QByteArray> read(std::optional<Duration> idleTimeout);

    bool peerClosed() const { return m_peerClosed; }
    // cancel() was called; a result already on its way may still arrive.
    bool isCancelled() const { return m_error && m_error->kind() == HttpFailureKind::cancel; }
    // Fails the running operation with kind cancel and closes the socket.
    void cancel();
    void close();

private:
    struct Op;
    QCoro::Task<QByteArray> start(int kind, std::optional<Duration> timeout);
    void resolve(QByteArray value);
    void reject(HttpFailure failure);
    void onTimeout(int kind);
    void onReadyRead();
    void onDisconnected();
    void onError();
    void onWritten();

    Clock &m_clock;
    StreamSocket *m_socket;
    std::shared_ptr<Op> m_op;
    Timer m_timer;
    std::optional<HttpFailure> m_error;
    bool m_peerClosed = false;
    bool m_connected = false;
};
