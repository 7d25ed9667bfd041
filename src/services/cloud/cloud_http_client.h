#pragma once

#include "utils/async/clock.h"
#include "utils/http/http_client.h"
#include "utils/http/http_failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <optional>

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

// The cloud service's HTTP client: JSON headers on every request (unless made
// without them, as the scoring service's client is), and connect and receive limits kept on the Clock. The connect limit covers the TCP and
// TLS handshakes (and, once more, sending the request); the receive limit
// starts again with every block that arrives. A reply outside 200..299 is a
// failure of the bad-response kind that carries the status and the body.
// Every request goes out at most once: a connection that drops before the
// reply fails the request, it is never sent again (a score or an assignment
// sent twice may be stored twice).
class CloudHttpClient {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kConnectTimeout{30000};
    static constexpr Duration kReceiveTimeout{30000};

    // The scoring service's GET goes out with no headers of its own.
    enum class Headers { json, none };

    explicit CloudHttpClient(Clock &clock, Headers headers = Headers::json);
    ~CloudHttpClient();
    CloudHttpClient(const CloudHttpClient &) = delete;
    CloudHttpClient &operator=(const CloudHttpClient &) = delete;

    // Only http and https URLs are fetched. A body makes it a POST.
    // The task may outlive the client: it then ends with a cancel failure.
    QCoro::Task<CloudReply> send(QUrl url, std::optional<QByteArray> body = std::nullopt,
                                 Duration receiveTimeout = kReceiveTimeout, Duration connectTimeout = kConnectTimeout);

private:
    HttpClient m_http;
    Headers m_headers;
};
