/*
 * Serves scripted HTTP or HTTPS replies on a local port and records the requests it gets. A test
 * registers replies by method and path; each connection gets a Conn that collects incoming bytes,
 * and a completed request is logged, looked up and answered, with 404 if nothing matches. A reply
 * may be withheld, dropped, cut short or paused at byte positions, in which case release() moves
 * it on. It runs on the Qt event loop, so the test must keep that loop turning.
 */
#include "fakes/fake_cloud_server.h"

#include "fakes/http_request_reader.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>


// Kept until the server is destroyed, even when the socket is long gone. The QPointer then reads
// null, so code must check it before use.
struct FakeCloudServer::Conn {
    QPointer<QTcpSocket> socket;
    HttpRequestReader reader;
    // The reply being written: the bytes left, where they stop next and whether to close after.
    QByteArray pending;
    QList<int> pauses; // relative to the start of pending
    bool paused = false;
    bool closeAfter = true;
};

namespace {
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

QString key(const QByteArray &method, const QString &path)
{
    // Registration and lookup share this form: "get" and "api/v1" become "GET /api/v1", so a
    // missing slash or lower-case method still matches.
    return QString::fromLatin1(method.toUpper()) + u' ' + (path.startsWith(u'/') ? path : u'/' + path);
}
} // namespace

FakeCloudServer::FakeCloudServer(Transport transport, QObject *parent) : QObject(parent), m_transport(transport)
{
    if (transport == Transport::tls) {
        auto *server = new QSslServer(this);
        m_server = server;
        // If the certificate cannot be made or read, the constructor ends before listen().
        // isListening() is then false, which is how a test finds out.
        if (!makeCertificate())
            return;
        QFile certFile(m_certDir->filePath(QStringLiteral("cert.pem")));
        QFile keyFile(m_certDir->filePath(QStringLiteral("key.pem")));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(certFile.readAll()));
        // The key type has to match the elliptic-curve key that makeCertificate() asks for.
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        // A client that refuses the certificate ends the handshake; nothing to do here.
        connect(server, &QSslServer::errorOccurred, this, [](QSslSocket *, QAbstractSocket::SocketError) {});
    } else {
        m_server = new QTcpServer(this);
    }
    // This signal comes once a socket is in the pending queue, which with TLS is after the
    // handshake, so nextPendingConnection() has something to return.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeCloudServer::onNewConnection);
    // Port 0 lets the system choose a free port, so port() and the URLs are useful only from here
    // on.
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeCloudServer::~FakeCloudServer()
{
    const auto conns = m_conns;
    m_conns.clear();
    for (auto *c : conns) {
        if (c->socket) {
            // The readyRead handler holds a raw pointer to the Conn deleted below, so it must be
            // cut off before the socket is aborted.
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        delete c;
    }
}

// Runs the openssl command, which must be on the path, and blocks for up to 30 seconds. The
// address is also given as a subject alternative name, since clients check IP addresses there. The
// directory is kept because certificatePem() reads the file again later.
bool FakeCloudServer::makeCertificate()
{
    m_certDir = std::make_unique<QTemporaryDir>();
    if (!m_certDir->isValid())
        return false;
    QProcess openssl;
    openssl.setWorkingDirectory(m_certDir->path());
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("cert.pem"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

bool FakeCloudServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 FakeCloudServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString FakeCloudServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_transport == Transport::tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

QString FakeCloudServer::url(const QString &path) const
{
    return baseUrl() + (path.startsWith(u'/') ? path : u'/' + path);
}

QByteArray FakeCloudServer::certificatePem() const
{
    if (!m_certDir)
        return {};
    QFile file(m_certDir->filePath(QStringLiteral("cert.pem")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void FakeCloudServer::on(const QByteArray &method, const QString &path, Reply reply)
{
    // Registering the same method and path again replaces the earlier entry, whether it was a
    // fixed reply or a handler.
    m_script.insert(key(method, path), [reply](const Request &) { return reply; });
}

void FakeCloudServer::on(const QByteArray &method, const QString &path, std::function<Reply(const Request &)> handler)
{
    m_script.insert(key(method, path), std::move(handler));
}

FakeCloudServer::Reply FakeCloudServer::json(QByteArray body, int status)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

QString FakeCloudServer::serveArchive(const QString &path, QByteArray bytes)
{
    return serveArchive(path, std::move(bytes), Reply());
}

QString FakeCloudServer::serveArchive(const QString &path, QByteArray bytes, Reply reply)
{
    // Only body and content type are overwritten, so the caller's status, headers, pauses and cuts
    // still apply to the archive.
    reply.body = std::move(bytes);
    reply.contentType = "application/zip";
    on("GET", path, reply);
    return url(path);
}

int FakeCloudServer::downloadCount(const QString &path) const
{
    // Counts requests, not completed downloads: dropped, cut and silent replies are included.
    return int(requestsTo("GET", path).size());
}

QList<FakeCloudServer::Request> FakeCloudServer::requestsTo(const QByteArray &method, const QString &path) const
{
    const QByteArray wanted = (path.startsWith(u'/') ? path : u'/' + path).toUtf8();
    QList<Request> out;
    for (const Request &r : m_requests) {
        // The method is compared as given, without the upper-casing used for the script, so pass
        // it as it appears in the request.
        if (r.method == method && r.path == wanted)
            out << r;
    }
    return out;
}

void FakeCloudServer::release()
{
    const auto conns = m_conns;
    for (auto *c : conns) {
        if (c->paused) {
            // Cleared first because writeOn() sets it again if another pause is ahead. One
            // release() therefore moves each paused reply by one step only.
            c->paused = false;
            writeOn(c);
        }
    }
}

int FakeCloudServer::pausedReplies() const
{
    int n = 0;
    // Replies whose client has gone are left out, though their Conn still exists.
    for (auto *c : m_conns)
        n += (c->socket && c->paused) ? 1 : 0;
    return n;
}

void FakeCloudServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *c = new Conn;
        c->socket = socket;
        m_conns.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onData(c); });
        // Data may have arrived before readyRead was connected. Without this call such a request
        // would wait for a signal that has already passed.
        if (socket->bytesAvailable() > 0)
            onData(c);
    }
}

void FakeCloudServer::onData(Conn *c)
{
    if (!c->socket)
        return;
    const QByteArray data = c->socket->readAll();
    // The reader belongs to the connection and keeps partial input, so one call may complete no
    // request, one or several.
    const QList<Request> done = c->reader.feed(data);
    for (const Request &req : done) {
        // Logged before the handler runs and before the signal, so both can already find the
        // request through requestsTo(). The reply is written only after the signal's direct slots
        // return.
        m_requests.append(req);
        const auto it = m_script.constFind(key(req.method, QString::fromUtf8(req.path)));
        const Reply reply = it != m_script.constEnd() ? (*it)(req) : json(R"({"error":"not found"})", 404);
        emit requestReceived();
        respond(c, reply);
    }
}

QByteArray FakeCloudServer::buildReply(const Reply &reply, int &bodyStart)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonFor(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // States the full body size even if respond() cuts the body later; that mismatch lets the
    // client notice an incomplete download.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bodyStart = int(out.size());
    return out + reply.body;
}

void FakeCloudServer::respond(Conn *c, const Reply &reply)
{
    // A silent reply leaves the connection open, so the client waits until its own timeout.
    if (!c->socket || reply.silent)
        return;
    if (reply.drop) {
        c->socket->abort();
        return;
    }
    int bodyStart = 0;
    QByteArray bytes = buildReply(reply, bodyStart);
    // The limit counts body bytes only, so headers go out whole. A 1000-byte body cut at 300
    // announces 1000, sends 300 and closes; 0 sends headers alone, and a negative value means no
    // cut.
    if (reply.cutBodyAt >= 0)
        bytes.truncate(bodyStart + std::min<qsizetype>(reply.cutBodyAt, reply.body.size()));
    c->pending = bytes;
    c->pauses = reply.pauses;
    // writeOn() takes the positions from the front and shifts the rest, which works only in
    // ascending order.
    std::sort(c->pauses.begin(), c->pauses.end());
    writeOn(c);
}

void FakeCloudServer::writeOn(Conn *c)
{
    if (!c->socket)
        return;
    int upTo = int(c->pending.size());
    // Positions count from the start of the reply, headers included. For 500 bytes with pauses at
    // 100 and 300, the first write sends 100 and the next pause becomes 200; two releases then
    // send 200 and 200. A pause at 0 holds back everything, and one at or past the end has no
    // effect.
    if (!c->pauses.isEmpty()) {
        upTo = std::min(upTo, c->pauses.takeFirst());
        for (int &p : c->pauses)
            p -= upTo;
    }
    c->socket->write(c->pending.left(upTo));
    c->pending.remove(0, upTo);
    if (!c->pending.isEmpty()) {
        c->paused = true;
        return;
    }
    // Closes only after the queued bytes are written, matching the "Connection: close" header.
    c->socket->disconnectFromHost();
}
