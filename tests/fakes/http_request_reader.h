#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <http_parser.h>

// One HTTP request as a fake server received it.
struct FakeHttpRequest {
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    QByteArray method;
    QByteArray version; // "HTTP/1.1"
    QByteArray path;    // without the query
    QByteArray query;   // without "?"
    Headers headers;
    QByteArray body;

    // The first header of that name, any case; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// Reads the requests of one connection as its bytes arrive, in any split.
class HttpRequestReader {
public:
    HttpRequestReader();
    HttpRequestReader(const HttpRequestReader &) = delete;
    HttpRequestReader &operator=(const HttpRequestReader &) = delete;

    // The requests that these bytes complete.
    QList<FakeHttpRequest> feed(const QByteArray &bytes);

private:
    http_parser m_parser{};
    http_parser_settings m_settings{};
    FakeHttpRequest m_current;
    QByteArray m_url;
    QByteArray m_field;
    bool m_inValue = false;
    QList<FakeHttpRequest> m_complete;
};
