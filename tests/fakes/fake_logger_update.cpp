/*
 * Plays the logger's update page on sockets passed to adopt(), collecting one upload per
 * connection and then answering, closing or staying silent as scripted. onData() parses the head
 * once and appends body bytes until bodyArrived() finds enough to act on. finishBody() then splits
 * the multipart body and either ends the exchange or parks the connection for releaseAnswer().
 * Each connection refers to its upload by index, because the list can reallocate as it grows.
 */
#include "fakes/fake_logger_update.h"

#include <QPointer>
#include <QTcpSocket>

#include <utility>

struct FakeLoggerUpdate::Conn {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    int upload = -1; // index into m_uploads once the head is in
    // Set once the script has reacted; later bytes are still recorded but trigger nothing more.
    bool acted = false;
};

namespace {

// Splits a body holding a single part. On a mismatch it returns early without setting wellFormed,
// though boundary may already be filled in.
void splitMultipart(FakeLoggerUpdate::Upload &u)
{
    const QByteArray type = u.header("content-type");
    const QByteArray marker = "boundary=";
    const qsizetype at = type.indexOf(marker);
    if (!type.startsWith("multipart/form-data;") || at < 0)
        return;
    u.boundary = type.mid(at + marker.size()).trimmed();
    const QByteArray open = "--" + u.boundary + "\r\n";
    const QByteArray close = "\r\n--" + u.boundary + "--\r\n";
    if (!u.body.startsWith(open) || !u.body.endsWith(close))
        return;
    const qsizetype headersEnd = u.body.indexOf("\r\n\r\n", open.size());
    if (headersEnd < 0 || headersEnd + 4 > u.body.size() - close.size())
        return;
    u.partHeaders = u.body.mid(open.size(), headersEnd - open.size());
    // With boundary "X" the opening takes 5 bytes and the closing 9. Part headers of 20 bytes and
    // content of 100 make a body of 138 with headersEnd at 25, and 138 - 9 - 25 - 4 gives the 100
    // back.
    u.content = u.body.mid(headersEnd + 4, u.body.size() - close.size() - headersEnd - 4);
    u.wellFormed = true;
}

} // namespace

QByteArray FakeLoggerUpdate::Upload::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

FakeLoggerUpdate::FakeLoggerUpdate(QObject *parent) : QObject(parent) {}

FakeLoggerUpdate::~FakeLoggerUpdate()
{
    for (Conn *c : std::as_const(m_conns)) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
        }
        delete c;
    }
}

void FakeLoggerUpdate::adopt(QTcpSocket *socket, const QByteArray &alreadyRead)
{
    auto *c = new Conn;
    c->socket = socket;
    c->buffer = alreadyRead;
    m_conns.append(c);
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { onData(c); });
    // Bytes read before the handover raise no new readyRead, so a request that arrived whole would
    // never be handled without this call.
    onData(c);
}

void FakeLoggerUpdate::onData(Conn *c)
{
    if (!c->socket)
        return;
    c->buffer += c->socket->readAll();
    if (c->upload < 0) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Upload u;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        u.requestLine = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                u.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        bool ok = false;
        u.contentLength = u.header("content-length").toLongLong(&ok);
        // A missing or unreadable length becomes -1, and such an upload never counts as complete.
        if (!ok)
            u.contentLength = -1;
        c->buffer.remove(0, end + 4);
        m_uploads.append(u);
        c->upload = int(m_uploads.size() - 1);
    }
    Upload &u = m_uploads[c->upload];
    u.body += c->buffer;
    c->buffer.clear();
    if (u.contentLength >= 0 && u.body.size() > u.contentLength)
        u.overrun = true;
    if (!c->acted)
        bodyArrived(c);
}

void FakeLoggerUpdate::bodyArrived(Conn *c)
{
    const Upload &u = m_uploads[c->upload];
    // Doubling avoids rounding: for a length of 101, 50 bytes are too few and 51 are enough.
    if (m_script.behaviour == Behaviour::closeAtHalf && u.body.size() * 2 >= u.contentLength) {
        c->acted = true;
        drop(c, true);
        return;
    }
    if (u.contentLength >= 0 && u.body.size() >= u.contentLength)
        finishBody(c);
}

void FakeLoggerUpdate::finishBody(Conn *c)
{
    Upload &u = m_uploads[c->upload];
    u.complete = true;
    splitMultipart(u);
    c->acted = true;
    if (m_script.holdAnswer)
        m_held.append(c);
    else
        end(c);
}

void FakeLoggerUpdate::releaseAnswer()
{
    const QList<Conn *> held = std::exchange(m_held, {});
    for (Conn *c : held) {
        if (c->socket)
            end(c);
    }
}

void FakeLoggerUpdate::end(Conn *c)
{
    switch (m_script.behaviour) {
    case Behaviour::answer:
        c->socket->write("HTTP/1.1 " + QByteArray::number(m_script.status) + " Status\r\nContent-Type: text/plain\r\n"
                         + "Content-Length: " + QByteArray::number(m_script.body.size())
                         + "\r\nConnection: close\r\n\r\n" + m_script.body);
        drop(c, false);
        break;
    case Behaviour::closeAfterBody:
        drop(c, false);
        break;
    case Behaviour::headOnly:
        // Announces 100 bytes more than it sends and leaves the connection open, so the client
        // keeps waiting for the rest.
        c->socket->write("HTTP/1.1 " + QByteArray::number(m_script.status) + " Status\r\nContent-Length: "
                         + QByteArray::number(m_script.body.size() + 100) + "\r\n\r\n" + m_script.body);
        break;
    case Behaviour::closeAtHalf:
    case Behaviour::silent:
        break;
    }
}

void FakeLoggerUpdate::drop(Conn *c, bool reset)
{
    ++m_closed;
    // abort() discards unsent data, while disconnectFromHost() lets a queued answer go out first.
    if (reset)
        c->socket->abort();
    else
        c->socket->disconnectFromHost();
}
