/*
 * Sends one HTTP request per call and rewrites each failure of the general client into a
 * CloudHttpFailure, which also says whether a TLS handshake or the connection itself broke. send()
 * checks the URL, builds the request, waits on m_http and copies the reply. An HttpFailure thrown
 * during that wait goes through cloudFailureOf(), which keeps the facts and rewords the text.
 */
#include "services/cloud/cloud_http_client.h"

CloudHttpFailure::CloudHttpFailure(HttpFailureKind kind, QString message, CloudUnderlyingError underlying,
                                   QString underlyingText)
    : HttpFailure(kind, std::move(message), std::move(underlyingText)), m_underlyingKind(underlying)
{
}

namespace {

CloudHttpFailure cloudFailureOf(const HttpFailure &f)
{
    CloudUnderlyingError under = CloudUnderlyingError::none;
    // This test comes first because a handshake failure of the connectionError kind would also
    // match the socket branch.
    if (f.isTlsHandshakeFailure())
        under = CloudUnderlyingError::tlsHandshake;
    // A body cut short is a connection lost mid-reply, not a malformed reply.
    else if (f.kind() == HttpFailureKind::connectionError || f.parseFault() == HttpParseFault::truncated)
        under = CloudUnderlyingError::socket;

    QString message;
    // The timeout, cancel and bad-response kinds get a fixed text, so status 503 reads "Bad
    // response (status 503)". The other kinds keep the message they came with.
    switch (f.kind()) {
    case HttpFailureKind::badResponse: message = QStringLiteral("Bad response (status %1)").arg(f.status()); break;
    case HttpFailureKind::connectionTimeout: message = QStringLiteral("Connection timeout"); break;
    case HttpFailureKind::sendTimeout: message = QStringLiteral("Send timeout"); break;
    case HttpFailureKind::receiveTimeout: message = QStringLiteral("Receive timeout"); break;
    case HttpFailureKind::cancel: message = QStringLiteral("Request cancelled"); break;
    default: message = f.message(); break;
    }
    CloudHttpFailure out(f.kind(), message, under, under == CloudUnderlyingError::none ? f.underlyingError() : f.detailText());
    out.withResponse(f.status(), f.responseBody());
    out.withRequestSent(f.requestSent());
    out.withParseFault(f.parseFault());
    if (f.isTlsHandshakeFailure())
        out.withTlsHandshakeFailure();
    return out;
}

} // namespace

CloudHttpClient::CloudHttpClient(Clock &clock, Headers headers) : m_http(clock), m_headers(headers) {}

// Each waiting request ends with a cancel failure (the client's own destructor closes them).
CloudHttpClient::~CloudHttpClient() = default;

QCoro::Task<CloudReply> CloudHttpClient::send(QUrl url, std::optional<QByteArray> body, Duration receiveTimeout,
                                              Duration connectTimeout)
{
    const QString scheme = url.scheme().toLower();
    // A relative address such as "fw.zip" has an empty scheme and is refused here too.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // A reply naming a "file:" or "qrc:" URL must not make us read local files.
        throw CloudHttpFailure(HttpFailureKind::unknown,
                               QStringLiteral("Unsupported URL (only http and https are fetched)"));
    }

    HttpRequest request;
    // The presence of a body decides, not its length: an empty QByteArray still makes a POST.
    request.method = body ? "POST" : "GET";
    request.url = url;
    if (m_headers == Headers::json)
        request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = body.value_or(QByteArray());
    request.connectTimeout = connectTimeout;
    request.sendTimeout = connectTimeout;
    request.receiveTimeout = receiveTimeout;
    HttpResponse response;
    try {
        // No member is used after this wait, because the task may outlive the client.
        auto sending = m_http.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const HttpFailure &f) {
        throw cloudFailureOf(f);
    }
    co_return CloudReply{response.status, std::move(response.body), response.url};
}
