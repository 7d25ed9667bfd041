#pragma once

#include "utils/http/http_failure.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

// Incremental reader of one HTTP/1.x response on top of libhttp-parser:
// Content-Length, chunked and close-delimited bodies.
class HttpResponseParser {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // forHeadRequest: the reply carries no body whatever its headers say.
    // maxBodyBytes: a longer body (announced or received) is refused; -1: no limit.
    explicit HttpResponseParser(bool forHeadRequest = false, qint64 maxBodyBytes = -1);
    ~HttpResponseParser();
    HttpResponseParser(const HttpResponseParser &) = delete;
    HttpResponseParser &operator=(const HttpResponseParser &) = delete;

    // Feeds received bytes; false on a parse error (see errorText()).
    bool feed(const char *data, qsizetype size);
    bool feed(const QByteArray &data) { return feed(data.constData(), data.size()); }
    // The peer closed the connection: ends a close-delimited body; any other
    // reply that is not complete by then is cut short.
    bool finish();

    bool headersComplete() const { return m_headersComplete; }
    bool messageComplete() const { return m_messageComplete; }
    bool hasError() const { return !m_error.isEmpty(); }
    const QString &errorText() const { return m_error; }
    HttpParseFault fault() const { return m_fault; }

    int status() const { return m_status; }
    const Headers &headers() const { return m_headers; }
    QByteArray header(const QByteArray &name) const;
    // Announced body length, or -1 when the reply does not give one.
    qint64 contentLength() const { return m_contentLength; }
    QByteArray takeBody();
    const QByteArray &body() const { return m_body; }
    qint64 bodyBytesReceived() const { return m_bodyReceived; }

    // Called for every piece of body as it arrives (in addition to collecting it).
    std::function<void(qint64 received, qint64 total)> onBodyProgress;

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d;
    bool m_headersComplete = false;
    bool m_messageComplete = false;
    QString m_error;
    HttpParseFault m_fault = HttpParseFault::none;
    qint64 m_maxBody;
    int m_status = 0;
    Headers m_headers;
    QByteArray m_field;
    bool m_inValue = false;
    qint64 m_contentLength = -1;
    QByteArray m_body;
    qint64 m_bodyReceived = 0;
    bool m_forHead;
};
