#pragma once

#include "fakes/http_request_reader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class FakeLoggerUpdate;
class QTcpServer;
class QTcpSocket;

// The logger's web server as tests need it: real HTTP on 127.0.0.1 (port 0),
// replies scripted per path, every request recorded, and the logger's quirks
// on demand. Unscripted paths answer 404.
class FakeLoggerHttp : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    enum class Framing { contentLength, chunked, closeDelimited };

    struct Reply {
        int status = 200;
        QByteArray reason; // empty: a standard phrase
        Headers headers;   // Content-Type etc.; framing headers are added
        QByteArray body;
        Framing framing = Framing::contentLength;

        // Chunked framing: bytes per chunk (0: the whole body in one chunk) and
        // blanks written before and after every chunk-size number.
        int chunkSize = 0;
        QByteArray chunkSizePadLeft;
        QByteArray chunkSizePadRight;
        // Chunked framing: the size line of the second chunk is not a number.
        bool brokenChunkLine = false;

        // Sent as is in place of a built reply (garbled status lines and such).
        QByteArray raw;
        // Keep the connection open after the reply (the logger often does).
        bool noClose = false;
        // Close the connection as soon as the request is read, sending nothing.
        bool closeWithoutReply = false;
        // Read the request and never answer.
        bool silent = false;
        // Write the reply in pieces of dripBytes, dripIntervalMs apart (wall time).
        int dripBytes = 0;
        int dripIntervalMs = 0;
        // Hold back everything until release() (to time a reply by hand).
        bool hold = false;
        // Send this many bytes of the reply at once and hold back the rest until release().
        int holdAfterBytes = -1;
    };

    using Request = FakeHttpRequest;

    explicit FakeLoggerHttp(QObject *parent = nullptr);
    ~FakeLoggerHttp() override;

    quint16 port() const;
    // "127.0.0.1:<port>", the form ApiService keeps as deviceIp.
    QString address() const;
    QUrl url(const QString &pathAndQuery) const;

    // path: "/getFlashStatus" or "getFlashStatus" (the query is not part of it).
    void on(const QString &path, Reply reply);
    // A reply computed from the request.
    void on(const QString &path, std::function<Reply(const Request &)> handler);
    // "POST /update" connections go to the page (the "update" mode), which the caller owns.
    void serveUpdate(FakeLoggerUpdate *page);
    void clearScript();

    static Reply text(QByteArray body, int status = 200, QByteArray contentType = "text/plain");
    static Reply json(QByteArray body, int status = 200);
    static Reply chunked(QByteArray body, int chunkSize, QByteArray padLeft = {}, QByteArray padRight = {});

    const QList<Request> &requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    Request lastRequest() const { return m_requests.isEmpty() ? Request() : m_requests.last(); }
    void clearRequests() { m_requests.clear(); }
    // Connections accepted so far (also those that never sent a request).
    int connectionCount() const { return m_connections; }
    // Every reply byte queued so far has been handed to the system (held bytes
    // are not queued).
    bool allWritten() const;

    // Sends the replies held back with Reply::hold or holdAfterBytes; with a
    // byte count, only that many of each held reply (the rest stays held).
    void release(qsizetype bytes = -1);
    // Closes every open connection.
    void closeAll();
    // Takes no new connections (those open stay); the port is free for another listener.
    void stopListening();

    static QByteArray buildReply(const Reply &reply);

signals:
    void requestReceived();

private:
    struct Conn;
    void onNewConnection();
    void onData(Conn *conn);
    void respond(Conn *conn, const Reply &reply);
    void startWriting(Conn *conn, QByteArray bytes, const Reply &reply);

    QTcpServer *m_server;
    QHash<QString, std::function<Reply(const Request &)>> m_script;
    QList<Request> m_requests;
    QList<Conn *> m_conns;
    int m_connections = 0;
    QPointer<FakeLoggerUpdate> m_updatePage;
};

// A listener on 127.0.0.1 whose accept queue is full and never served: a new
// connection to it hangs in the handshake, as a logger that has gone away does.
class FullBacklogListener {
public:
    // port 0: any free port.
    explicit FullBacklogListener(quint16 port = 0);
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener &) = delete;
    FullBacklogListener &operator=(const FullBacklogListener &) = delete;

    bool isValid() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QList<int> m_fillers;
};

// A listener on 127.0.0.1 that never accepts: connections complete in the
// kernel, but nothing is ever read, so a large request stalls in the send buffers.
class NeverReadingListener {
public:
    NeverReadingListener();
    ~NeverReadingListener();
    NeverReadingListener(const NeverReadingListener &) = delete;
    NeverReadingListener &operator=(const NeverReadingListener &) = delete;

    bool isValid() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
quint16 unusedLoopbackPort();
