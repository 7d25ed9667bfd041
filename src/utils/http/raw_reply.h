#pragma once

#include <QByteArray>
#include <QString>

// A reply gathered off a raw socket, read the forgiving way the logger's
// replies need: padded chunk-size lines are trimmed and the first size line
// that is no number ends the body. It still knows when a reply is cut: one
// that announced a length or chunked coding and ended before it was complete.
class RawReply {
public:
    struct Dechunked {
        QByteArray data;
        // Ended by a size line of 0 or one that is no number; false when the body ran out first.
        bool complete = false;
    };

    // Splits at the first blank line; no head end leaves hasHead() false.
    explicit RawReply(QByteArray bytes);

    bool hasHead() const { return m_bodyStart >= 0; }
    QByteArray head() const;
    QByteArray statusLine() const;
    // "HTTP/1.x 200".
    bool isOk() const;
    // The status code, or the (cut) status line when it is not an HTTP one.
    QString statusText() const;
    bool isChunked() const { return m_chunked; }
    // Announced body length, -1 when there is none (or the reply is chunked).
    qint64 contentLength() const { return m_contentLength; }
    // Announced a length or chunked coding, so completeness can be told.
    bool isFramed() const { return m_chunked || m_contentLength >= 0; }
    // Complete by its own framing (false for a reply without framing).
    bool isComplete() const;
    // The body: de-chunked, or cut at the announced length.
    QByteArray body() const;
    // Why an incomplete framed reply is incomplete.
    QString cutText() const;

    static Dechunked dechunk(const QByteArray &body);

    // Watches bytes as they arrive and tells when the reply is complete,
    // scanning each byte once.
    class Tracker {
    public:
        bool update(const QByteArray &gathered);

    private:
        qsizetype m_bodyStart = -1;
        bool m_chunked = false;
        qint64 m_contentLength = -1;
        qsizetype m_scan = 0; // next chunk-size line, from the body start
        bool m_done = false;
    };

private:
    static void readHead(const QByteArray &head, bool &chunked, qint64 &contentLength);

    QByteArray m_bytes;
    qsizetype m_bodyStart = -1;
    bool m_chunked = false;
    qint64 m_contentLength = -1;
};
