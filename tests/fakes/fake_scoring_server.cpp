/*
 * Answers loopback HTTP requests from a script. Each accepted socket gets a Conn, in which
 * onData() gathers bytes until the blank line that ends the head; the request line and headers are
 * then logged, and the next scripted answer is written, parked in the Conn or left out. Conn
 * objects stay in the list until the destructor, so release() can walk over connections whose
 * sockets are already gone.
 */
#include "fakes/fake_scoring_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

FakeScoringServer::FakeScoringServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            auto *c = new Conn{socket, {}};
            m_conns.append(c);
            connect(socket, &QTcpSocket::readyRead, this, [this, c] { onData(c); });
        }
    });
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeScoringServer::~FakeScoringServer()
{
    // Disconnecting first keeps a late readyRead from reaching onData() with a Conn that is
    // deleted below.
    for (Conn *c : std::as_const(m_conns)) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        delete c;
    }
}

bool FakeScoringServer::isListening() const
{
    return m_server->isListening();
}

QString FakeScoringServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

QByteArray FakeScoringServer::query(int n) const
{
    if (n < 0 || n >= m_lines.size())
        return {};
    const QByteArray target = m_lines[n].split(' ').value(1);
    const qsizetype at = target.indexOf('?');
    return at < 0 ? QByteArray() : target.mid(at + 1);
}

void FakeScoringServer::onData(Conn *c)
{
    if (!c->socket)
        return;
    c->received += c->socket->readAll();
    // A GET ends with its head; one request per connection.
    const qsizetype headEnd = c->received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> head = c->received.left(headEnd).split('\n');
    QByteArray requestLine = head.first();
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);
    m_lines.append(requestLine);
    Headers headers;
    for (qsizetype i = 1; i < head.size(); ++i) {
        const QByteArray line = head[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        headers.append({line.left(colon).trimmed(), colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed()});
    }
    m_headers.append(headers);
    c->received = QByteArray();
    // With two scripted answers, requests 0, 1, 2 get answers 0, 1, 1. The count is not reset when
    // a new script is set, and an empty script gives index -1, for which value() returns a default
    // Answer.
    const Answer a = m_script.value(std::min<qsizetype>(m_answered++, m_script.size() - 1));
    if (a.stall)
        return;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(a.status) + " Status\r\n";
    reply += "Content-Type: text/plain; charset=utf-8\r\n";
    reply += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n" + a.body;
    if (a.hold)
        c->held = reply;
    else
        write(c, reply);
}

void FakeScoringServer::write(Conn *c, const QByteArray &reply)
{
    if (!c->socket)
        return;
    c->socket->write(reply);
    // disconnectFromHost() waits for the queued bytes to be written, so closing does not cut the
    // reply short.
    c->socket->disconnectFromHost();
}

void FakeScoringServer::release()
{
    for (Conn *c : std::as_const(m_conns)) {
        if (!c->held.isEmpty()) {
            write(c, c->held);
            c->held.clear();
        }
    }
}
