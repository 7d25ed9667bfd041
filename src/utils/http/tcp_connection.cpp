/*
 * Turns socket signals into connect, write and read calls that a coroutine can await. A call that
 * has to wait parks an Op in m_op through start(); a signal handler, the timer or cancel() then
 * settles it through resolve() or reject(), which queue the wake-up. What happens while nobody
 * waits is kept in m_connected, m_peerClosed and m_error for the next call. write() needs a
 * finished connectToHost() before it.
 */
#include "utils/http/tcp_connection.h"

#include "utils/async/completer.h"
#include "utils/network/qt_stream_socket.h"

#include <QCoreApplication>

namespace {
enum OpKind { opConnect, opWrite, opRead };
}

struct TcpConnection::Op {
    int kind;
    Completer<QByteArray> done;
};

TcpConnection::TcpConnection(Clock &clock, QObject *parent) : TcpConnection(clock, Encryption::none, parent) {}

TcpConnection::TcpConnection(Clock &clock, Encryption encryption, QObject *parent)
    : QObject(parent), m_clock(clock), m_socket(new QtStreamSocket(encryption == Encryption::tls, this))
{
    connect(m_socket, &StreamSocket::ready, this, [this] {
        m_connected = true;
        if (m_op && m_op->kind == opConnect)
            resolve({});
    });
    connect(m_socket, &StreamSocket::written, this, &TcpConnection::onWritten);
    connect(m_socket, &StreamSocket::readyRead, this, &TcpConnection::onReadyRead);
    connect(m_socket, &StreamSocket::disconnected, this, &TcpConnection::onDisconnected);
    connect(m_socket, &StreamSocket::errorOccurred, this, &TcpConnection::onError);
}

TcpConnection::~TcpConnection()
{
    // The queued wake-up belongs to the application object and holds its own share of the Op, so
    // the waiter is still woken after this object is gone.
    if (m_op)
        reject(HttpFailure(HttpFailureKind::cancel, QStringLiteral("Connection closed while waiting")));
    // Handlers are detached first, so that abort() cannot call into an object being destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

QCoro::Task<void> TcpConnection::connectToHost(QString host, quint16 port, std::optional<Duration> timeout)
{
    // A QCoro task runs at once up to its first suspension, so m_op is set before the socket
    // starts and a signal raised inside the call below finds it.
    auto wait = start(opConnect, timeout);
    m_socket->connectToHost(host, port);
    co_await std::move(wait);
}

QCoro::Task<void> TcpConnection::write(QByteArray data, std::optional<Duration> timeout)
{
    if (m_error)
        throw *m_error;
    if (!m_connected || m_peerClosed)
        throw HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection closed before sending"));
    if (data.isEmpty())
        co_return;
    auto wait = start(opWrite, timeout);
    m_socket->write(data);
    co_await std::move(wait);
}

QCoro::Task<QByteArray> TcpConnection::read(std::optional<Duration> idleTimeout)
{
    // Buffered bytes come before a close or an error, so data received ahead of either is not
    // lost.
    if (m_socket->bytesAvailable() > 0)
        co_return m_socket->readAll();
    if (m_peerClosed)
        co_return QByteArray();
    if (m_error)
        throw *m_error;
    co_return co_await start(opRead, idleTimeout);
}

void TcpConnection::cancel()
{
    // Rejected before abort(), or a disconnect signal raised by it could end a waiting read as a
    // normal close.
    if (m_op)
        reject(HttpFailure(HttpFailureKind::cancel, QStringLiteral("Request cancelled")));
    m_error = HttpFailure(HttpFailureKind::cancel, QStringLiteral("Request cancelled"));
    m_socket->abort();
}

void TcpConnection::close()
{
    m_socket->abort();
}

QCoro::Task<QByteArray> TcpConnection::start(int kind, std::optional<Duration> timeout)
{
    Q_ASSERT(!m_op);
    auto op = std::make_shared<Op>(Op{kind, {}});
    m_op = op;
    // onTimeout() compares only the kind, so a timer left from an earlier read would cut the new
    // one short.
    if (m_timer)
        m_timer->cancel();
    if (timeout)
        m_timer = m_clock.singleShot(*timeout, [this, kind] { onTimeout(kind); });
    co_return co_await op->done;
}

void TcpConnection::resolve(QByteArray value)
{
    auto op = std::move(m_op);
    m_op.reset();
    if (m_timer)
        m_timer->cancel();
    // Resume the waiter from the event loop, outside of our own signal handlers.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [op, value = std::move(value)] { op->done.complete(value); },
        Qt::QueuedConnection);
}

void TcpConnection::reject(HttpFailure failure)
{
    auto op = std::move(m_op);
    m_op.reset();
    if (m_timer)
        m_timer->cancel();
    auto error = std::make_exception_ptr(std::move(failure));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [op, error] { op->done.fail(error); }, Qt::QueuedConnection);
}

void TcpConnection::onTimeout(int kind)
{
    if (!m_op || m_op->kind != kind)
        return;
    switch (kind) {
    case opConnect:
        reject(HttpFailure(HttpFailureKind::connectionTimeout, QStringLiteral("Connection timed out")));
        m_socket->abort();
        break;
    case opWrite:
        // The socket stays open after a send or receive time-out; only the connect case aborts it.
        reject(HttpFailure(HttpFailureKind::sendTimeout, QStringLiteral("Sending the request timed out")));
        break;
    default:
        reject(HttpFailure(HttpFailureKind::receiveTimeout, QStringLiteral("Receiving data timed out")));
        break;
    }
}

void TcpConnection::onWritten()
{
    // A written signal may come for part of the data; the wait goes on while bytes are pending.
    if (!m_op || m_op->kind != opWrite || m_socket->writePending())
        return;
    resolve({});
}

void TcpConnection::onReadyRead()
{
    if (m_op && m_op->kind == opRead)
        resolve(m_socket->readAll());
}

void TcpConnection::onDisconnected()
{
    m_peerClosed = true;
    if (!m_op)
        return;
    // The last bytes end the read; with none left, the empty block itself says the peer closed.
    if (m_op->kind == opRead)
        resolve(m_socket->readAll());
    else
        reject(HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection closed by the peer")));
}

void TcpConnection::onError()
{
    const auto error = m_socket->error();
    if (error == StreamSocket::Error::remoteClosed) {
        onDisconnected();
        return;
    }
    const QString text = m_socket->errorString();
    HttpFailure failure(HttpFailureKind::connectionError, QStringLiteral("Connection error: ") + text, text);
    if (error == StreamSocket::Error::tlsHandshakeFailed) {
        const QStringList tlsErrors = m_socket->tlsErrors();
        const QString detail = tlsErrors.isEmpty() ? text : tlsErrors.join(QStringLiteral("; "));
        failure = HttpFailure(HttpFailureKind::connectionError, QStringLiteral("TLS handshake failed: ") + detail, detail);
        failure.withTlsHandshakeFailure();
    }
    m_error = failure;
    if (!m_op)
        return;
    // Bytes that came before the error go out first; the failure stays in m_error for a later
    // call.
    if (m_op->kind == opRead && m_socket->bytesAvailable() > 0)
        resolve(m_socket->readAll());
    else
        reject(failure);
}
