#pragma once

#include "utils/async/clock.h"
#include "utils/http/http_failure.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
using StatusRule = std::function<bool(int status)>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Unset: the client's setting.
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    StatusRule acceptStatus;
    std::optional<bool> followRedirects;
    // Body bytes received so far and the announced length (-1 when unknown).
    std::function<void(qint64 received, qint64 total)> onReceiveProgress;
    // A longer body is refused (parse fault tooLarge) before it fills memory.
    std::optional<qint64> maxBodyBytes;
};

// A request written byte for byte and a reply gathered without parsing, for
// replies the strict parser refuses. The connection belongs to the client: it
// has the same connect and send limits and close() cancels it.
struct RawExchange {
    QUrl url; // host and port (80 when none) to connect to
    QByteArray request;
    // Unset: the client's setting.
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    // Longest silence between two blocks of the reply.
    std::chrono::milliseconds idleTimeout{5000};
    // More bytes than this (head included) fail the exchange (parse fault tooLarge).
    qsizetype maxBytes = 64 * 1024 * 1024;
    // Every byte gathered so far, after each block.
    std::function<void(qint64 total)> onReceived;
    // Ends the read as soon as it answers true for the bytes gathered so far.
    std::function<bool(const QByteArray &gathered)> isComplete;
};

struct RawReplyBytes {
    enum class End { closed, complete, silence };
    QByteArray bytes;
    End end = End::closed;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    QUrl url; // after redirects

    QByteArray header(const QByteArray &name) const;
    bool isJson() const; // by its content type
    QString text() const { return QString::fromUtf8(body); }
};

// Small HTTP/1.1 client for the logger's plain-HTTP web server: one connection
// per request (the logger serves one client at a time and often never closes),
// separate connect, send and receive time-outs through the Clock, and a strict
// reply parser whose failures say what was wrong (HttpFailure::parseFault).
class HttpClient {
public:
    using Duration = std::chrono::milliseconds;

    struct Options {
        std::optional<Duration> connectTimeout;
        std::optional<Duration> sendTimeout;
        // Longest silence while waiting for the reply.
        std::optional<Duration> receiveTimeout;
        StatusRule acceptStatus; // unset: 200 to 299
        bool followRedirects = true;
        int maxRedirects = 5;
    };

    explicit HttpClient(Clock &clock);
    HttpClient(Clock &clock, Options options);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const Options &options() const;

    QCoro::Task<HttpResponse> send(HttpRequest request);
    // GCC 12 destroys temporaries of a full-expression that holds a co_await
    // twice: create a task in a statement of its own, then await it.
    QCoro::Task<HttpResponse> get(const QUrl &url);
    QCoro::Task<HttpResponse> get(const QUrl &url, const HttpRequest &extra);
    QCoro::Task<HttpResponse> post(const QUrl &url, const QByteArray &body, const QByteArray &contentType,
                                   const HttpRequest &extra);

    // Connects, writes the bytes and gathers the reply until the peer closes,
    // the caller finds it complete or the idle time-out passes without a block.
    QCoro::Task<RawReplyBytes> exchangeRaw(RawExchange exchange);

    // Fails every running request and raw exchange with kind cancel.
    void close();

    static bool defaultAcceptStatus(int status) { return status >= 200 && status <= 299; }
    static QByteArray requestBytes(const HttpRequest &request);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
