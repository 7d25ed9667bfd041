/*
 * Runs a scripted HTTP server on the event loop: bytes from each accepted socket go through a
 * request reader, and each finished request is recorded, looked up by path and answered at once,
 * held back or dripped out by a timer. A reply is built whole before any of it is written, so
 * holding and dripping only cut up one byte array. A connection that opens with an update post is
 * handed to the update page instead. The listeners at the end use plain sockets, because they must
 * leave connections unaccepted.
 */
#include "fakes/fake_logger_http.h"

#include "fakes/http_request_reader.h"

#include "fakes/fake_logger_update.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>


#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// State of one accepted connection, owned through m_conns and freed by closeAll() or on handover
// to the update page. It can outlive its socket, hence the QPointer and the null checks before
// use.
struct FakeLoggerHttp::Conn {
    QPointer<QTcpSocket> socket;
    HttpRequestReader reader;
    // Held replies wait here until release().
    QList<QPair<QByteArray, Reply>> held;
    QTimer *drip = nullptr;
    // Bytes the drip timer has still to write; allWritten() stays false while some are left.
    QByteArray dripRest;
    bool started = false;
};

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Gives script keys and URLs one form, so "getFlashStatus" and "/getFlashStatus" are the same
// entry. Scripting a path again replaces its earlier reply.
QString normalPath(const QString &path)
{
    return path.startsWith(u'/') ? path : u'/' + path;
}

} // namespace

FakeLoggerHttp::FakeLoggerHttp(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeLoggerHttp::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeLoggerHttp::~FakeLoggerHttp()
{
    closeAll();
}

quint16 FakeLoggerHttp::port() const
{
    return m_server->serverPort();
}

QString FakeLoggerHttp::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QUrl FakeLoggerHttp::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://") + address() + normalPath(pathAndQuery));
}

void FakeLoggerHttp::on(const QString &path, Reply reply)
{
    m_script.insert(normalPath(path), [reply](const Request &) { return reply; });
}

void FakeLoggerHttp::on(const QString &path, std::function<Reply(const Request &)> handler)
{
    m_script.insert(normalPath(path), std::move(handler));
}

void FakeLoggerHttp::serveUpdate(FakeLoggerUpdate *page)
{
    m_updatePage = page;
}

void FakeLoggerHttp::clearScript()
{
    m_script.clear();
}

FakeLoggerHttp::Reply FakeLoggerHttp::text(QByteArray body, int status, QByteArray contentType)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    if (!contentType.isEmpty())
        r.headers.append({"Content-Type", contentType});
    return r;
}

FakeLoggerHttp::Reply FakeLoggerHttp::json(QByteArray body, int status)
{
    return text(std::move(body), status, "application/json");
}

FakeLoggerHttp::Reply FakeLoggerHttp::chunked(QByteArray body, int chunkSize, QByteArray padLeft, QByteArray padRight)
{
    Reply r = text(std::move(body));
    r.framing = Framing::chunked;
    r.chunkSize = chunkSize;
    r.chunkSizePadLeft = std::move(padLeft);
    r.chunkSizePadRight = std::move(padRight);
    return r;
}

QByteArray FakeLoggerHttp::buildReply(const Reply &reply)
{
    // Raw bytes replace the whole reply, so status, headers and framing are ignored; closing,
    // holding and dripping still apply.
    if (!reply.raw.isEmpty())
        return reply.raw;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + (reply.reason.isEmpty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // These statuses have no body in HTTP, so the reply ends after the head even if a body was
    // scripted.
    const bool noBody = reply.status == 204 || reply.status == 304;
    switch (reply.framing) {
    case Framing::contentLength:
        if (!noBody)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        break;
    case Framing::chunked:
        out += "Transfer-Encoding: chunked\r\n";
        break;
    // No length is announced: the client learns where the body ends from the closing connection.
    case Framing::closeDelimited:
        break;
    }
    if (!reply.noClose)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (noBody)
        return out;
    if (reply.framing != Framing::chunked) {
        out += reply.body;
        return out;
    }
    // The step is at least 1, so the loop always advances. A 20-byte body with chunkSize 16 gives
    // chunks of 16 and 4 bytes, with the hexadecimal size lines "10" and "4". An empty body gives
    // only the terminating zero chunk.
    const qsizetype step = reply.chunkSize > 0 ? reply.chunkSize : std::max<qsizetype>(1, reply.body.size());
    int index = 0;
    for (qsizetype pos = 0; pos < reply.body.size(); pos += step, ++index) {
        const QByteArray piece = reply.body.mid(pos, step);
        // Index 1 is the second chunk, so the broken line appears only when the body is longer
        // than chunkSize.
        const QByteArray size = (reply.brokenChunkLine && index == 1) ? QByteArray("zz")
                                                                      : QByteArray::number(piece.size(), 16);
        out += reply.chunkSizePadLeft + size + reply.chunkSizePadRight + "\r\n" + piece + "\r\n";
    }
    out += reply.chunkSizePadLeft + "0" + reply.chunkSizePadRight + "\r\n\r\n";
    return out;
}

bool FakeLoggerHttp::allWritten() const
{
    for (auto *c : m_conns) {
        if (c->socket && (c->socket->bytesToWrite() > 0 || !c->dripRest.isEmpty()))
            return false;
    }
    return true;
}

void FakeLoggerHttp::release(qsizetype count)
{
    for (auto *c : m_conns) {
        // With 100 bytes held, release(30) writes 30 and leaves 70 held. A count that covers the
        // rest, or a negative one, goes on to the full release below. The partial write bypasses
        // startWriting(), which would close the connection after it.
        if (count >= 0 && !c->held.isEmpty() && c->held.first().first.size() > count) {
            if (c->socket)
                c->socket->write(c->held.first().first.left(count));
            c->held.first().first.remove(0, count);
            continue;
        }
        auto held = std::move(c->held);
        c->held.clear();
        for (auto &[bytes, reply] : held) {
            Reply r = reply;
            r.hold = false;
            r.holdAfterBytes = -1;
            startWriting(c, bytes, r);
        }
    }
}

void FakeLoggerHttp::closeAll()
{
    const auto conns = m_conns;
    m_conns.clear();
    for (auto *c : conns) {
        // The timer's slot has the socket as its context, so disconnect(this) does not reach it.
        // Stopping it keeps it from firing on the deleted Conn before deleteLater() takes effect.
        if (c->drip)
            c->drip->stop();
        if (c->socket) {
            // Cut before abort(), so that no signal from the socket calls onData() with a Conn
            // being deleted.
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        delete c;
    }
}

void FakeLoggerHttp::stopListening()
{
    m_server->close();
}

void FakeLoggerHttp::onNewConnection()
{
    // Several sockets can be pending behind one signal, so take them until the queue is empty.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connections;
        auto *c = new Conn;
        c->socket = socket;
        m_conns.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onData(c); });
    }
}

void FakeLoggerHttp::onData(Conn *c)
{
    if (!c->socket)
        return;
    const QByteArray data = c->socket->readAll();
    // Only the first read of a connection can select the update page, and it must hold the whole
    // prefix. The flag is set on every path, so a later update post on the same connection is an
    // ordinary request.
    if (!std::exchange(c->started, true) && m_updatePage && data.startsWith("POST /update ")) {
        QTcpSocket *socket = c->socket;
        // The readyRead slot captures c, so it is disconnected before c is deleted. The page gets
        // the bytes already read, since the socket will not deliver them again.
        socket->disconnect(this);
        m_conns.removeOne(c);
        delete c;
        socket->setParent(m_updatePage);
        m_updatePage->adopt(socket, data);
        return;
    }
    const QList<Request> done = c->reader.feed(data);
    for (const Request &req : done) {
        m_requests.append(req);
        const auto it = m_script.constFind(QString::fromUtf8(req.path));
        // The reply is chosen before the signal and sent after it. A directly connected slot thus
        // finds the request recorded while the client still waits, and a script change made there
        // affects only later requests.
        Reply reply = it != m_script.constEnd() ? (*it)(req) : text("Not found", 404);
        emit requestReceived();
        respond(c, reply);
    }
}

// The first matching mode wins, in the order close, silent, hold, partial hold. With
// holdAfterBytes 20, an 80-byte reply sends 20 bytes and holds 60; a value at or past the reply's
// size holds nothing.
void FakeLoggerHttp::respond(Conn *c, const Reply &reply)
{
    if (!c->socket)
        return;
    if (reply.closeWithoutReply) {
        c->socket->disconnectFromHost();
        return;
    }
    if (reply.silent)
        return;
    const QByteArray bytes = buildReply(reply);
    if (reply.hold) {
        c->held.append({bytes, reply});
        return;
    }
    if (reply.holdAfterBytes >= 0 && reply.holdAfterBytes < bytes.size()) {
        c->socket->write(bytes.left(reply.holdAfterBytes));
        c->held.append({bytes.mid(reply.holdAfterBytes), reply});
        return;
    }
    startWriting(c, bytes, reply);
}

void FakeLoggerHttp::startWriting(Conn *c, QByteArray bytes, const Reply &reply)
{
    QPointer<QTcpSocket> socket = c->socket;
    if (!socket)
        return;
    // Copies noClose because the timer may run this after the reply reference has ended.
    // disconnectFromHost() first lets queued bytes go out, so closing right after write() does not
    // cut the reply.
    auto finish = [socket, noClose = reply.noClose] {
        if (socket && !noClose)
            socket->disconnectFromHost();
    };
    if (reply.dripBytes <= 0) {
        socket->write(bytes);
        finish();
        return;
    }
    c->dripRest = std::move(bytes);
    c->drip = new QTimer(socket);
    c->drip->setInterval(std::max(0, reply.dripIntervalMs));
    const int step = reply.dripBytes;
    // With dripBytes 10, a 25-byte reply goes out as 10, 10 and 5 bytes, the first piece after one
    // interval. The last piece stops the timer and closes the connection unless noClose is set.
    connect(c->drip, &QTimer::timeout, socket, [c, step, finish] {
        if (!c->socket)
            return;
        c->socket->write(c->dripRest.left(step));
        c->dripRest.remove(0, std::min<qsizetype>(step, c->dripRest.size()));
        if (c->dripRest.isEmpty()) {
            c->drip->stop();
            finish();
        }
    });
    c->drip->start();
}

namespace {
// A loopback listener that is never accepted from; -1 on failure.
int loopbackListener(int backlog, quint16 &port, sockaddr_in &addr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof(addr);
    // With port 0 the kernel picks the port in bind(), so getsockname() reads it back. Callers
    // then have the real port in both port and addr.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}
} // namespace

NeverReadingListener::NeverReadingListener()
{
    sockaddr_in addr{};
    m_port = 0;
    // The backlog leaves room for a few connections to complete although nothing accepts them.
    m_fd = loopbackListener(8, m_port, addr);
}

NeverReadingListener::~NeverReadingListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FullBacklogListener::FullBacklogListener(quint16 port) : m_port(port)
{
    sockaddr_in addr{};
    // m_port goes in as the wanted port and comes back as the bound one; addr is then the target
    // of the fillers.
    m_fd = loopbackListener(0, m_port, addr);
    if (m_fd < 0)
        return;
    // Fill the accept queue; once it is full the kernel drops further handshakes.
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, because a blocking connect() would hang this loop once the queue is full.
        // The sockets stay open until the destructor to keep their places.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (s < 0)
            break;
        ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        m_fillers.append(s);
    }
    ::usleep(50 * 1000);
}

FullBacklogListener::~FullBacklogListener()
{
    for (int s : m_fillers)
        ::close(s);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Binds to a port the system picks, then frees it. Nothing reserves the number afterwards, so use
// it soon.
quint16 unusedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
