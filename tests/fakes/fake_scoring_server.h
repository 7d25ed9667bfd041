#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The contest's scoring service as tests need it: plain HTTP on 127.0.0.1
// (port 0) that keeps each request line exactly as it arrived and answers the
// requests in turn from a script; once the script is used up the last answer
// repeats.
class FakeScoringServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body = "ScoreUpdated";
        // Read the request and never answer.
        bool stall = false;
        // Answer only at release().
        bool hold = false;
    };

    explicit FakeScoringServer(QObject *parent = nullptr);
    ~FakeScoringServer() override;

    bool isListening() const;
    // "http://127.0.0.1:<port>", the form of the base URL setting.
    QString baseUrl() const;

    void answer(Answer answer) { m_script = {answer}; }
    void script(QList<Answer> answers) { m_script = std::move(answers); }

    // "GET /scoringdatamanage.aspx?ACTION=... HTTP/1.1", one per request.
    const QList<QByteArray> &requestLines() const { return m_lines; }
    // The header lines of the n-th request as they arrived, name and value.
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    Headers headers(int n = 0) const { return m_headers.value(n); }
    // The query of the n-th request line, without "?".
    QByteArray query(int n = 0) const;
    // Sends the answers held so far.
    void release();

private:
    struct Conn {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        QByteArray held;
    };
    void onData(Conn *conn);
    static void write(Conn *conn, const QByteArray &reply);

    QTcpServer *m_server;
    QList<Answer> m_script{Answer()};
    int m_answered = 0;
    QList<QByteArray> m_lines;
    QList<Headers> m_headers;
    QList<Conn *> m_conns;
};
