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
// reply parser whose failures carry kHttpParseFailureText.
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

    // Fails every running request with kind cancel.
    void close();

    static bool defaultAcceptStatus(int status) { return status >= 200 && status <= 299; }
    static QByteArray requestBytes(const HttpRequest &request);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
