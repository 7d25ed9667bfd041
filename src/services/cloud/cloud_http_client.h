#pragma once

#include "utils/async/clock.h"
#include "utils/http/http_failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// What lies under a transport failure of the cloud client.
enum class CloudUnderlyingError { none, tlsHandshake, socket };

class CloudHttpFailure : public HttpFailure {
public:
    CloudHttpFailure(HttpFailureKind kind, QString message, CloudUnderlyingError underlying = CloudUnderlyingError::none,
                     QString underlyingText = {});
    CloudUnderlyingError underlyingKind() const { return m_underlyingKind; }

private:
    CloudUnderlyingError m_underlyingKind;
};

struct CloudReply {
    int status = 0;
    QByteArray body;
    QUrl finalUrl; // after redirects
};

// The cloud service's HTTP client: one long-lived network manager, JSON
// headers on every request, and connect and receive limits kept on the Clock.
// The connect limit runs until the request has been sent, the receive limit
// starts again with every block that arrives. A reply outside 200..299 is a
// failure of the bad-response kind that carries the status and the body.
class CloudHttpClient {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kConnectTimeout{30000};
    static constexpr Duration kReceiveTimeout{30000};

    explicit CloudHttpClient(Clock &clock);
    ~CloudHttpClient();
    CloudHttpClient(const CloudHttpClient &) = delete;
    CloudHttpClient &operator=(const CloudHttpClient &) = delete;

    // Only http and https URLs are fetched. A body makes it a POST.
    // The task may outlive the client: it then ends with a cancel failure.
    QCoro::Task<CloudReply> send(QUrl url, std::optional<QByteArray> body = std::nullopt,
                                 Duration receiveTimeout = kReceiveTimeout, Duration connectTimeout = kConnectTimeout);

private:
    Clock &m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QList<QPointer<QNetworkReply>> m_pending;
};
