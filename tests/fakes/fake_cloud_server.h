#pragma once

#include "fakes/http_request_reader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// The cloud service as tests need it: real HTTP on 127.0.0.1 (port 0), or TLS
// with a self-signed certificate made by openssl when the server starts.
// Replies are scripted per method and path, every request is recorded, and
// archives are served from the server's own URLs. Unscripted requests get 404.
class FakeCloudServer : public QObject {
    Q_OBJECT
public:
    enum class Transport { http, tls };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        Headers headers; // sent after the content type
        // Read the request and never answer.
        bool silent = false;
        // Close the connection as soon as the request is read, sending nothing.
        bool drop = false;
        // Announce the whole body, send only this many of its bytes, then close (-1: all).
        int cutBodyAt = -1;
        // Offsets into the reply bytes (head and body) at which writing stops until release().
        QList<int> pauses;
    };

    using Request = FakeHttpRequest;

    explicit FakeCloudServer(Transport transport = Transport::http, QObject *parent = nullptr);
    ~FakeCloudServer() override;

    // False when the server could not listen (or, for TLS, openssl made no certificate).
    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" (or https), the form of the cloud base URL setting.
    QString baseUrl() const;
    QString url(const QString &path) const;
    // The TLS server's self-signed certificate (PEM), for a client that is to trust it.
    QByteArray certificatePem() const;

    void on(const QByteArray &method, const QString &path, Reply reply);
    void on(const QByteArray &method, const QString &path, std::function<Reply(const Request &)> handler);

    static Reply json(QByteArray body, int status = 200);

    // Serves the bytes on GET of the path and returns their full URL.
    QString serveArchive(const QString &path, QByteArray bytes);
    QString serveArchive(const QString &path, QByteArray bytes, Reply reply);
    // GET requests received for the path so far.
    int downloadCount(const QString &path) const;

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // Writes on past the next pause of every paused reply.
    void release();
    // Replies waiting at a pause.
    int pausedReplies() const;

signals:
    void requestReceived();

private:
    struct Conn;
    void onNewConnection();
    void onData(Conn *conn);
    void respond(Conn *conn, const Reply &reply);
    void writeOn(Conn *conn);
    static QByteArray buildReply(const Reply &reply, int &bodyStart);
    bool makeCertificate();

    Transport m_transport;
    std::unique_ptr<QTemporaryDir> m_certDir;
    QTcpServer *m_server = nullptr;
    QHash<QString, std::function<Reply(const Request &)>> m_script;
    QList<Request> m_requests;
    QList<Conn *> m_conns;
};
