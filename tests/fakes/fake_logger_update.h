#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpSocket;

// The "update" mode of the fake logger: the firmware update page ("POST
// /update"). FakeLoggerHttp hands it the connections of that page
// (FakeLoggerHttp::serveUpdate); it reads the request head, counts the body
// against its Content-Length, splits the multipart body and then answers as
// scripted, also in the middle of the body.
class FakeLoggerUpdate : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    enum class Behaviour {
        answer,          // status and body once the whole body is in
        closeAfterBody,  // close without a word once the whole body is in
        closeAtHalf,     // reset the connection once half the body is in
        headOnly,        // a head that announces more body than ever comes
        silent,          // read everything, never answer
    };
    struct Script {
        Behaviour behaviour = Behaviour::answer;
        int status = 200;
        QByteArray body = "OK";
        // Once the whole body is in, the scripted ending waits for releaseAnswer().
        bool holdAnswer = false;
    };

    struct Upload {
        QByteArray requestLine;
        Headers headers;
        qint64 contentLength = -1;
        QByteArray body;       // as received
        bool complete = false; // the announced length has arrived
        bool overrun = false;  // bytes past the announced length
        // The one part of the multipart body; wellFormed when the body is exactly
        // "--" boundary CRLF, part headers, CRLF CRLF, content, CRLF "--" boundary "--" CRLF.
        bool wellFormed = false;
        QByteArray boundary;
        QByteArray partHeaders;
        QByteArray content;

        QByteArray header(const QByteArray &name) const;
    };

    explicit FakeLoggerUpdate(QObject *parent = nullptr);
    ~FakeLoggerUpdate() override;

    // Takes over a connection whose first bytes (already read) start the request.
    void adopt(QTcpSocket *socket, const QByteArray &alreadyRead);
    void setScript(Script script) { m_script = std::move(script); }

    const QList<Upload> &uploads() const { return m_uploads; }
    // Uploads whose whole body is in and whose ending is held.
    int heldAnswers() const { return int(m_held.size()); }
    // Ends every held upload as scripted now.
    void releaseAnswer();
    // Connections the fake has closed or reset so far.
    int closedByUs() const { return m_closed; }

private:
    struct Conn;
    void onData(Conn *conn);
    void bodyArrived(Conn *conn);
    void finishBody(Conn *conn);
    void end(Conn *conn);
    void drop(Conn *conn, bool reset);

    Script m_script;
    QList<Upload> m_uploads;
    QList<Conn *> m_conns;
    QList<Conn *> m_held;
    int m_closed = 0;
};
